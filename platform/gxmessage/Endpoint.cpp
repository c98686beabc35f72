/*
 * Hands out numbered endpoint handles backed by lock files in a per-user runtime folder.
 * runtimeFolder builds and checks that folder and caches it per XDG_RUNTIME_DIR value.
 * Reservation::reserve tries candidate numbers, holds an open-file-description write lock on the
 * number's lock file and writes a kind tag into it. endpointKind reads that tag back, but only
 * while some descriptor holds the lock. The shared globals sit behind one mutex, and the handle
 * source is copied out before being called, so it runs unlocked.
 */
#include "platform/gxmessage/Endpoint.h"

#include "platform/shell/Shell.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::gxmessage {

namespace {

std::mutex g_mutex;
QByteArray g_folderFor; // the environment value the cached folder was made for
QString g_folder;
std::function<qint32()> g_handleSource;

// Makes sure the folder exists, is a real folder of ours and only we can enter it.
bool makeSafeFolder(const QByteArray &path)
{
    // EEXIST is accepted, so an existing folder goes on to the checks below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat, not stat: a symlink at the path fails the directory check instead of being followed,
    // and the owner must be the real uid.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Only the permission bits are compared; a folder of ours with wider access is narrowed rather
    // than refused.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

qint32 nextCandidate()
{
    std::function<qint32()> source;
    {
        std::lock_guard lock(g_mutex);
        source = g_handleSource;
    }
    // A source value below FirstHandle is ignored and a random number is drawn instead.
    if (source) {
        const qint32 h = source();
        if (h >= FirstHandle)
            return h;
    }
    // bounded excludes its upper end, so candidates run from 2 to 0x7fffffff.
    return qint32(QRandomGenerator::system()->bounded(quint32(FirstHandle), 0x80000000u));
}

QByteArray kindTag(EndpointKind kind)
{
    return kind == EndpointKind::MessageControl ? QByteArrayLiteral("msg\n") : QByteArrayLiteral("win\n");
}

QByteArray handleFile(qint32 handle, const char *suffix)
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty() || handle < FirstHandle)
        return {};
    return QFile::encodeName(folder) + '/' + QByteArray::number(handle) + suffix;
}

} // namespace

QString runtimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    std::lock_guard lock(g_mutex);
    // The cache is reused only while XDG_RUNTIME_DIR is unchanged. A failed attempt caches an
    // empty folder, so the next call tries again.
    if (!g_folder.isEmpty() && g_folderFor == runtime)
        return g_folder;
    QByteArray path;
    if (runtime.startsWith('/'))
        path = runtime + "/tavolier";
    else
        path = "/tmp/tavolier-" + QByteArray::number(::getuid());
    g_folderFor = runtime;
    g_folder = makeSafeFolder(path) ? QFile::decodeName(path) : QString();
    return g_folder;
}

void setHandleSource(std::function<qint32()> source)
{
    std::lock_guard lock(g_mutex);
    g_handleSource = std::move(source);
}

EndpointKind endpointKind(qint32 handle)
{
    const QByteArray path = detail::lockPath(handle);
    if (path.isEmpty())
        return EndpointKind::None;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return EndpointKind::None;
    EndpointKind kind = EndpointKind::None;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // The lock is probed through a fresh open file description, so a lock this same process's
    // reservation holds still shows up. l_type comes back F_UNLCK when nobody holds the file,
    // which leaves the kind None.
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        char tag[8] = {};
        // At most 7 bytes are read, enough for either tag; any other content matches neither tag
        // and stays None.
        const ssize_t n = ::pread(fd, tag, sizeof tag - 1, 0);
        if (n > 0) {
            const QByteArray text(tag, int(n));
            if (text == kindTag(EndpointKind::MessageControl))
                kind = EndpointKind::MessageControl;
            else if (text == kindTag(EndpointKind::MainWindow))
                kind = EndpointKind::MainWindow;
        }
    }
    ::close(fd);
    return kind;
}

bool IsWindow(qint32 handle)
{
    return endpointKind(handle) != EndpointKind::None;
}

namespace detail {

QByteArray socketPath(qint32 handle)
{
    return handleFile(handle, ".sock");
}
QByteArray lockPath(qint32 handle)
{
    return handleFile(handle, ".lock");
}

std::unique_ptr<Reservation> Reservation::reserve(EndpointKind kind)
{
    if (kind == EndpointKind::None)
        return nullptr;
    // Up to 64 candidates are tried. A number whose file cannot be opened, whose lock is taken, or
    // whose name no longer points at the locked file moves on to the next.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const qint32 handle = nextCandidate();
        const QByteArray path = lockPath(handle);
        if (path.isEmpty())
            return nullptr;
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            continue;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) { // a live endpoint holds this number
            ::close(fd);
            continue;
        }
        // The previous owner may have removed the file between our open and our
        // lock; then someone else can own a new file of that name. Only the lock
        // on the file the name points to counts.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) != 0 || ::stat(path.constData(), &named) != 0 ||
            !shell::isSameFile(held, named)) {
            ::close(fd);
            continue;
        }
        const QByteArray tag = kindTag(kind);
        // Truncating first drops whatever a previous owner left in the file before the new tag is
        // written.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, tag.constData(), size_t(tag.size()), 0) != tag.size()) {
            ::unlink(path.constData());
            ::close(fd);
            return nullptr;
        }
        // A socket left behind by a dead owner of this number goes now.
        ::unlink(socketPath(handle).constData());
        return std::unique_ptr<Reservation>(new Reservation(handle, kind, fd, path));
    }
    return nullptr;
}

Reservation::Reservation(qint32 handle, EndpointKind kind, int lockFd, QByteArray lockPath)
    : m_handle(handle), m_kind(kind), m_lockFd(lockFd), m_lockPath(std::move(lockPath))
{
}

Reservation::~Reservation()
{
    // Remove the files while the lock is still ours, so no newer owner's files go.
    const QByteArray socket = m_lockPath.left(m_lockPath.size() - 5) + ".sock";
    ::unlink(socket.constData());
    ::unlink(m_lockPath.constData());
    ::close(m_lockFd);
}

} // namespace detail

WindowEndpoint::WindowEndpoint() : m_reservation(detail::Reservation::reserve(EndpointKind::MainWindow)) {}

WindowEndpoint::~WindowEndpoint() = default;

qint32 WindowEndpoint::handle() const
{
    // 0 is the no-target value, which no reservation hands out.
    return m_reservation ? m_reservation->handle() : 0;
}

} // namespace tvl::gxmessage
