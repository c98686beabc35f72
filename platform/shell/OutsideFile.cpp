/*
 * Opens, reads, appends to, inspects and locks files named by outside paths, under rules for
 * following links, staying within a folder and bounding size, and refuses anything that is not a
 * regular file. OutsideFile opens in two looks: an O_PATH descriptor is stat'ed and checked, then
 * the real open goes through /proc/self/fd or the name again. The two stats are compared with
 * isSameFile, and a name swapped between them is retried up to kRetries times. Every failure
 * leaves a Status and a reason, which failure() prefixes with the path. OutsideLock builds on
 * OutsideFile with a non-blocking flock, polled until a deadline.
 */
#include "platform/shell/OutsideFile.h"

#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <QFile>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace tvl::shell {

namespace {

// How many times a name that changes under the open (made, removed, made
// again by another program) is looked at again before giving up.
constexpr int kRetries = 8;

// Opening this path opens what fd already refers to, not whatever the name now holds.
QByteArray procPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

bool procUsable()
{
    // Tested once per process; the cached answer is kept even if /proc appears later.
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// A size as people read it.
QString sizeText(qint64 bytes)
{
    // One decimal unless the size is an exact multiple of the unit. For example, 3145728 bytes
    // gives "3 MB" and 3200000 gives "3.1 MB".
    const auto in = [bytes](qint64 unit, const char *name) {
        return QStringLiteral("%1 %2").arg(
            QString::number(double(bytes) / double(unit), 'f', bytes % unit ? 1 : 0), QLatin1String(name));
    };
    // Sizes of 1 MiB and up are shown in MB, from 10 KiB in KB, and below that in bytes, so 9000
    // prints as "9000 Bytes".
    if (bytes >= (qint64(1) << 20))
        return in(qint64(1) << 20, "MB");
    if (bytes >= 10 * 1024)
        return in(1024, "KB");
    return QStringLiteral("%1 Bytes").arg(bytes);
}

QString tooLarge(qint64 size, qint64 most)
{
    return QStringLiteral("sie ist zu groß (%1; eine solche Datei darf höchstens %2 haben)")
        .arg(sizeText(size), sizeText(most));
}

// The real path of an open descriptor (O_PATH ones too); empty when it
// cannot be told.
QByteArray realPathOf(int fd, const QByteArray &fallback)
{
    if (procUsable()) {
        char real[PATH_MAX];
        const ssize_t n = ::readlink(procPath(fd).constData(), real, sizeof real);
        // readlink does not terminate the text. A result that fills the whole buffer may be cut
        // off, and a target that is not an absolute path is no file path, so both fall back to
        // realpath on the name.
        if (n > 0 && n < ssize_t(sizeof real) && real[0] == '/')
            return QByteArray(real, n);
    }
    QByteArray out;
    if (char *real = ::realpath(fallback.constData(), nullptr)) {
        out = real;
        std::free(real);
    }
    return out;
}

QByteArray realFolder(const QString &folder)
{
    QByteArray out;
    if (char *real = ::realpath(QFile::encodeName(folder).constData(), nullptr)) {
        out = real;
        std::free(real);
    }
    return out;
}

int openFlags(OutsideFile::Access access)
{
    switch (access) {
    case OutsideFile::Access::Read:
        return O_RDONLY;
    case OutsideFile::Access::Append:
        return O_WRONLY | O_APPEND;
    case OutsideFile::Access::ReadWrite:
        return O_RDWR;
    }
    return O_RDONLY;
}

// Why the file the path-only descriptor stands for may not be used under
// the rules (st: its stat); empty when it may.
QString checkedReason(int pathFd, const QByteArray &name, const struct stat &st, const OutsideRules &rules)
{
    if (QString why = notRegularReason(st.st_mode); !why.isEmpty())
        return why;
    if (!rules.within.isEmpty()) {
        const QByteArray folder = realFolder(rules.within);
        const QByteArray real = realPathOf(pathFd, name);
        // The real path must start with the resolved folder plus '/'. With folder "/a/b", the path
        // "/a/bc/x" and the folder itself are refused, as is anything either realpath cannot
        // resolve.
        if (folder.isEmpty() || real.isEmpty() || !real.startsWith(folder + '/'))
            return QStringLiteral("sie liegt außerhalb des Ordners %1").arg(rules.within);
    }
    return {};
}

} // namespace

// True only the first time a path is passed in this process; the set never shrinks.
bool firstFailureOf(const QString &path)
{
    static QMutex mutex;
    static QSet<QString> said;
    QMutexLocker locker(&mutex);
    if (said.contains(path))
        return false;
    said.insert(path);
    return true;
}

QString notRegularReason(unsigned mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("es ist ein Ordner, keine Datei");
    if (S_ISFIFO(mode))
        return QStringLiteral("es ist eine Pipe, keine Datei");
    if (S_ISSOCK(mode))
        return QStringLiteral("es ist ein Socket, keine Datei");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("es ist ein Gerät, keine Datei");
    if (S_ISLNK(mode))
        return QStringLiteral("es ist ein symbolischer Link, dem hier nicht gefolgt wird");
    return QStringLiteral("es ist keine gewöhnliche Datei");
}

OutsideFile::OutsideFile(const QString &path, Access access, const OutsideRules &rules)
    : m_path(path), m_rules(rules)
{
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        m_reason = QStringLiteral("kein Dateiname");
        return;
    }
    // O_NOFOLLOW concerns only the last component; links in the folders above are followed either
    // way.
    const int nofollow = rules.followLinks ? 0 : O_NOFOLLOW;
    const int flags = openFlags(access) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < kRetries; ++attempt) {
        // A path only: nothing behind the name is opened yet, so neither a
        // pipe nor a device can wait or act.
        const int pathFd = ::open(name.constData(), O_PATH | O_CLOEXEC | nofollow);
        if (pathFd < 0) {
            const int error = errno;
            if (error != ENOENT) {
                // With O_NOFOLLOW a final symbolic link fails with ELOOP, which is reported as the
                // link reason rather than as a system error.
                refuse(error == ELOOP && !rules.followLinks ? notRegularReason(S_IFLNK) : systemText(error));
                return;
            }
            struct stat link {};
            // ENOENT from the open while lstat still sees a link means the link's target is
            // missing.
            const bool dangling = ::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode);
            if (access == Access::Read) {
                m_status = Status::Missing;
                m_reason = dangling ? QStringLiteral("es ist ein Link, der ins Leere führt")
                                    : QStringLiteral("sie ist nicht vorhanden");
                return;
            }
            if (dangling) {
                refuse(QStringLiteral("es ist ein Link, der ins Leere führt"));
                return;
            }
            // Made only new: never through a link, never another's file.
            const int made = ::open(name.constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
            if (made >= 0) {
                m_fd = made;
                m_created = true;
                m_status = Status::Open;
                break;
            }
            // Another pass of the loop, which counts toward kRetries.
            if (errno == EEXIST)
                continue; // made by another meanwhile: looked at again
            refuse(systemText(errno));
            return;
        }
        struct stat st {};
        if (::fstat(pathFd, &st) != 0) {
            refuse(systemText(errno));
            closeQuietly(pathFd);
            return;
        }
        if (const QString why = checkedReason(pathFd, name, st, rules); !why.isEmpty()) {
            refuse(why);
            closeQuietly(pathFd);
            return;
        }
        // The file checked is the file opened: through its descriptor.
        int fd = procUsable() ? ::open(procPath(pathFd).constData(), flags)
                              : ::open(name.constData(), flags | nofollow);
        // Saved before fstat and close can overwrite errno.
        const int error = errno;
        struct stat opened {};
        // A failed fstat or a different file means the name was replaced after the check, so both
        // descriptors are closed and the loop looks again.
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || !isSameFile(st, opened))) {
            ::close(fd);
            closeQuietly(pathFd);
            continue; // replaced between the looks
        }
        closeQuietly(pathFd);
        if (fd < 0) {
            refuse(systemText(error));
            return;
        }
        m_fd = fd;
        m_size = opened.st_size;
        m_status = Status::Open;
        break;
    }
    // Reached only when every pass hit a replaced or newly created name.
    if (m_status != Status::Open)
        refuse(QStringLiteral("sie ändert sich fortwährend, während sie geöffnet wird"));
}

