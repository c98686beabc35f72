#pragma once
// What the file system of a mount cannot do, learned once per mount: a
// writer asks the file system the first time, and where it answers that it
// cannot, every later change on that mount takes its fallback at once.
// What no answer tells (a driver that does a thing wrongly, not refuses
// it) is learned from the mount's type, as /proc/self/mountinfo names it.
// A file system mounted again (through another device too) is another
// mount and is asked anew; so is any mount once a mount of the process's
// namespace came or went (one may have taken another's device number and
// mount id).
#include <QByteArray>

#include <optional>

struct statx;

namespace tvl::fileid {

enum class Ability : unsigned {
    RenameFlags = 1,    // renameat2's RENAME_NOREPLACE and RENAME_EXCHANGE
    HardLinks = 2,      // a second name for a file
    UnnamedFiles = 4,   // files made without a name (O_TMPFILE)
    UserAttributes = 8, // extended attributes in the "user." name space
    // A write lands where it is asked, whatever the descriptor read or wrote
    // before. FAT through fusefat puts a write that starts in the cluster
    // where the descriptor's last read or write ended at the place that one
    // ended, not at the place asked, and refuses (EPERM) a write at or past
    // the file's end unless it goes on from there: old bytes put back, or
    // new bytes written over a small file read first, miss their place (past
    // the file's end they are lost) while the write reports success. A
    // descriptor opened anew writes where it is asked as long as each of its
    // writes goes on where the one before ended (WriteRun.h).
    PlacedWrites = 16,
    // A rename leaves the file's times as they were. FAT through fusefat
    // stamps the file it renames with the moment of the rename, the file a
    // rename replaced too (FUSE keeps it, while it is open, under a hidden
    // name), which then looks written meanwhile.
    RenameKeepsTimes = 32,
    // A file that is open can be renamed or removed, and a rename can
    // replace it. An SMB share through smbnetfs refuses each (EBUSY), as
    // its server does for a file open on its side.
    RenameOpenFiles = 64,
    // Extended attributes of any name space can be listed and read. An SMB
    // share through smbnetfs answers with an error (EIO) that leaves the
    // file's open descriptors unusable: nothing is asked of them there.
    ExtendedAttributes = 128,
    // A file or folder keeps its inode number when the file system is
    // mounted again. FAT and exFAT (the kernel's drivers and FUSE's),
    // sshfs, smbnetfs and every FUSE driver that leaves the numbering to
    // the FUSE library hand out numbers per mount, in the order names are
    // looked up: the same stick back in the same port shows its folders
    // under each other's numbers. Known from the mount's type; a FUSE mount
    // keeps them where its driver numbers its files itself (its top folder
    // is not the library's node 1: NTFS through ntfs-3g, bindfs).
    LastingInodes = 256,
    // A folder renamed keeps what it holds. FAT through fusefat empties it:
    // the files in it are lost (their clusters left to fsck to reclaim).
    FolderRenames = 512,
    // A write shows in the file's times at once. An SMB server sets a
    // file's write time some 2 s after a write while a handle of the file
    // stays open, and at its close, which through FUSE may reach the server
    // after the close returned: until then a look shows the times before,
    // and the late ones look like another program's edit. There what a
    // writer read is proven by its bytes.
    PromptTimes = 1024,
};

// Whether the mount of the name `name` in the open folder dir (AT_FDCWD:
// name is a path; an empty name: dir itself) is known to lack ability.
bool mountLacks(int dir, const QByteArray &name, Ability ability);
// Notes that the mount of that name lacks ability.
void noteMountLacks(int dir, const QByteArray &name, Ability ability);

// The mount an open file lies on, as a look at it told (a statx that asked
// mountIdFields()). An open file never moves to another mount: a writer
// that holds it open keeps this and asks no more.
struct MountKey {
    quint64 device = 0;
    quint64 mount = 0;
};
unsigned mountIdFields();
std::optional<MountKey> mountKeyOf(const struct statx &seen);
// As mountLacks and noteMountLacks, for the open file fd on the mount key.
bool mountLacksOn(int fd, const MountKey &key, Ability ability);
void noteMountLacksOn(const MountKey &key, Ability ability);

// Test seam: every mount seems to lack the abilities of the mask `withheld`
// (Ability values or'ed) to those who ask abilityWithheld; 0 removes it.
void withholdAbilities(unsigned withheld);
bool abilityWithheld(Ability ability);

} // namespace tvl::fileid
