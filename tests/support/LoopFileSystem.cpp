/*
 * Makes an image with mke2fs, binds it to a free loop device and mounts that device at m_path,
 * inside the test's own mount namespace. attachLoopDevice hands out a bound descriptor, mountFrom
 * mounts it and takes it over as m_loop, and unmount releases it. Together, m_loop and m_unmounted
 * tell apart three states: mounted, unmounted by unmount(), and never mounted.
 * mountThroughAnotherDevice binds the next device before letting the current one go, so the free
 * device it gets is a different one.
 */
#include "tests/support/LoopFileSystem.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tvl::test {

namespace {

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QByteArray loopDeviceName(int loop)
{
    struct stat st {};
    if (::fstat(loop, &st) != 0)
        return {};
    // Takes the minor number of the device the descriptor is open on as the loop number: minor 3
    // gives /dev/loop3. Empty when fstat fails.
    return "/dev/loop" + QByteArray::number(::minor(st.st_rdev));
}

LoopFileSystem::LoopFileSystem(const QString &kind, qint64 bytes) : m_kind(kind)
{
    const QString folder = freshDir(QStringLiteral("loopfs"));
    m_image = folder + QStringLiteral("/disk.img");
    m_path = folder + QStringLiteral("/mounted");
    // Empty on success. It comes first so that the mount is made in this process's namespace only.
    m_reason = ownMountNamespace();
    if (!m_reason.isEmpty())
        return;
    const QString mke2fs = QStandardPaths::findExecutable(
        QStringLiteral("mke2fs"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (mke2fs.isEmpty()) {
        m_reason = QStringLiteral("no mke2fs to make a %1 file system with").arg(kind);
        return;
    }
    QFile image(m_image);
    // The empty file is extended to bytes, and mke2fs takes the file's size as the file system's
    // size.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(bytes)) {
        m_reason = QStringLiteral("cannot make the image %1").arg(m_image);
        return;
    }
    image.close();
    // 256-byte inodes keep birth times on every kind.
    QProcess make;
    // -F lets mke2fs work on a plain file; -t picks the kind.
    make.start(mke2fs, {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-t"), kind,
                        QStringLiteral("-I"), QStringLiteral("256"), m_image});
    if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
        m_reason = QStringLiteral("mke2fs cannot make a %1 file system: %2")
                       .arg(kind, QString::fromLocal8Bit(make.readAllStandardError()).trimmed());
        return;
    }
    if (!QDir().mkpath(m_path)) {
        m_reason = QStringLiteral("cannot make %1").arg(m_path);
        return;
    }
    const int loop = attach();
    // A device that was bound but could not be mounted is closed here; with auto-clear set, it is
    // then freed.
    if (loop >= 0 && !mountFrom(loop))
        ::close(loop);
}

LoopFileSystem::~LoopFileSystem()
{
    // A lazy detach, so a busy mount does not block the teardown; then the loop device is unbound
    // and its descriptor closed.
    if (m_loop >= 0) {
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        ::ioctl(m_loop, LOOP_CLR_FD, 0);
        ::close(m_loop);
    }
}

int attachLoopDevice(const QString &imageFile, QString &reason)
{
    // Up to 17 tries in all: attempts 0 to 15 may retry on EBUSY, and attempt 16 returns the
    // error.
    for (int attempt = 0;; ++attempt) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            reason = QStringLiteral("no loop devices here (/dev/loop-control: %1)").arg(systemReason());
            return -1;
        }
        // The free number is only a hint: nothing reserves it between this call and
        // LOOP_CONFIGURE.
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (number < 0) {
            reason = QStringLiteral("no free loop device (%1)").arg(systemReason());
            return -1;
        }
        const QByteArray device = "/dev/loop" + QByteArray::number(number);
        const int loop = ::open(device.constData(), O_RDWR | O_CLOEXEC);
        const int image = ::open(QFile::encodeName(imageFile).constData(), O_RDWR | O_CLOEXEC);
        if (loop < 0 || image < 0) {
            reason = QStringLiteral("cannot open %1 or the image (%2)")
                         .arg(QString::fromLatin1(device), systemReason());
            if (loop >= 0)
                ::close(loop);
            if (image >= 0)
                ::close(image);
            return -1;
        }
        // LOOP_CONFIGURE binds the file and sets the flags in a single call.
        loop_config config{};
        config.fd = unsigned(image);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR; // freed once unmounted, whatever becomes of the test
        const bool bound = ::ioctl(loop, LOOP_CONFIGURE, &config) == 0;
        // errno is saved because close(image) could overwrite it, and it is restored before
        // systemReason reads it. Once bound, the loop device keeps its own reference to the file,
        // so the image descriptor is closed either way.
        const int error = errno;
        ::close(image);
        // Another test process took the same free device in the meantime.
        if (!bound && error == EBUSY && attempt < 16) {
            ::close(loop);
            continue;
        }
        if (!bound) {
            errno = error;
            reason = QStringLiteral("cannot bind %1 to the image (%2)")
                         .arg(QString::fromLatin1(device), systemReason());
            ::close(loop);
            return -1;
        }
        // The caller owns this descriptor and must close it.
        return loop;
    }
}

int LoopFileSystem::attach()
{
    return attachLoopDevice(m_image, m_reason);
}

bool LoopFileSystem::mountFrom(int loop)
{
    // The flags forbid set-user-ID programs and device files on the mounted disk.
    if (::mount(loopDeviceName(loop).constData(), QFile::encodeName(m_path).constData(),
                QFile::encodeName(m_kind).constData(), MS_NOSUID | MS_NODEV, nullptr) != 0) {
        m_reason = QStringLiteral("cannot mount the %1 file system (%2)").arg(m_kind, systemReason());
        return false;
    }
    // On success the descriptor becomes m_loop, owned until unmount or the destructor. On failure
    // the caller keeps it.
    m_loop = loop;
    m_unmounted = false;
    return true;
}

bool LoopFileSystem::unmount()
{
    // Never mounted, or already unmounted: returns false with m_reason unchanged.
    if (m_loop < 0)
        return false;
    // Flag 0 means no lazy detach: a busy mount fails, and the device stays bound and mounted.
    if (::umount2(QFile::encodeName(m_path).constData(), 0) != 0) {
        m_reason = QStringLiteral("cannot unmount the %1 file system (%2)").arg(m_kind, systemReason());
        return false;
    }
    ::ioctl(m_loop, LOOP_CLR_FD, 0);
    ::close(m_loop);
    m_loop = -1;
    // Records the unmount so mountThroughAnotherDevice may mount the disk again.
    m_unmounted = true;
    return true;
}

bool LoopFileSystem::mountThroughAnotherDevice()
{
    // Never mounted, because the constructor failed: there is nothing to mount again.
    if (m_loop < 0 && !m_unmounted)
        return false;
    // The next device is bound while this one still is, so it is another.
    const int next = attach();
    if (next < 0)
        return false;
    // If the old mount cannot come down, the new device is closed and freed, and the disk stays on
    // the old device.
    if (m_loop >= 0 && !unmount()) {
        ::close(next);
        return false;
    }
    // When this mount fails, the old device has already been unbound, so the disk ends up
    // unmounted with m_unmounted still true.
    if (!mountFrom(next)) {
        ::close(next);
        return false;
    }
    return true;
}

} // namespace tvl::test
