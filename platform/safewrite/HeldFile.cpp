#include "platform/safewrite/HeldFile.h"

#include "platform/safewrite/FileLook.h"
#include "platform/safewrite/JournalRecord.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/PendingChanges.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvl::safewrite {

using fileid::Ability;
using fileid::FileVersion;
using shell::isReadOnly;
using shell::isSameFile;
using shell::readAt;
using shell::systemText;

namespace {

// The real path of the open file fd; empty when it cannot be told.
QByteArray realPathOf(int fd)
{
    char real[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), real, sizeof real);
    return n > 0 && n < ssize_t(sizeof real) && real[0] == '/' ? QByteArray(real, n) : QByteArray();
}

// The real path of what the name path leads to; empty when there is nothing.
// (Opened once, and asked where it is, rather than followed a name at a time.)
QByteArray realPathOfName(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_PATH | O_CLOEXEC);
    QByteArray real = fd >= 0 ? realPathOf(fd) : QByteArray();
    if (fd >= 0)
        ::close(fd);
    if (real.isEmpty() && fd >= 0) {
        if (char *resolved = ::realpath(path.constData(), nullptr)) {
            real = QByteArray(resolved);
            std::free(resolved);
        }
    }
    return real;
}

// The real path of a file that is not there (yet): of its folder, which
// must be there, and its name, which must not be a link that leads nowhere.
// nothing: not even a link stands at the name.
QByteArray realPathToMake(const QByteArray &given, bool nothing)
{
    struct stat st {};
    if (!nothing && !(errno == ENOENT && ::lstat(given.constData(), &st) != 0))
        return {};
    const qsizetype slash = given.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : given.left(slash);
    QByteArray real = realPathOfName(folder);
    if (real.isEmpty())
        return {};
    if (!real.endsWith('/'))
        real += '/';
    return real + given.mid(slash + 1);
}

} // namespace

HeldFile::~HeldFile()
{
    close();
    if (m_dir >= 0)
        ::close(m_dir);
}

