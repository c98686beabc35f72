#pragma once
// What the station itself knows of its backups, kept in its station
// database (a small table of the backup job's own, made on first use, so
// the station's other tables and the settings stay as they are): the
// station's identity, which every backup record it writes names, and each
// backup folder it has ever kept a record in, with that record's name. A
// backup folder the station knows but whose record is gone or cannot be
// proven is one whose record was lost: nothing in it is taken by its name.
// It also keeps, by the folder's path, the name it gave the folder and
// wrote into its record there: where the folder's file system has no
// identity of its own, that name alone proves the folder.
// Only a folder the station never knew may have an earlier version's
// backups taken over by their names. A backup folder it knows by its path
// but cannot find (a disk not mounted) is one it recorded: never made anew.
//
// For each folder it also keeps which generation of its record it wrote
// last, and how many parts it noted after it, and the record's lines of the
// files and folders it put in place, each as its flag was cleared (a second
// table of the job's own): a record of its own that it wrote before the
// last one is known as such, and what was put in place since is still
// known for the backup's.
#include "platform/fileid/FileId.h"
#include "platform/shell/OutsideFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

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
    // none when it never kept one there. A folder is known by its file
    // system's own identity, inode and mark (FileId.h), so a remount through
    // another device finds it again; one kept by an earlier version, under
    // the device it was reached through, is found too while that device is
    // the same, and remember() keeps it under the present keys.
    std::optional<QString> recordIn(const fileid::FileId &folder, const QString &path);
    // False when recordIn found the folder under keys of an earlier version,
    // or its path leads to another folder than remembered: remember() then
    // brings the keys up to date.
    bool keysCurrent() const { return m_keysCurrent; }
    // The identity of the folder the station last kept its record in at
    // path, or tried to; none when it never did (or an earlier version did).
    std::optional<fileid::FileId> folderAt(const QString &path);
    // The name the station gave the folder it last kept its record in at
    // path (which that record holds too); none when it gave none.
    std::optional<QString> folderNameAt(const QString &path);
    // True when the station kept a record in a folder at path.
    bool recorded(const QString &path);
    // The station is about to keep its first record in the folder at path:
    // from now on it knows that folder's identity there (folderAt), even
    // should the record not be made (remember() keeps the rest once it is).
    void rememberTried(const fileid::FileId &folder, const QString &path);
    // From now on the station keeps the record recordName in that folder,
    // which stands at path and has the name folderName (none: the name
    // kept stays). before: the identity the folder had when it was last
    // kept (reached through another device then), whose lines are its.
    void remember(const fileid::FileId &folder, const QString &path, const QString &recordName,
                  const QString &folderName = QString(),
                  const std::optional<fileid::FileId> &before = std::nullopt);
    // The place of the folder at path, as the station remembers it: its
    // parent folder with links resolved, and its own name.
    static QString placeOf(const QString &path);

    // The generation of the record and the parts noted after it.
    struct Stand {
        quint64 generation = 0;
        int parts = 0;
        bool operator==(const Stand &) const = default;
        bool operator<(const Stand &other) const
        {
            return generation < other.generation || (generation == other.generation && parts < other.parts);
        }
    };
    // What the station wrote last in the backup folder folder; none before
    // it kept it.
    std::optional<Stand> stand(const fileid::FileId &folder);
    // Keeps the stand and the record's lines (each under its key: a group's
    // folder, a playlist's file), in the transaction the caller has open
    // (or one of its own).
    void keep(const fileid::FileId &folder, const Stand &stand,
              const QList<std::pair<QString, QByteArray>> &lines = {});
    // The record's lines kept for that folder.
    QList<QByteArray> lines(const fileid::FileId &folder);

private:
    std::optional<QString> value(const QString &key);
    // Each row in place of the one of its key, in the transaction open.
    void put(const QList<std::pair<QString, QString>> &rows);
    jet::Database &m_db;
    QString m_id;
    bool m_keysCurrent = false;
};

// One backup run per station at a time, whichever data folder starts it: an
// exclusive lock on a file of the job's own beside the station database
// ("<database>.Rollwarden.lock", made when missing, never deleted), held
// while the run lasts and let go by the system however the run ends.
class StationRunLock {
public:
    explicit StationRunLock(const QString &databasePath);
    StationRunLock(const StationRunLock &) = delete;
    StationRunLock &operator=(const StationRunLock &) = delete;

    bool held() const { return m_lock.isLocked(); }
    // Another run holds it (else the lock could not be taken at all).
    bool busy() const { return m_busy; }
    // Why it is not held, with the lock file's name.
    const QString &error() const { return m_error; }

private:
    shell::OutsideLock m_lock;
    bool m_busy = false;
    QString m_error;
};

} // namespace tvl
