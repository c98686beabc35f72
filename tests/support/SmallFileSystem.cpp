/*
 * Mounts a tmpfs of a given size over a fresh folder inside the process's own mount namespace. A
 * test can fill it, remount it read-only or writable, or swap it for an empty one. m_options keeps
 * the size, so mountAnew() mounts the same size again.
 */
#include "tests/support/SmallFileSystem.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/TestEnv.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tvl::test {

namespace {

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

SmallFileSystem::SmallFileSystem(qint64 bytes) : m_path(freshDir(QStringLiteral("smallfs")))
{
    // Without a namespace of its own nothing is mounted, and the reason is the one
    // ownMountNamespace() gave.
    m_reason = ownMountNamespace();
    if (!m_reason.isEmpty())
        return;
    // For bytes 1048576 this gives "size=1048576,mode=0755".
    m_options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    m_mounted = mountHere();
}

bool SmallFileSystem::mountHere()
{
    if (::mount("tvl-test", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                m_options.constData()) != 0) {
        m_reason = QStringLiteral("cannot mount a tmpfs (%1)").arg(systemReason());
        return false;
    }
    return true;
}

bool SmallFileSystem::mountAnew()
{
    if (!m_mounted)
        return false;
    // Detached only when a file on it is still open: its numbers are then
    // still taken when the new one is mounted.
    const QByteArray path = QFile::encodeName(m_path);
    if (::umount2(path.constData(), 0) != 0 && ::umount2(path.constData(), MNT_DETACH) != 0) {
        m_reason = QStringLiteral("cannot unmount the tmpfs (%1)").arg(systemReason());
        return false;
    }
    m_mounted = mountHere();
    return m_mounted;
}

SmallFileSystem::~SmallFileSystem()
{
    // A lazy detach, so a file still open on it does not make the unmount fail.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

qint64 SmallFileSystem::freeBytes() const
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(m_path).constData(), &fs) != 0)
        return -1;
    // Space available to unprivileged writers, in bytes; -1 when statvfs fails.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

bool SmallFileSystem::setReadOnly(bool readOnly)
{
    return m_mounted && ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr,
                                MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

bool SmallFileSystem::fill(qint64 leaveBytes)
{
    const int fd = ::open(QFile::encodeName(m_path + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, '\0');
    qint64 free = freeBytes();
    // Each write is cut to what is left above leaveBytes: with 5000 free and 3000 to leave, it
    // writes 2000 bytes, not 4096. A write that fails or writes nothing ends the loop.
    while (free > leaveBytes) {
        if (::write(fd, block.constData(), size_t(qMin<qint64>(block.size(), free - leaveBytes))) <= 0)
            break;
        free = freeBytes();
    }
    ::close(fd);
    // A failed freeBytes() gives -1, so the result is false even though -1 is below leaveBytes.
    return free >= 0 && free <= leaveBytes;
}

} // namespace tvl::test