bool HeldFile::open(const QString &path, const Taking &taking)
{
    const QByteArray given = QFile::encodeName(path);
    // Most files open at once, links followed; the open file knows its real path.
    int fd = ::open(given.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    const int openError = fd < 0 ? errno : 0;
    if (fd >= 0) {
        m_native = realPathOf(fd);
        if (m_native.isEmpty()) {
            ::close(fd);
            fd = -1;
        }
    }
    if (m_native.isEmpty()) {
        // Nothing at all at the name (not even a link): it has no real path
        // to look for, only its folder has.
        struct stat st {};
        const bool nothing = openError == ENOENT && ::lstat(given.constData(), &st) != 0 && errno == ENOENT;
        if (char *real = nothing ? nullptr : ::realpath(given.constData(), nullptr)) {
            m_native = QByteArray(real);
            std::free(real);
        } else {
            m_native = taking.create ? realPathToMake(given, nothing) : QByteArray();
            if (m_native.isEmpty())
                return fail(ChangeStatus::NotFound, QStringLiteral("No file %1").arg(path));
        }
    }
    m_target = QFile::decodeName(m_native);
    // Everything that follows names the file by its real path.
    m_dir = AT_FDCWD;
    m_name = m_native;
    return lock(taking, fd);
}

bool HeldFile::openAt(int folder, const QString &name, const Taking &taking)
{
    m_name = QFile::encodeName(name);
    m_dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    QByteArray folderPath = m_dir >= 0 ? realPathOf(m_dir) : QByteArray();
    m_native = folderPath + (folderPath.endsWith('/') ? "" : "/") + m_name;
    m_target = QFile::decodeName(m_native);
    if (m_dir < 0 || folderPath.isEmpty())
        return fail(ChangeStatus::Refused,
                    QStringLiteral("Cannot write %1: its folder is not open").arg(m_target));
    if (m_name.isEmpty() || m_name.contains('/') || m_name == "." || m_name == "..")
        return fail(ChangeStatus::Refused, QStringLiteral("Not a file name: %1").arg(name));
    if (!fileid::identify(m_dir, m_folderId))
        return fail(ChangeStatus::Refused,
                    QStringLiteral("Cannot open the folder of %1 (%2)").arg(m_target, systemText(errno)));
    return lock(taking, -1);
}

bool HeldFile::openLocked(int opened, bool create, bool &done)
{
    done = false;
    m_fd = opened >= 0
               ? opened
               : ::openat(m_dir, m_name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (m_fd >= 0)
        return true;
    const int error = errno;
    if (error == ENOENT && create)
        return done = true; // made new when committed
    if (error == ELOOP && m_folderId.known())
        return fail(ChangeStatus::Refused, QStringLiteral("A link stands at the name of %1").arg(m_target));
    if (error == ENOENT || error == ELOOP)
        return fail(ChangeStatus::NotFound, QStringLiteral("No file ") + m_target);
    struct stat any {};
    if (::fstatat(m_dir, m_name.constData(), &any, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(any.st_mode))
        return fail(ChangeStatus::Refused, QStringLiteral("Not a file: ") + m_target);
    if (error == EACCES || error == EROFS || error == EPERM)
        return fail(ChangeStatus::Refused, QStringLiteral("The file is read-only: ") + m_target);
    return fail(ChangeStatus::Refused,
                QStringLiteral("Cannot open %1 (%2)").arg(m_target, systemText(error)));
}

bool HeldFile::lock(const Taking &taking, int opened)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(taking.waitMs);
    bool waited = false;
    const auto waitOnce = [&] {
        return waited || (waited = true, !taking.beforeWaiting || taking.beforeWaiting());
    };
    struct stat named {};
    for (;;) {
        bool made = false;
        if (!openLocked(opened, taking.create, made))
            return false;
        if (made)
            return true;
        opened = -1;
        // One look tells the kind of file, its mode and its identity.
        struct statx seen {};
        if (::statx(m_fd, "", AT_EMPTY_PATH,
                    STATX_TYPE | STATX_MODE | STATX_UID | fileid::identityFields() | fileid::mountIdFields(),
                    &seen) != 0)
            return fail(ChangeStatus::Refused,
                        QStringLiteral("Cannot open %1 (%2)").arg(m_target, systemText(errno)));
        if (!S_ISREG(seen.stx_mode))
            return fail(ChangeStatus::Refused, QStringLiteral("Not a file: ") + m_target);
        struct stat st {};
        st.st_mode = seen.stx_mode;
        st.st_uid = seen.stx_uid;
        if (isReadOnly(st))
            return fail(ChangeStatus::Refused, QStringLiteral("The file is read-only: ") + m_target);
        fileid::identifySeen(m_fd, seen, m_id);
        m_mount = fileid::mountKeyOf(seen);
        // Asked only where the file system has no identity of its own: the
        // drivers that misplace writes are among those.
        m_freshRuns = !fileid::identityTells(m_id) && mountLacks(Ability::PlacedWrites);
        m_renameStamps = !fileid::identityTells(m_id) && mountLacks(Ability::RenameKeepsTimes);
        // A change of this file waiting in a batch of this program ends first.
        if (!settlePending(m_id, waitOnce) || !waitForLock(deadline, taking, waited))
            return false;
        // Still the file of that name: a writer before this one may have
        // put a new file in its place. (This look is taken with the lock
        // held: it is the file as this writer locked it.)
        if (::fstatat(m_dir, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            quint64(named.st_dev) == m_id.device && quint64(named.st_ino) == m_id.inode)
            break;
        ::close(m_fd);
        m_fd = -1;
        if (std::chrono::steady_clock::now() > deadline)
            return fail(ChangeStatus::Busy,
                        QStringLiteral("Another program is writing the file: ") + m_target);
    }
    bool recovered = false;
    if (!recover(recovered))
        return false;
    // Where recovery changed the file, it is looked at again.
    if (recovered && ::fstat(m_fd, &named) != 0)
        return fail(ChangeStatus::CannotWrite,
                    QStringLiteral("Cannot read %1 (%2)").arg(m_target, systemText(errno)));
    m_read = seenAs(named);
    m_size = named.st_size;
    m_modified = named.st_mtim;
    m_mode = named.st_mode & 07777;
    m_uid = named.st_uid;
    m_gid = named.st_gid;
    m_links = unsigned(named.st_nlink);
    // Where times follow a write late, a write made before this look (by
    // another program that still holds the file, or one whose close has
    // not reached the server yet) moves them later: only the bytes tell
    // that nothing was written since.
    quint32 sum = 0;
    if (!fileid::identityTells(m_id) && mountLacks(Ability::PromptTimes) && checksumOf(m_fd, 0, m_size, sum))
        m_readSum = sum;
    return true;
}

bool HeldFile::waitForLock(std::chrono::steady_clock::time_point deadline, const Taking &taking, bool &waited)
{
    int wait = 1;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return fail(ChangeStatus::Refused,
                        QStringLiteral("Cannot lock %1 (%2)").arg(m_target, systemText(errno)));
        if (!waited) {
            waited = true;
            if (taking.beforeWaiting && !taking.beforeWaiting())
                return false;
        }
        // No lock of this program is held while it waits: the files its
        // batches hold are made durable and let go first, so two programs
        // that take the same files in opposite orders never wait for each
        // other.
        settleAllPending();
        if (std::chrono::steady_clock::now() > deadline)
            return fail(ChangeStatus::Busy,
                        QStringLiteral("Another program is writing the file: ") + m_target);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        wait = qMin(wait * 2, 20);
    }
    return true;
}

bool HeldFile::recover(bool &found)
{
    QString why;
    if (!recoverFile({m_fd, m_id, m_freshRuns}, &why, found))
        return fail(ChangeStatus::CannotWrite, why);
    return true;
}

bool HeldFile::mountLacks(Ability ability) const
{
    return m_mount ? fileid::mountLacksOn(m_fd, *m_mount, ability) : fileid::mountLacks(m_fd, {}, ability);
}

void HeldFile::noteMountLacks(Ability ability) const
{
    if (m_mount)
        fileid::noteMountLacksOn(*m_mount, ability);
    else
        fileid::noteMountLacks(m_fd, {}, ability);
}

QByteArray HeldFile::read(qint64 offset, qint64 length) const
{
    QByteArray bytes(qMax<qint64>(length, 0), Qt::Uninitialized);
    const qint64 got = m_fd >= 0 ? readAt(m_fd, bytes.data(), bytes.size(), offset) : -1;
    bytes.truncate(qMax<qint64>(got, 0));
    return bytes;
}

QByteArray HeldFile::folder() const
{
    const qsizetype slash = m_native.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : m_native.left(slash);
}

bool HeldFile::shows(const FileVersion &expected) const
{
    FileVersion now;
    return lookAt(m_fd, now) && now == expected;
}

bool HeldFile::showsAsRead(const FileVersion &expected) const
{
    FileVersion now;
    return lookAt(m_fd, now) && (now == expected || holdsAsRead(now));
}

bool HeldFile::stillAsRead() const
{
    struct stat held {
    }, named{};
    if (::fstat(m_fd, &held) != 0)
        return false;
    const FileVersion now = seenAs(held);
    return (now == m_read || holdsAsRead(now)) &&
           ::fstatat(m_dir, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(held, named);
}

bool HeldFile::holdsAsRead(int fd, const FileVersion &now) const
{
    quint32 sum = 0;
    return m_readSum && now.size == m_size && checksumOf(fd, 0, m_size, sum) && sum == *m_readSum;
}

bool HeldFile::nameHoldsAsRead() const
{
    const int fd =
        ::openat(m_dir, m_name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FileVersion now;
    const bool same = lookAt(fd, now) && (now == m_read || holdsAsRead(fd, now));
    ::close(fd);
    return same;
}

bool HeldFile::look(FileVersion &seen) const
{
    return lookAt(m_fd, seen);
}

void HeldFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int HeldFile::take()
{
    return std::exchange(m_fd, -1);
}

} // namespace tvl::safewrite