OutsideFile::~OutsideFile()
{
    close();
}

OutsideFile::OutsideFile(OutsideFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_rules(std::move(other.m_rules)), m_status(other.m_status),
      m_reason(std::move(other.m_reason)), m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size),
      m_created(other.m_created)
{
    // The moved-from object is left holding fd -1 and status Missing, so its destructor closes
    // nothing.
    other.m_status = Status::Missing;
}

OutsideFile &OutsideFile::operator=(OutsideFile &&other) noexcept
{
    if (this != &other) {
        // The own descriptor is closed first so it is not leaked when the other's is taken.
        close();
        m_path = std::move(other.m_path);
        m_rules = std::move(other.m_rules);
        m_status = std::exchange(other.m_status, Status::Missing);
        m_reason = std::move(other.m_reason);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_created = other.m_created;
    }
    return *this;
}

void OutsideFile::close()
{
    closeQuietly(m_fd);
    m_fd = -1;
}

// Returns false so callers can write "return refuse(...)". The descriptor is closed, leaving the
// object unopened.
bool OutsideFile::refuse(const QString &reason)
{
    close();
    m_status = Status::Refused;
    m_reason = reason;
    return false;
}

QString OutsideFile::failure() const
{
    return QStringLiteral("%1: %2").arg(m_path, m_reason);
}

