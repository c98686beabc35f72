#pragma once
// What the station itself knows of its backups, kept in its station
// database (a small table of the backup job's own, made on first use, so
// the station's other tables and the settings stay as they are): the
// station's identity, which every backup record it writes names, and each
// backup folder it has ever kept a record in, with that record's name. A
// backup folder the station knows but whose record is gone or cannot be
// proven is one whose record was lost: nothing in it is taken by its name.
// Only a folder the station never knew may have an earlier version's
// backups taken over by their names.
#include "platform/shell/FileId.h"

#include <QString>

#include <optional>

namespace tvl {

namespace jet {
class Database;
}

class BackupStation {
public:
    // Reads the station's identity, made (at random) the first time.
    explicit BackupStation(jet::Database &db);

    const QString &id() const { return m_id; }

    // The name of the record the station keeps in the backup folder folder
    // (or, when it knows no folder of that identity, in the one at path);
    // none when it never kept one there.
    std::optional<QString> recordIn(const shell::FileId &folder, const QString &path);
    // From now on the station keeps the record recordName in that folder.
    void remember(const shell::FileId &folder, const QString &path, const QString &recordName);

private:
    std::optional<QString> value(const QString &key);
    jet::Database &m_db;
    QString m_id;
};

} // namespace tvl
