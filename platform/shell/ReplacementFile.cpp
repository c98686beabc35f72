#include "platform/shell/ReplacementFile.h"

#include "platform/shell/Shell.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::shell {

namespace {

std::mutex seamMutex;
std::function<SeamAction(ReplacementFile::Step, const QString &)> replacementSeam;

SeamAction seamAt(ReplacementFile::Step step, const QString &target)
{
    std::lock_guard lock(seamMutex);
    return replacementSeam ? replacementSeam(step, target) : SeamAction::Go;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Bytes copied between two hints to the disk: large enough for few calls,
// small enough that the disk starts writing early.
constexpr qint64 kCopyChunk = 1 << 20;

// Asks the disk to start writing the range now, without waiting. Only a
// hint: the sync before the rename is what makes the copy durable, and it
// then has less left to wait for.
void startWriteback(int fd, qint64 offset, qint64 length)
{
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// Copies length bytes of in from offset to the current end of out: in the
// kernel where the file system can (a shared extent where it offers one),
// else through a buffer; each chunk goes on to the disk while the next one
// is copied.
bool copyRange(int in, qint64 offset, qint64 length, int out)
{
    qint64 at = ::lseek(out, 0, SEEK_CUR);
    if (at < 0)
        return false;
    loff_t from = offset;
    while (length > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, size_t(qMin(length, kCopyChunk)), 0);
        if (n > 0) {
            startWriteback(out, at, n);
            at += n;
            length -= n;
            continue;
        }
        if (n == 0) {
            errno = EIO; // the file ended early
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return false;
        break;
    }
    QByteArray buffer(qMin(length, kCopyChunk), Qt::Uninitialized);
    while (length > 0) {
        const qint64 n = readAt(in, buffer.data(), qMin<qint64>(length, buffer.size()), from);
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the file ended early
            return false;
        }
        if (!writeAll(out, buffer.constData(), n))
            return false;
        startWriteback(out, at, n);
        at += n;
        from += n;
        length -= n;
    }
    return true;
}

// Locks a new file for this program; false only when another one holds it.
bool lock(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno != EWOULDBLOCK;
    }
    return true;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void setReplacementSeam(std::function<SeamAction(ReplacementFile::Step step, const QString &target)> seam)
{
    std::lock_guard lock(seamMutex);
    replacementSeam = std::move(seam);
}

QByteArray ReplacementFile::newFileName(const QByteArray &name)
{
    const QByteArray plain = '.' + name + ".tavolier-new";
    if (plain.size() <= NAME_MAX)
        return plain;
    // A name near the limit: one of the same length for every such name of
    // the file, so a leftover is still found.
    return ".tavolier-" + QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex() + ".new";
}

ReplacementFile::~ReplacementFile()
{
    release(true);
}

bool ReplacementFile::fail(Error error, const QString &text)
{
    m_error = error;
    m_errorText = text;
    return false;
}

void ReplacementFile::release(bool removeNew)
{
    if (m_out >= 0) {
        if (removeNew)
            ::unlink(m_newNative.constData());
        ::close(m_out); // and its lock
        m_out = -1;
    }
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
}

bool ReplacementFile::pass(Step step)
{
    switch (seamAt(step, m_target)) {
    case SeamAction::Go:
        return true;
    case SeamAction::Kill:
        release(false);
        return fail(Killed, QStringLiteral("Stopped as by a kill: ") + m_target);
    case SeamAction::Fail:
        break;
    }
    if (step == Renamed)
        return true; // nothing follows the rename that could fail
    const Error error = step == Synced ? CannotReplace : CannotWrite;
    release(true);
    return fail(error, (error == CannotReplace ? QStringLiteral("Cannot replace ")
                                               : QStringLiteral("Cannot write the new file of ")) +
                           m_target);
}

bool ReplacementFile::open(const QString &path, bool keepTime)
{
    release(true);
    m_error = NoError;
    m_errorText.clear();
    m_keepTime = keepTime;

    char *real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return fail(NotFound, QStringLiteral("No file %1").arg(path));
    m_native = QByteArray(real);
    std::free(real);
    m_target = QFile::decodeName(m_native);

    m_in = ::open(m_native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_in < 0)
        return fail(errno == ENOENT ? NotFound : Refused,
                    QStringLiteral("Cannot read %1 (%2)").arg(m_target, systemText(errno)));
    struct stat st {};
    if (::fstat(m_in, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(Refused, QStringLiteral("Not a file: ") + m_target);
    // The owner's write bit decides, also for root, who could write anyway.
    if (!(st.st_mode & S_IWUSR) || ::faccessat(AT_FDCWD, m_native.constData(), W_OK, AT_EACCESS) != 0)
        return fail(Refused, QStringLiteral("The file is read-only: ") + m_target);
    if (st.st_nlink > 1)
        return fail(Refused, QStringLiteral("The file has %1 hard links; a new file in its place would part "
                                            "them, so it is left as it is: %2")
                                 .arg(st.st_nlink)
                                 .arg(m_target));
    m_size = st.st_size;
    m_modified = st.st_mtim;
    m_mode = st.st_mode & 07777;
    m_uid = st.st_uid;
    m_gid = st.st_gid;

    const qsizetype slash = m_native.lastIndexOf('/');
    m_newNative = m_native.left(slash + 1) + newFileName(m_native.mid(slash + 1));

    // A leftover of a killed replacement goes, unless a live program holds
    // its lock: then this file is being written and is left to that program.
    // Where the file system offers no locks the file counts as a leftover:
    // a writer that lost its new file only fails, its file stays whole.
    const int old = ::open(m_newNative.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (old >= 0) {
        const bool busy = !lock(old);
        struct stat at {
        }, named{};
        // Still the file of that name once locked: a writer that finished
        // in between has renamed it away.
        if (!busy && ::fstat(old, &at) == 0 && S_ISREG(at.st_mode) &&
            ::lstat(m_newNative.constData(), &named) == 0 && sameFile(at, named))
            ::unlink(m_newNative.constData());
        ::close(old);
        if (busy)
            return fail(Refused, QStringLiteral("Another program is writing the file: ") + m_target);
    }
    m_out = ::open(m_newNative.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_out < 0)
        return fail(CannotWrite,
                    QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(errno)));
    if (!lock(m_out)) {
        // Taken for a leftover by another program in this instant: its file now.
        ::close(m_out);
        m_out = -1;
        return fail(Refused, QStringLiteral("Another program is writing the file: ") + m_target);
    }
    return pass(Created);
}

bool ReplacementFile::copy(qint64 offset, qint64 length)
{
    if (m_out < 0)
        return false;
    if (length > 0 && !copyRange(m_in, offset, length, m_out))
        return fail(CannotWrite,
                    QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(errno)));
    return true;
}

bool ReplacementFile::write(const char *data, qint64 size)
{
    if (m_out < 0)
        return false;
    if (!writeAll(m_out, data, size))
        return fail(CannotWrite,
                    QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(errno)));
    return true;
}

QByteArray ReplacementFile::read(qint64 offset, qint64 length) const
{
    QByteArray bytes(qMax<qint64>(length, 0), Qt::Uninitialized);
    const qint64 got = m_in >= 0 ? readAt(m_in, bytes.data(), bytes.size(), offset) : -1;
    bytes.truncate(qMax<qint64>(got, 0));
    return bytes;
}

bool ReplacementFile::commit()
{
    if (m_out < 0)
        return false;
    if (!pass(Copied))
        return false;
    // The owner where this program may give it; the permissions after it,
    // since a change of owner may clear some of them.
    [[maybe_unused]] const bool owned = ::fchown(m_out, m_uid, m_gid) == 0;
    const timespec times[2] = {{0, UTIME_OMIT}, m_modified};
    if (::fchmod(m_out, m_mode) != 0 || (m_keepTime && ::futimens(m_out, times) != 0)) {
        const int why = errno;
        release(true);
        return fail(CannotWrite,
                    QStringLiteral("Cannot give the new file of %1 its permissions and time (%2)")
                        .arg(m_target, systemText(why)));
    }
    if (!pass(Timed))
        return false;
    if (::fsync(m_out) != 0) {
        const int why = errno;
        release(true);
        return fail(CannotWrite,
                    QStringLiteral("Cannot write the new file of %1 (%2)").arg(m_target, systemText(why)));
    }
    if (!pass(Synced))
        return false;
    if (::rename(m_newNative.constData(), m_native.constData()) != 0) {
        const int why = errno;
        release(true);
        return fail(CannotReplace, QStringLiteral("Cannot replace %1 (%2)").arg(m_target, systemText(why)));
    }
    if (!pass(Renamed))
        return false;
    release(false);
    return true;
}

} // namespace tvl::shell
