#pragma once
// What tells a file apart from another file, or from itself changed: its
// device and inode, its size and its modification and change times. The
// change time moves with every write, also one that keeps the size and sets
// the modification time back, so an edit in place does not go unseen.
#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace tvl {

struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileIdentity &) const = default;
    // The modification time to the millisecond, in local time (as QFileInfo gives it).
    QDateTime modified() const;
    // The file at path now; none when there is none.
    static std::optional<FileIdentity> of(const QString &path);
};

// A staged row's file as it was when its row was staged: the file's path and
// its identity then. Keyed by the row's folder and name joined.
struct StagedFile {
    QString path;
    FileIdentity identity;
};
using StagedFiles = QHash<QString, StagedFile>;

} // namespace tvl