int OutsideFile::release()
{
    // The caller now owns the descriptor; close and the destructor no longer touch it.
    return std::exchange(m_fd, -1);
}

bool OutsideFile::readAll(QByteArray &bytes)
{
    bytes.clear();
    if (m_fd < 0)
        return false;
    const qint64 most = m_rules.maxBytes;
    if (m_size > most)
        return refuse(tooLarge(m_size, most));
    // The file may grow while it is read: never more than the bound.
    bytes.resize(qMax<qint64>(m_size, 0) + 1);
    qint64 got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > most)
                return refuse(tooLarge(got, most));
            // Doubles, at least to 4096, but never past most+1. Reading that one byte beyond the
            // bound proves the file too large: with most 1000, got reaching 1001 fills the buffer
            // and is refused.
            bytes.resize(qMin<qint64>(qMax<qint64>(got * 2, 4096), most + 1));
        }
        const qint64 n = readAt(m_fd, bytes.data() + got, bytes.size() - got, got);
        if (n < 0) {
            bytes.clear();
            return refuse(systemText(errno));
        }
        if (n == 0)
            break;
        got += n;
    }
    // After the end of the file, got can exceed most only by a read into that extra byte.
    if (got > most) {
        bytes.clear();
        return refuse(tooLarge(got, most));
    }
    bytes.truncate(got);
    return true;
}

bool OutsideFile::append(const QByteArray &bytes)
{
    if (m_fd < 0)
        return false;
    if (!writeAll(m_fd, bytes.constData(), bytes.size())) {
        // Unlike refuse, the status and descriptor are kept, so later appends can still be tried.
        m_reason = systemText(errno);
        return false;
    }
    return true;
}

OutsideRules readInPieces()
{
    OutsideRules rules;
    // Only the size bound is lifted; the other rules keep their defaults.
    rules.maxBytes = std::numeric_limits<qint64>::max();
    return rules;
}

