#pragma once
// A file as the importer saw it: the suite's one version of a file
// (fileid::FileVersion: the file's identity, which a remount does not
// change, its length and its change time, which moves with every write,
// also one that keeps the length and sets the modification time back, so an
// edit in place does not go unseen), with what the importer shows of it.
#include "platform/fileid/FileId.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>

namespace tvl {

struct FileIdentity : fileid::FileVersion {
    // The modification time to the millisecond, in local time (as QFileInfo gives it).
    QDateTime modified() const;
    // The file at path now (links followed); none when there is none.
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
