#pragma once
// One identity of a file for the whole suite, and one of a version of it.
//
// A file is told apart from every other by its file system, its inode and a
// mark a new file at a reused inode cannot share (its birth time where the
// file system keeps one, else its inode generation). The file system is
// named by the identity it keeps of its own, which stays when it is mounted
// again, through another device (a USB disk in another port) too:
//  - its file system id (statfs' f_fsid) where that is made from the file
//    system itself (ext2, ext3, ext4 and btrfs make it from their UUID;
//    tmpfs, overlay and others on newer kernels likewise);
//  - else the UUID the kernel tells of it (FS_IOC_GETFSUUID: XFS, and the
//    others above, where f_fsid is only the device's number);
//  - else none is known (FUSE, which tells neither, and any file system on
//    kernels that tell no UUID where f_fsid is the device's number): the
//    device number stands in, with what a remount does to it.
// Where either of two identities knows no file system of its own (one
// stored by an earlier version of the suite, which kept only the device),
// their device numbers are compared instead.
//
// A version adds what shows a change of the bytes: the length, and the
// change time, which every write and every change of the file's attributes
// moves and no program can set back (the modification time is kept beside
// it, for those that show or keep it).
//
// Both have a text form of one line without blanks, for records of text.
#include <QByteArray>
#include <QtGlobal>

#include <optional>

struct stat;
struct statx;

namespace tvl::fileid {

struct FileSystemId {
    enum Kind : quint8 {
        None = 0, // no identity of its own is known: the device number stands in
        Fsid = 1, // statfs' f_fsid (in low)
        Uuid = 2, // the UUID the kernel tells
    };
    Kind kind = None;
    quint64 high = 0;
    quint64 low = 0;
    bool known() const { return kind != None; }
    bool operator==(const FileSystemId &) const = default;
};

struct FileId {
    // The device the file system was reached through when the file was
    // looked at: compared only where no file system identity is known.
    quint64 device = 0;
    quint64 inode = 0;
    quint64 mark = 0; // birth time in nanoseconds, or the generation with the top bit set; 0: neither kept
    FileSystemId fileSystem{};

    bool known() const { return inode != 0; }
    // The mark is a birth time (a new file at the same inode gets another).
    bool hasBirth() const;
    // The same file system: by their own identities where both know one of
    // the same kind, else by the device.
    bool sameFileSystem(const FileId &other) const;
    bool operator==(const FileId &other) const
    {
        return inode == other.inode && mark == other.mark && sameFileSystem(other);
    }

    // "<file system>:<device>:<inode>:<mark>", the file system as "-"
    // (none), "f<16 hex digits>" (f_fsid) or "u<32 hex digits>" (UUID).
    QByteArray text() const;
    static std::optional<FileId> fromText(const QByteArray &text);
};

struct FileVersion {
    FileId id;
    qint64 size = -1;      // -1: no file
    qint64 changedNs = 0;  // change time, nanoseconds since the epoch
    qint64 modifiedNs = 0; // modification time, nanoseconds since the epoch
    bool known() const { return size >= 0; }
    bool operator==(const FileVersion &) const = default;

    // The identity's text, then ":<size>:<changed>:<modified>".
    QByteArray text() const;
    static std::optional<FileVersion> fromText(const QByteArray &text);
};

// The identity and version as one look of this moment tells them (a stat or
// statx already made), for comparing with another look of the same moment
// (or of a moment ago, by this process): the device and inode, and the
// birth where the look tells it; the file system's own identity is not
// asked (the device still names it), nor anything a look does not tell.
FileId seenNow(const struct stat &st);
FileVersion versionSeenNow(const struct statx &st);

// Whether the identities of two looks can tell whether they saw one file:
// not where neither knows a file system of its own (FUSE drivers; FAT and
// exFAT, whose f_fsid is the device's number), whose files a remount puts
// under another device and often other inode numbers. There a file is
// proven only by what the suite itself wrote: the bytes a record holds, a
// name it made unique.
bool identityTells(const FileId &a, const FileId &b);

// The open file fd's identity; false (errno set) when it cannot be read.
bool identify(int fd, FileId &id);
// The same from a look at the open file fd taken already (a statx asking at
// least identityFields()), for a caller that needs the look too; fd is asked
// only what the look does not tell. A regular file or a folder only.
void identifySeen(int fd, const struct statx &seen, FileId &id);
unsigned identityFields();
// The identity of what the name path holds (a symbolic link itself, not the
// file it leads to); false (errno set) when there is nothing of that name.
bool identifyName(const QByteArray &path, FileId &id);
// The same for the name `name` in the open folder dir (never through a link at the name).
bool identifyAt(int dir, const QByteArray &name, FileId &id);

// The version of the open file fd; false (errno set) when it cannot be read.
bool versionOf(int fd, FileVersion &version);
// The version of the file at path (a link at path followed where follow);
// none when there is no file there (or nothing but a link, unfollowed).
std::optional<FileVersion> versionAt(const QByteArray &path, bool follow = true);
// The version of the regular file `name` in the open folder dir (never
// through a link at the name); none when anything else or nothing stands there.
std::optional<FileVersion> versionAtName(int dir, const QByteArray &name);

// The identity of the file system of the open file (or folder) fd, and of
// the device it is reached through (st_dev).
FileSystemId fileSystemOf(int fd, quint64 device);

} // namespace tvl::fileid