OutsideContent readOutsideFile(const QString &path, const OutsideRules &rules)
{
    OutsideContent content;
    OutsideFile file(path, OutsideFile::Access::Read, rules);
    if (file.isOpen())
        file.readAll(content.bytes);
    content.status = file.status();
    // A refused readAll closes the file, so its reason is reported here as well.
    content.reason = file.isOpen() ? QString() : file.reason();
    return content;
}

bool appendToOutsideFile(const QString &path, const QByteArray &bytes, QString *why)
{
    OutsideFile file(path, OutsideFile::Access::Append);
    if (file.isOpen() && file.append(bytes))
        return true;
    if (why)
        *why = file.failure();
    return false;
}

namespace {

// What keeps the existing file or folder at name from being written.
QString notWritable(const QByteArray &name, const struct stat &st)
{
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return notRegularReason(st.st_mode);
    struct statvfs disk {};
    const bool known = ::statvfs(name.constData(), &disk) == 0;
    // Checked in this order: file type, read-only mount, read-only mode, then access(W_OK), and
    // lastly whether any blocks are free to unprivileged users (f_bavail 0 gives ENOSPC).
    if (known && (disk.f_flag & ST_RDONLY))
        return systemText(EROFS);
    if (S_ISREG(st.st_mode) && isReadOnly(st))
        return QStringLiteral("sie ist schreibgeschützt");
    if (::access(name.constData(), W_OK) != 0)
        return systemText(errno);
    if (known && disk.f_bavail == 0)
        return systemText(ENOSPC);
    return {};
}

} // namespace

QString whyNotWritable(const QString &path, bool alsoItsFolder)
{
    const QByteArray name = QFile::encodeName(path);
    const qsizetype slash = name.lastIndexOf('/');
    // "a.txt" gives ".", "/x" gives "/", and "/a/b/c" gives "/a/b".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (QString why = notWritable(name, st); !why.isEmpty())
            return why;
        // A file that does not exist is always judged by its folder, where it would be made.
        if (!alsoItsFolder)
            return {};
    } else if (errno != ENOENT) {
        return systemText(errno);
    }
    if (::stat(folder.constData(), &st) != 0)
        return QStringLiteral("ihr Ordner %1 ist nicht erreichbar: %2")
            .arg(QFile::decodeName(folder), systemText(errno));
    if (QString why = notWritable(folder, st); !why.isEmpty())
        return QStringLiteral("ihr Ordner %1: %2").arg(QFile::decodeName(folder), why);
    return {};
}

QString whyNotUsable(const QString &path, bool alsoItsFolder)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (QString why = notRegularReason(st.st_mode); !why.isEmpty())
            return why;
        // Readability is asked only of an existing file; writability follows for both cases.
        if (::access(name.constData(), R_OK) != 0)
            return QStringLiteral("sie kann nicht gelesen werden: %1").arg(systemText(errno));
    }
    return whyNotWritable(path, alsoItsFolder);
}

OutsideContent inspectOutsideFile(const QString &path, const OutsideRules &rules)
{
    OutsideContent content;
    const QByteArray name = QFile::encodeName(path);
    // The same checks as the OutsideFile constructor, but the contents are never opened. The size
    // is judged from fstat alone.
    const int pathFd = ::open(name.constData(), O_PATH | O_CLOEXEC | (rules.followLinks ? 0 : O_NOFOLLOW));
    if (pathFd < 0) {
        content.status = errno == ENOENT ? OutsideFile::Status::Missing : OutsideFile::Status::Refused;
        content.reason = errno == ENOENT ? QStringLiteral("sie ist nicht vorhanden") : systemText(errno);
        return content;
    }
    struct stat st {};
    content.status = OutsideFile::Status::Refused;
    if (::fstat(pathFd, &st) != 0)
        content.reason = systemText(errno);
    else if (const QString why = checkedReason(pathFd, name, st, rules); !why.isEmpty())
        content.reason = why;
    else if (st.st_size > rules.maxBytes)
        content.reason = tooLarge(st.st_size, rules.maxBytes);
    else
        content.status = OutsideFile::Status::Open;
    ::close(pathFd);
    return content;
}

