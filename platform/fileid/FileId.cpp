#include "platform/fileid/FileId.h"

#include <QList>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#ifndef FS_IOC_GETFSUUID
// Linux 6.5 and later; the headers of older systems do not know it yet.
struct fsuuid2 {
    __u8 len;
    __u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

#ifndef STATX_MNT_ID_UNIQUE
// Linux 6.8 and later: a mount's id that no other mount gets while the
// machine runs.
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace tvl::fileid {

namespace {

constexpr quint64 kGeneration = quint64(1) << 63;

// The generation the file system gave the inode of the open file fd, where
// it tells it; 0 otherwise.
quint64 generationMark(int fd)
{
    // Declared for a long: FUSE drivers hand back all eight bytes of it.
    long generation = 0;
    return ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 ? kGeneration | quint32(generation) : 0;
}

// The kernel's own encoding of a device number, which some file systems
// (XFS, FAT) hand out as their f_fsid: a number that moves with the device.
quint64 kernelDeviceNumber(quint64 device)
{
    const quint64 major = ::major(dev_t(device)), minor = ::minor(dev_t(device));
    return (minor & 0xff) | (major << 8) | ((minor & ~quint64(0xff)) << 12);
}

// The file system's own identity in f_fsid, unless that is only the device's number.
bool fromFsid(const struct statfs &fs, quint64 device, FileSystemId &id)
{
    int words[2];
    static_assert(sizeof words == sizeof fs.f_fsid);
    std::memcpy(words, &fs.f_fsid, sizeof words);
    const quint64 fsid = quint64(quint32(words[0])) | (quint64(quint32(words[1])) << 32);
    if (fsid == 0 || fsid == device || fsid == kernelDeviceNumber(device))
        return false;
    id.kind = FileSystemId::Fsid;
    id.high = 0;
    id.low = fsid;
    return true;
}

// The UUID the kernel tells of the file system of the open file fd.
bool fromUuid(int fd, FileSystemId &id)
{
    fsuuid2 uuid{};
    uuid.len = sizeof uuid.uuid;
    if (::ioctl(fd, FS_IOC_GETFSUUID, &uuid) != 0 || uuid.len == 0 || uuid.len > sizeof uuid.uuid)
        return false;
    quint64 parts[2] = {0, 0};
    for (int i = 0; i < uuid.len; ++i)
        parts[i / 8] = (parts[i / 8] << 8) | uuid.uuid[i];
    if (parts[0] == 0 && parts[1] == 0)
        return false;
    id.kind = FileSystemId::Uuid;
    id.high = parts[0];
    id.low = parts[1];
    return true;
}

// The identity of the file system of the open file fd, reached through
// device; answered: the file system told its f_fsid.
FileSystemId askFileSystem(int fd, quint64 device, bool &answered)
{
    FileSystemId id;
    struct statfs fs {};
    answered = ::fstatfs(fd, &fs) == 0;
    if (!(answered && fromFsid(fs, device, id)))
        fromUuid(fd, id);
    return id;
}

// The identity of each file system met, by the mount it was reached through
// and the device: a file system mounted again (through another device too)
// is another mount, whose unique id no mount had before, and is asked anew.
// Where the kernel tells no unique mount id, every look asks.
class FileSystems {
public:
    bool find(const struct statx &st, FileSystemId &id)
    {
        if (!(st.stx_mask & STATX_MNT_ID_UNIQUE))
            return false;
        const Key key = keyOf(st);
        std::lock_guard lock(m_mutex);
        for (const auto &[known, fileSystem] : m_known)
            if (known == key) {
                id = fileSystem;
                return true;
            }
        return false;
    }
    // id was asked of an open file st tells of (never of a name looked up again).
    void keep(const struct statx &st, const FileSystemId &id)
    {
        if (!(st.stx_mask & STATX_MNT_ID_UNIQUE))
            return;
        const Key key = keyOf(st);
        std::lock_guard lock(m_mutex);
        for (const auto &[known, fileSystem] : m_known)
            if (known == key)
                return;
        // Mounts come and go: the oldest are forgotten, and asked again where met again.
        if (m_known.size() >= kKept)
            m_known.erase(m_known.begin(), m_known.begin() + kKept / 2);
        m_known.emplace_back(key, id);
    }

private:
    using Key = std::pair<quint64, quint64>; // device, unique mount id
    static constexpr size_t kKept = 64;
    static Key keyOf(const struct statx &st)
    {
        return {quint64(::makedev(st.stx_dev_major, st.stx_dev_minor)), quint64(st.stx_mnt_id)};
    }
    std::mutex m_mutex;
    std::vector<std::pair<Key, FileSystemId>> m_known;
};

FileSystems &fileSystems()
{
    static FileSystems known;
    return known;
}

// The identity of the file system of the open file fd, which st tells of.
FileSystemId fileSystemOfOpen(int fd, const struct statx &st)
{
    FileSystemId id;
    if (fileSystems().find(st, id))
        return id;
    // Kept only where the file system answered (a look that failed is no
    // answer for the next file).
    bool answered = false;
    id = askFileSystem(fd, quint64(::makedev(st.stx_dev_major, st.stx_dev_minor)), answered);
    if (answered)
        fileSystems().keep(st, id);
    return id;
}

constexpr unsigned kWanted =
    STATX_TYPE | STATX_INO | STATX_BTIME | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_MNT_ID_UNIQUE;

qint64 nanoseconds(const statx_timestamp &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Fills id from st, and the mark from the open file fd where st does not
// tell it (fd -1: left unknown). The file system is the caller's to fill.
void fill(const struct statx &st, int fd, FileId &id)
{
    id.device = quint64(::makedev(st.stx_dev_major, st.stx_dev_minor));
    id.inode = quint64(st.stx_ino);
    id.mark = 0;
    id.fileSystem = {};
    if (st.stx_mask & STATX_BTIME)
        id.mark = quint64(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
    else if (fd >= 0)
        id.mark = generationMark(fd);
}

// The identity (and version) of the name at dir, as identifyAt and versionAt
// look at it: what a look by name does not tell (the generation where no
// birth time is kept, the UUID where f_fsid names no file system) is asked
// of the file opened (a regular file or a folder only, never blocking).
bool lookAt(int dir, const QByteArray &name, bool follow, FileId &id, struct statx &st)
{
    const int noFollow = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    int handle = -1; // the name opened as a path, where it is not looked up from here
    struct statfs fs {};
    if (::statx(dir, name.constData(), noFollow, kWanted, &st) != 0)
        return false;
    // Where the look tells everything (a birth time, and a file system met
    // before through this mount), nothing need be asked of the file itself.
    // Otherwise the name is opened as a path, so what is asked of it below
    // is asked of the file this look saw.
    const bool toldAll = (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) && (st.stx_mask & STATX_BTIME) &&
                         (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0) &&
                         fileSystems().find(st, id.fileSystem);
    if (dir != AT_FDCWD && !toldAll) {
        handle = ::openat(dir, name.constData(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (handle < 0 || ::statx(handle, "", AT_EMPTY_PATH, kWanted, &st) != 0) {
            const int error = errno;
            if (handle >= 0)
                ::close(handle);
            errno = error;
            return false;
        }
    }
    fill(st, -1, id);
    const bool link = S_ISLNK(st.stx_mode);
    // A file system met before through this mount is known (also where it
    // has no identity of its own); else it is asked.
    const bool asked = !link && fileSystems().find(st, id.fileSystem);
    bool fsKnown = asked;
    if (!asked && !link && dir == AT_FDCWD) {
        fsKnown = ::statfs(name.constData(), &fs) == 0 && fromFsid(fs, id.device, id.fileSystem);
    } else if (!asked && !link) {
        fsKnown = ::fstatfs(handle, &fs) == 0 && fromFsid(fs, id.device, id.fileSystem);
        if (fsKnown)
            fileSystems().keep(st, id.fileSystem);
    }
    if ((id.mark == 0 || !fsKnown) && (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode))) {
        const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        const int fd = handle >= 0
                           ? ::open(("/proc/self/fd/" + QByteArray::number(handle)).constData(), flags)
                           : ::openat(dir, name.constData(), flags | (follow ? 0 : O_NOFOLLOW));
        struct statx opened {};
        // Only what is still the same file is asked.
        if (fd >= 0 && ::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID_UNIQUE, &opened) == 0 &&
            opened.stx_ino == st.stx_ino && opened.stx_dev_major == st.stx_dev_major &&
            opened.stx_dev_minor == st.stx_dev_minor) {
            if (id.mark == 0)
                id.mark = generationMark(fd);
            if (!fsKnown)
                id.fileSystem = fileSystemOfOpen(fd, opened);
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (handle >= 0)
        ::close(handle);
    return true;
}

// The text forms are written into one buffer: records of many files make
// them by the thousand, where a string per field would cost more than the
// rest of the line.
constexpr qsizetype kIdTextMax = 1 + 32 + 3 * (1 + 20);
constexpr qsizetype kVersionTextMax = kIdTextMax + 3 * (1 + 20);

char *putHex(char *out, quint64 value, int digits)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[i] = kDigits[value & 0xf];
    return out + digits;
}

template <class Number> char *putNumber(char *out, Number value)
{
    *out++ = ':';
    return std::to_chars(out, out + 20, value).ptr;
}

char *putId(char *out, const FileId &id)
{
    switch (id.fileSystem.kind) {
    case FileSystemId::None:
        *out++ = '-';
        break;
    case FileSystemId::Fsid:
        *out++ = 'f';
        out = putHex(out, id.fileSystem.low, 16);
        break;
    case FileSystemId::Uuid:
        *out++ = 'u';
        out = putHex(putHex(out, id.fileSystem.high, 16), id.fileSystem.low, 16);
        break;
    }
    out = putNumber(out, id.device);
    out = putNumber(out, id.inode);
    return putNumber(out, id.mark);
}

bool parseNumber(const QByteArray &text, quint64 &out, int base = 10)
{
    bool ok = false;
    out = text.toULongLong(&ok, base);
    return ok && !text.isEmpty() && text.front() != '-' && text.front() != '+';
}

bool parseSigned(const QByteArray &text, qint64 &out)
{
    bool ok = false;
    out = text.toLongLong(&ok);
    return ok && !text.isEmpty() && text.front() != '+';
}

} // namespace

bool FileId::hasBirth() const
{
    return mark != 0 && !(mark & kGeneration);
}

bool FileId::sameFileSystem(const FileId &other) const
{
    if (fileSystem.known() && other.fileSystem.known() && fileSystem.kind == other.fileSystem.kind)
        return fileSystem == other.fileSystem;
    return device == other.device;
}

FileId seenNow(const struct stat &st)
{
    FileId id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    return id;
}

FileVersion versionSeenNow(const struct statx &st)
{
    FileVersion version;
    fill(st, -1, version.id);
    version.size = qint64(st.stx_size);
    version.changedNs = nanoseconds(st.stx_ctime);
    version.modifiedNs = nanoseconds(st.stx_mtime);
    return version;
}

bool identityTells(const FileId &a, const FileId &b)
{
    return a.fileSystem.known() || b.fileSystem.known();
}

QByteArray FileId::text() const
{
    char buffer[kIdTextMax];
    return QByteArray(buffer, putId(buffer, *this) - buffer);
}

std::optional<FileId> FileId::fromText(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 4 || parts[0].isEmpty())
        return std::nullopt;
    FileId id;
    const QByteArray &fs = parts[0];
    if (fs == "-") {
        id.fileSystem = {};
    } else if (fs.front() == 'f' && fs.size() == 17 && parseNumber(fs.mid(1), id.fileSystem.low, 16)) {
        id.fileSystem.kind = FileSystemId::Fsid;
    } else if (fs.front() == 'u' && fs.size() == 33 && parseNumber(fs.mid(1, 16), id.fileSystem.high, 16) &&
               parseNumber(fs.mid(17), id.fileSystem.low, 16)) {
        id.fileSystem.kind = FileSystemId::Uuid;
    } else {
        return std::nullopt;
    }
    if (!parseNumber(parts[1], id.device) || !parseNumber(parts[2], id.inode) ||
        !parseNumber(parts[3], id.mark))
        return std::nullopt;
    return id;
}

QByteArray FileVersion::text() const
{
    char buffer[kVersionTextMax];
    char *end = putNumber(putNumber(putNumber(putId(buffer, id), size), changedNs), modifiedNs);
    return QByteArray(buffer, end - buffer);
}

std::optional<FileVersion> FileVersion::fromText(const QByteArray &text)
{
    // The identity's four fields, then three of the version.
    qsizetype cut = text.size();
    for (int i = 0; i < 3 && cut > 0; ++i)
        cut = text.lastIndexOf(':', cut - 1);
    if (cut <= 0)
        return std::nullopt;
    const std::optional<FileId> id = FileId::fromText(text.left(cut));
    const QList<QByteArray> parts = text.mid(cut + 1).split(':');
    FileVersion v;
    if (!id || parts.size() != 3 || !parseSigned(parts[0], v.size) || v.size < -1 ||
        !parseSigned(parts[1], v.changedNs) || !parseSigned(parts[2], v.modifiedNs))
        return std::nullopt;
    v.id = *id;
    return v;
}

FileSystemId fileSystemOf(int fd, quint64 device)
{
    bool answered = false;
    return askFileSystem(fd, device, answered);
}

bool identify(int fd, FileId &id)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, identityFields(), &st) != 0)
        return false;
    identifySeen(fd, st, id);
    return true;
}

void identifySeen(int fd, const struct statx &seen, FileId &id)
{
    fill(seen, fd, id);
    id.fileSystem = fileSystemOfOpen(fd, seen);
}

unsigned identityFields()
{
    return STATX_INO | STATX_BTIME | STATX_MNT_ID_UNIQUE;
}

bool identifyName(const QByteArray &path, FileId &id)
{
    return identifyAt(AT_FDCWD, path, id);
}

bool identifyAt(int dir, const QByteArray &name, FileId &id)
{
    struct statx st {};
    return lookAt(dir, name, false, id, st);
}

bool versionOf(int fd, FileVersion &version)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, kWanted, &st) != 0)
        return false;
    fill(st, fd, version.id);
    version.id.fileSystem = fileSystemOfOpen(fd, st);
    version.size = qint64(st.stx_size);
    version.changedNs = nanoseconds(st.stx_ctime);
    version.modifiedNs = nanoseconds(st.stx_mtime);
    return true;
}

namespace {

std::optional<FileVersion> versionLookedAt(int dir, const QByteArray &name, bool follow, bool regularOnly)
{
    FileVersion version;
    struct statx st {};
    if (!lookAt(dir, name, follow, version.id, st) || S_ISLNK(st.stx_mode) ||
        (regularOnly && !S_ISREG(st.stx_mode)))
        return std::nullopt;
    version.size = qint64(st.stx_size);
    version.changedNs = nanoseconds(st.stx_ctime);
    version.modifiedNs = nanoseconds(st.stx_mtime);
    return version;
}

} // namespace

std::optional<FileVersion> versionAt(const QByteArray &path, bool follow)
{
    return versionLookedAt(AT_FDCWD, path, follow, false);
}

std::optional<FileVersion> versionAtName(int dir, const QByteArray &name)
{
    return versionLookedAt(dir, name, false, true);
}

} // namespace tvl::fileid
