#pragma once
// Renames that never replace what stands at the new name, on every file
// system: with the kernel's RENAME_NOREPLACE where the file system knows
// the rename flags; else (many FUSE file systems: FAT, exFAT and NTFS
// drivers, network shares) a second name made by a hard link, which is
// refused where the name is taken, and the first one removed; else, where
// the file system makes no hard links either (and for folders, which take
// none), the narrowest check it allows: the new name is looked at and the
// rename made only where nothing stands there. That last way is not atomic:
// a file another program makes at the new name between the look and the
// rename is replaced. What the file system lacks is asked once per mount.
#include <QByteArray>

#include <functional>

namespace tvl::fileid {

// The one rule for whether a mount has the rename flags (renameat2's
// RENAME_NOREPLACE and RENAME_EXCHANGE): the rename of `from` in the open
// folder fromDir to `to` in toDir is made with flags where the mount is not
// known to lack them (nor a test withholds them); where that answers
// EINVAL or ENOSYS, or the mount lacks them, without() makes it instead,
// and once that worked the mount is noted as lacking them (an EINVAL for
// another reason, a folder moved into itself, fails that way too and notes
// nothing). 0 when done, else the cause as an errno value (errno set too);
// *withFlags: the flags made it.
int renameWithFlags(int fromDir, const QByteArray &from, int toDir, const QByteArray &to, unsigned flags,
                    const std::function<int()> &without, bool *withFlags = nullptr);

// Gives the file or folder `from` in the open folder fromDir the name `to`
// in the open folder toDir (AT_FDCWD: the names are paths), never over
// anything standing at `to`. 0 when done, else the cause as an errno value
// (EEXIST: something stands at `to`), errno set to it too. A new name that
// differs from the old one only where the file system does not tell them
// apart (upper and lower case on FAT) is the same file and is renamed.
// Where linked is given and the rename was made by a hard link, `from` is
// left standing for the caller to remove and *linked tells so (false
// otherwise).
int renameNoReplace(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
                    bool *linked = nullptr);

} // namespace tvl::fileid