// --- lock files ------------------------------------------------------------

OutsideLock::~OutsideLock()
{
    unlock();
}

OutsideLock::Result OutsideLock::lock(const QString &path, Mode mode, int waitMs, bool removeWhenDone,
                                      bool readAccessWillDo)
{
    unlock();
    m_path = path;
    m_reason.clear();
    // Only an exclusive holder ever removes the file; shared holders leave it.
    m_remove = removeWhenDone && mode == Mode::Exclusive;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, waitMs));
    OutsideRules rules;
    // Without followed links, a link at the lock path is refused rather than locked.
    rules.followLinks = false; // a lock file is the program's own: a link there is not
    int pause = 1;
    const QByteArray name = QFile::encodeName(path);
    for (int replaced = 0;;) {
        // Read access is used only when write access is denied with EACCES, since flock needs no
        // write access.
        const bool readOnly = readAccessWillDo && ::access(name.constData(), W_OK) != 0 && errno == EACCES;
        OutsideFile file(path, readOnly ? OutsideFile::Access::Read : OutsideFile::Access::ReadWrite, rules);
        if (!file.isOpen()) {
            m_reason = file.reason();
            return Result::Failed;
        }
        // Non-blocking, so any waiting is done by this loop up to the deadline.
        const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int rc;
        do
            rc = ::flock(file.handle(), operation);
        while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno != EWOULDBLOCK) {
            m_reason = QStringLiteral("sie kann nicht gesperrt werden: %1").arg(systemText(errno));
            return Result::Failed;
        }
        if (rc == 0) {
            // Still the file of that name: a holder before may have removed
            // it as it let go, and another made a new one.
            struct stat held {};
            struct stat named {};
            // A previous holder may have unlinked the file, leaving this lock on an orphan. The
            // lock counts only if the name still leads to the locked file. The ninth replacement
            // in a row fails.
            if (::fstat(file.handle(), &held) == 0 && ::lstat(name.constData(), &named) == 0 &&
                isSameFile(held, named)) {
                m_fd = file.release();
                return Result::Locked;
            }
            if (++replaced > kRetries) {
                m_reason = QStringLiteral("sie ändert sich fortwährend, während sie gesperrt wird");
                return Result::Failed;
            }
            continue;
        }
        // Tested after the first try, so waitMs 0 tries exactly once.
        if (std::chrono::steady_clock::now() >= deadline) {
            m_reason = QStringLiteral("ein anderes Programm hält sie");
            return Result::Held;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        // Pauses of 1, 2, 4, 8 and 16 ms, then 20 ms each. Each retry reopens the file, and the
        // previous descriptor closes at the end of its pass.
        pause = qMin(pause * 2, 20);
    }
}

void OutsideLock::unlock()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so no one locks a file that is going. A
    // share that refuses to remove an open file (SMB) removes it once it
    // is closed, as long as no one else holds it open by then.
    const QByteArray path = QFile::encodeName(m_path);
    // Only EBUSY leads to removal after the close; other unlink failures are ignored.
    const bool refused = m_remove && ::unlink(path.constData()) != 0 && errno == EBUSY;
    ::close(m_fd);
    m_fd = -1;
    if (refused)
        removeClosed(AT_FDCWD, path);
}

QString OutsideLock::failure() const
{
    return QStringLiteral("%1: %2").arg(m_path, m_reason);
}

bool OutsideLock::isHeld(const QString &path)
{
    OutsideRules rules;
    rules.followLinks = false;
    // A file that is missing or refused counts as not held.
    OutsideFile file(path, OutsideFile::Access::Read, rules);
    if (!file.isOpen())
        return false;
    int rc;
    do
        rc = ::flock(file.handle(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc != 0 && errno == EWOULDBLOCK; // the close lets go of a lock taken here
}

} // namespace tvl::shell
