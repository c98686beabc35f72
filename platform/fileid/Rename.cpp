/*
 * Renames without replacing what stands at the target name. renameWithFlags tries renameat2 with
 * the flags unless the mount is known to lack them (as MountAbilities remembers), and otherwise
 * runs a fallback; renameNoReplace hands it renameWithoutFlags. That fallback first makes a hard
 * link and then removes the old name, since the link is refused with EEXIST where the name is
 * taken. Where no link can be made, it looks at the target and uses a plain renameat. sameFileAt
 * lets a rename that only changes case, on a file system blind to case, pass both ways.
 */
#include "platform/fileid/Rename.h"

#include "platform/fileid/FileId.h"
#include "platform/fileid/MountAbilities.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvl::fileid {

namespace {

// Returns the error and also sets errno, so callers may read either.
int failedWith(int error)
{
    errno = error;
    return error;
}

// The name `to` stands for the very file at `from`: the same identity, or
// (a file system that does not tell upper and lower case apart, and hands
// out an inode per name looked up) the two names differ only in case, in
// the same folder, and the folder lists no entry of the name `to` itself.
bool sameFileAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to)
{
    FileId a, b;
    if (identifyAt(fromDir, from, a) && identifyAt(toDir, to, b) && a == b)
        return true;
    const qsizetype fromSlash = from.lastIndexOf('/'), toSlash = to.lastIndexOf('/');
    const QByteArray fromLeaf = from.mid(fromSlash + 1), toLeaf = to.mid(toSlash + 1);
    // Only leaves that differ in nothing but case go on: "Foo" against "foo" passes, while "foo"
    // against "foo" or "bar" returns false.
    if (fromLeaf.compare(toLeaf, Qt::CaseInsensitive) != 0 || fromLeaf == toLeaf)
        return false;
    const QByteArray folder = toSlash < 0    ? QByteArray(".")
                              : toSlash == 0 ? QByteArray("/")
                                             : to.left(toSlash);
    struct stat x {
    }, y{};
    // Both names must sit in one folder (same device and inode), else a difference of case proves
    // nothing.
    if (::fstatat(fromDir,
                  (fromSlash < 0    ? QByteArray(".")
                   : fromSlash == 0 ? QByteArray("/")
                                    : from.left(fromSlash))
                      .constData(),
                  &x, 0) != 0 ||
        ::fstatat(toDir, folder.constData(), &y, 0) != 0 || x.st_dev != y.st_dev || x.st_ino != y.st_ino)
        return false;
    const int fd = ::openat(toDir, folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // `to` stands for from's file only if the folder holds no entry spelled exactly as toLeaf; the
    // lookup then matched it by folding case.
    bool listed = false;
    while (const dirent *entry = ::readdir(listing))
        listed = listed || toLeaf == entry->d_name;
    ::closedir(listing);
    return !listed;
}

bool linksRefused(int error)
{
    // Errors read as "this file system makes no hard links", not as a failure of this one rename.
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// Without the rename flags.
int renameWithoutFlags(int fromDir, const QByteArray &from, int toDir, const QByteArray &to, bool *linked)
{
    struct stat st {};
    if (::fstatat(fromDir, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failedWith(errno);
    // Folders take no hard links, so they go straight to the look-then-rename way.
    if (!S_ISDIR(st.st_mode) && !abilityWithheld(Ability::HardLinks) &&
        !mountLacks(fromDir, from, Ability::HardLinks)) {
        if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) == 0) {
            // With linked given, the work ends at the new name; `from` is left for the caller to
            // remove.
            if (linked) {
                *linked = true;
                return 0;
            }
            if (::unlinkat(fromDir, from.constData(), 0) == 0)
                return 0;
            // The rename did not happen: the second name goes again.
            const int error = errno;
            ::unlinkat(toDir, to.constData(), 0);
            return failedWith(error);
        }
        const int error = errno;
        // EEXIST means the name is taken unless it is the same file under another case, which
        // falls through to renameat.
        if (error == EEXIST && !sameFileAt(fromDir, from, toDir, to))
            return failedWith(EEXIST);
        if (error != EEXIST && !linksRefused(error))
            return failedWith(error);
        // EEXIST says nothing of link support, so only a refusal is noted against the mount.
        if (error != EEXIST)
            noteMountLacks(fromDir, from, Ability::HardLinks);
    }
    struct stat there {};
    // Something made at `to` between this look and renameat would be replaced.
    if (::fstatat(toDir, to.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!sameFileAt(fromDir, from, toDir, to))
            return failedWith(EEXIST);
    } else if (errno != ENOENT) {
        return failedWith(errno);
    }
    if (::renameat(fromDir, from.constData(), toDir, to.constData()) != 0)
        return failedWith(errno);
    return 0;
}

} // namespace

int renameWithFlags(int fromDir, const QByteArray &from, int toDir, const QByteArray &to, unsigned flags,
                    const std::function<int()> &without, bool *withFlags)
{
    if (withFlags)
        *withFlags = false;
    // Records whether renameat2 was tried; only then may a fallback that worked mark the mount as
    // lacking the flags.
    const bool tried =
        !abilityWithheld(Ability::RenameFlags) && !mountLacks(fromDir, from, Ability::RenameFlags);
    if (tried) {
        if (::renameat2(fromDir, from.constData(), toDir, to.constData(), flags) == 0) {
            if (withFlags)
                *withFlags = true;
            return 0;
        }
        // Only EINVAL or ENOSYS falls back; any other error, EEXIST included, is final.
        if (errno != EINVAL && errno != ENOSYS)
            return failedWith(errno);
    }
    const int error = without();
    // The mount is reached through `to`, because after success `from` may no longer exist.
    if (error == 0 && tried)
        noteMountLacks(toDir, to, Ability::RenameFlags);
    return error == 0 ? 0 : failedWith(error);
}

int renameNoReplace(int fromDir, const QByteArray &from, int toDir, const QByteArray &to, bool *linked)
{
    if (linked)
        *linked = false;
    return renameWithFlags(fromDir, from, toDir, to, RENAME_NOREPLACE,
                           [&] { return renameWithoutFlags(fromDir, from, toDir, to, linked); });
}

} // namespace tvl::fileid
