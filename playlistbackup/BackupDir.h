#pragma once
// A folder of the backup, opened once and then used through its handle: the
// backup folder, and each group folder in it. A group folder is opened from
// the backup folder's handle without following a link, so it is a folder of
// the backup folder's own, never one a link leads to; what the backup makes,
// renames, reads and deletes in it goes relative to the handle (mkdirat,
// renameat2, openat, fstatat, unlinkat; never following a link), not
// through a path that a link put in meanwhile could lead elsewhere. Before
// anything in it is changed, the folder must still stand where it was
// opened (stillInPlace): one moved away, or swapped for a link, is written
// into and deleted from no more, whatever it now holds.
//
// Files are written through the safe-write layer relative to the handle
// too (SafeFile::openAt, removeFileAt): never through a link at a name,
// never into another folder put at the folder's path meanwhile.
#include "platform/fileid/FileId.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/stat.h>

namespace tvl {

class BackupDir : public std::enable_shared_from_this<BackupDir> {
public:
    using Ptr = std::shared_ptr<const BackupDir>;

    // The folder at path (the backup folder as the settings name it: links
    // in the path are followed); null when there is no folder there.
    static Ptr open(const QString &path);
    ~BackupDir();
    BackupDir(const BackupDir &) = delete;
    BackupDir &operator=(const BackupDir &) = delete;

    // The folder of that name in this one, opened without following a link;
    // null when no folder stands there (a link is none).
    Ptr folder(const QString &name) const;

    // Where it was opened, ending with "/" (for the log).
    const QString &path() const { return m_path; }
    const fileid::FileId &id() const { return m_id; }
    // The handle, for writing relative to it (kept open while this lives).
    int handle() const { return m_fd; }

    // True while the folder still stands where it was opened: the path of
    // the backup folder still leads to it, and a group folder is still of
    // its name in the backup folder (no link in its place).
    bool stillInPlace() const;

    // What stands at name in it, not following a link; none when nothing does.
    std::optional<struct stat> statAt(const QString &name) const;
    bool anythingAt(const QString &name) const { return statAt(name).has_value(); }
    // The version of the regular file (not a link) at name; none for anything else.
    std::optional<fileid::FileVersion> versionAt(const QString &name) const;
    // True for a file (not a link) at name whose owner may not write it.
    bool isReadOnly(const QString &name) const;
    // The file at name opened for reading, not following a link, never
    // blocking; -1 (errno set) when it cannot be. The caller closes it.
    int openFile(const QString &name) const;
    // The names in it.
    QStringList names() const;
    bool isEmpty() const;

    // Why nothing can be written into it now, as the log says it: its disk
    // is full, read-only, or no longer there (no longer where it was
    // opened); empty when none of these is seen.
    QString failureCause() const;

    // Changes, each only while the folder stands in its place:
    // a new folder of that name (nothing of that name may be there);
    bool makeFolder(const QString &name) const;
    // from renamed to to, never over anything of that name (not even an
    // empty folder): 0 when done, else the cause as an errno value;
    int rename(const QString &from, const QString &to) const;
    // the entry name moved, under the same name, into the folder target
    // (never over anything there): 0 when done, else the cause as an
    // errno value;
    int moveInto(const QString &name, const BackupDir &target) const;
    // the empty folder at name removed (not through a link);
    bool removeFolder(const QString &name) const;
    // the file at name removed, durably, while it still is the file checked
    // (its identity, length and change time as in checked);
    bool removeFile(const QString &name, const fileid::FileVersion &checked) const;
    // true while the file of that name in it may be written (through
    // handle()): the folder stands in its place and nothing but a regular
    // file stands at the name.
    bool writable(const QString &name) const;

private:
    BackupDir(int fd, const fileid::FileId &id, const QString &path, Ptr parent, const QString &name);

    int m_fd = -1;
    fileid::FileId m_id;
    QString m_path;
    Ptr m_parent;   // the folder it was opened in; none for the backup folder
    QString m_name; // its name in the parent
};

} // namespace tvl
