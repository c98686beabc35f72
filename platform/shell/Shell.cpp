/*
 * Thin wrappers over POSIX file calls used across the suite. They cover stat-based read-only and
 * identity tests, nanosecond modification times, and loops that finish interrupted or short reads
 * and writes. They also change a file's length with a zero-writing fallback and retry a step while
 * it answers EBUSY. Process-wide statics hold test overrides for the program folder, program name,
 * a trash fault hook and the viewer program. Each getter checks its override first and otherwise
 * falls back to the running executable or xdg-open.
 */
#include "platform/shell/Shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvl::shell {

bool isReadOnly(const struct stat &st)
{
    // Only the owner write bit counts. Mode 0444 or 0577 reads as read-only and 0200 as writable,
    // whatever the group and other bits say.
    return !(st.st_mode & S_IWUSR);
}

bool isReadOnlyFile(const QString &path)
{
    struct stat st {};
    // A failed stat (missing file, broken link, no permission) makes the whole expression false,
    // so a file that is not there is never reported as read-only.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && isReadOnly(st);
}

bool isSameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {
// Each holder is a function-local static, built on first use, so it exists before any caller in
// another file reaches it.
QString &folderOverride()
{
    static QString value;
    return value;
}
QString &nameOverride()
{
    static QString value;
    return value;
}
std::function<bool(const QString &)> &trashFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}
QString &viewerProgram()
{
    static QString program;
    return program;
}

QString executablePath()
{
    // Without a QCoreApplication the path comes from the kernel's link to the running executable
    // instead. canonicalFilePath gives an empty string when that link cannot be resolved.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
} // namespace

QString programFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    // absolutePath drops the file name and has no trailing slash: /opt/x/bin/app gives /opt/x/bin.
    return QFileInfo(executablePath()).absolutePath();
}

QString programName()
{
    if (!nameOverride().isEmpty())
        return nameOverride();
    // completeBaseName keeps everything before the last dot: app.bin.exe gives app.bin.
    return QFileInfo(executablePath()).completeBaseName();
}

void setProgramFolderOverride(const QString &folder)
{
    // cleanPath drops a trailing slash and resolves . and .. parts, so a/b/../c/ is stored as a/c.
    // An empty folder clears the override.
    folderOverride() = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

void setProgramNameOverride(const QString &name)
{
    nameOverride() = name;
}

bool moveToTrash(const QString &path, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(path);
    // QFileInfo::exists follows links, so a dangling symlink reports false yet can still be
    // trashed. Both tests must fail before the path counts as missing.
    if (!info.exists() && !info.isSymLink())
        return fail(QStringLiteral("file not found: ") + path);
    // The test hook runs before any real move, so an injected fault leaves the file where it was.
    if (trashFault() && trashFault()(path))
        return fail(QStringLiteral("could not move to the trash: ") + path);
    QFile file(path);
    if (!file.moveToTrash())
        return fail(QStringLiteral("could not move to the trash: ") + path + QStringLiteral(" (") +
                    file.errorString() + u')');
    // A move that Qt reports as done is checked on disk again, so a path still present after it is
    // not counted as success.
    if (QFileInfo::exists(path))
        return fail(QStringLiteral("still in place after the move to the trash: ") + path);
    return true;
}

void setTrashFault(std::function<bool(const QString &path)> fault)
{
    trashFault() = std::move(fault);
}

std::optional<timespec> modificationTime(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // st_mtim keeps the nanoseconds that st_mtime would drop.
    return st.st_mtim;
}

bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
        // A nonnegative offset uses pwrite, which leaves the file position alone. Otherwise write
        // advances the position.
        const ssize_t n =
            offset >= 0 ? ::pwrite(fd, data, size_t(size), off_t(offset)) : ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write would repeat forever, so it becomes a failure with errno EIO.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
        // Only an explicit offset is advanced here, because write moves the kernel position by
        // itself. Example: 10 bytes at 100 with a first write of 4 continue as 6 bytes at 104.
        if (offset >= 0)
            offset += n;
    }
    return true;
}

bool setLength(int fd, qint64 length)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // An equal size skips ftruncate entirely, so no error can arise.
    if (st.st_size == length)
        return true;
    if (::ftruncate(fd, off_t(length)) == 0)
        return true;
    const int error = errno;
    // Shrinking has no fallback. Only EPERM, EOPNOTSUPP or ENOSYS on growth lead to writing zeros;
    // any other errno is restored and reported.
    if (st.st_size > length || (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)) {
        errno = error;
        return false;
    }
    static const QByteArray zeros(64 * 1024, '\0');
    // Zeros go out in 64 KiB pieces from the old end. Growing 10 bytes to 150000 writes 65536 at
    // 10, 65536 at 65546, then 18918 at 131082.
    for (qint64 at = st.st_size; at < length; at += zeros.size())
        if (!writeAll(fd, zeros.constData(), qMin<qint64>(zeros.size(), length - at), at))
            return false;
    return true;
}

qint64 readAt(int fd, char *data, qint64 size, qint64 offset)
{
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size_t(size - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file stops early. The caller sees a count below size, not an error.
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

bool setModificationTime(const QString &path, const timespec &time)
{
    // The access time as it stands (FileBytes.h: setModified).
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return false;
    // utimensat takes the access time first, then the modification time. The access time read just
    // above is passed back unchanged, and flag 0 follows links as stat did.
    const timespec times[2] = {st.st_atim, time};
    return ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0;
}

OpenResult openForUser(const QString &path)
{
    // With neither display variable set, nothing is started and the caller learns why.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return OpenResult::NoDisplay;
    const QString program = viewerProgram().isEmpty() ? QStringLiteral("xdg-open") : viewerProgram();
    // startDetached returns at once. Started means only that the program launched, not that it
    // could open the file.
    return QProcess::startDetached(program, {path}) ? OpenResult::Started : OpenResult::Failed;
}

void setViewerProgram(const QString &program)
{
    viewerProgram() = program;
}

bool removeClosed(int dir, const QByteArray &name)
{
    // ENOENT counts as success, so a name already gone gives true. Other errors pass through
    // whileBusy's EBUSY retries.
    return whileBusy(
               [&] { return ::unlinkat(dir, name.constData(), 0) == 0 || errno == ENOENT ? 0 : errno; }) == 0;
}

int whileBusy(const std::function<int()> &attempt)
{
    // Retries every 5 ms for about two seconds, so at most roughly 400 attempts. Any answer other
    // than 0 or EBUSY ends the loop at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const int error = attempt();
        if (error == 0)
            return 0;
        if (error != EBUSY || std::chrono::steady_clock::now() > deadline) {
            errno = error;
            return error;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace tvl::shell
