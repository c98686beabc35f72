/*
 * Identifies a file for FileId by device, inode and a mark: its birth time in nanoseconds when
 * statx reports one, else its inode generation with the top bit set, else 0. identifyName checks a
 * name without following links, and opens only a regular file that has no birth time, to fetch its
 * generation.
 */
#include "platform/shell/FileId.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tvl::shell {

namespace {

// Makes a generation mark nonzero even for generation 0, so 0 still means neither was kept.
constexpr quint64 kGeneration = quint64(1) << 63;

// The generation the file system gave the inode of the open file fd, where
// it tells it; 0 otherwise.
quint64 generationMark(int fd)
{
    int generation = 0;
    return ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 ? kGeneration | quint32(generation) : 0;
}

bool fill(const struct statx &st, FileId &id)
{
    id.device = quint64(::makedev(st.stx_dev_major, st.stx_dev_minor));
    id.inode = quint64(st.stx_ino);
    id.mark = 0;
    if (!(st.stx_mask & STATX_BTIME))
        return false;
    // A birth time of 2 s and 5 ns gives 2000000005.
    id.mark = quint64(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
    return true;
}

} // namespace

bool identify(int fd, FileId &id)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0)
        return false;
    if (!fill(st, id))
        id.mark = generationMark(fd);
    return true;
}

bool identifyName(const QByteArray &path, FileId &id)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &st) !=
        0)
        return false;
    if (fill(st, id) || !S_ISREG(st.stx_mode))
        return true;
    // The generation is told only through an open file.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return true;
    FileId opened;
    // Device and inode must match, so a file put at the name after statx lends no mark.
    if (identify(fd, opened) && opened.device == id.device && opened.inode == id.inode)
        id.mark = opened.mark;
    ::close(fd);
    return true;
}

} // namespace tvl::shell
