/*
 * Makes and mounts an NTFS or FAT stick: the constructor enters the test's own mount namespace,
 * makes an image file with mkntfs or mkfs.vfat (makeImage) and mounts it through ntfs-3g or
 * fusefat (mountImage). Each step sets m_reason and stops at the first failure. Unmounting and
 * mounting again share m_mounted, m_path and m_image. mountThroughAnotherDevice puts tmpfs mounts
 * in between to hold device numbers, and these stay until the destructor detaches them along with
 * the disk.
 */
#include "tests/support/FuseImageDisk.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace tvl::test {

namespace {

// The statfs f_type that isFuseMount compares against, to tell a FUSE mount from the plain folder
// beneath it.
constexpr long kFuseMagic = 0x65735546;

QString systemReason()
{
    // Reads the current errno, so it must be called before anything else can change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString program(const QString &name)
{
    // Looks only in these four folders, not in PATH; empty when none of them has the program.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// Runs a program to its end; empty when it ended well, else what it said.
QString runToEnd(const QString &path, const QStringList &arguments)
{
    QProcess process;
    // Merged channels let readAll return the error output too, which becomes the reason.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path, arguments);
    // A program still running after 60 seconds is killed and waited for, so no process outlives
    // the call.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("%1 did not end").arg(path);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(process.readAll()).trimmed());
    return QString();
}

bool isFuseMount(const QString &path)
{
    struct statfs fs {};
    // A driver can exit with 0 without mounting anything; before the mount, the folder reports its
    // parent's file system type, not FUSE's.
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && fs.f_type == kFuseMagic;
}

quint64 deviceOf(const QString &path)
{
    struct stat st {};
    // 0 when stat fails, which mountThroughAnotherDevice reads as having no earlier number.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_dev) : 0;
}

} // namespace

FuseImageDisk::FuseImageDisk(Kind kind, qint64 bytes) : m_kind(kind), m_bytes(bytes)
{
    m_folder = freshDir(QStringLiteral("fusedisk"));
    m_path = m_folder + QStringLiteral("/mounted");
    // Empty on success. It comes first so that the mounts below are made in this process's
    // namespace only.
    m_reason = ownMountNamespace();
    if (!m_reason.isEmpty())
        return;
    if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
        m_reason = QStringLiteral("no /dev/fuse here");
        return;
    }
    if (!QDir().mkpath(m_path)) {
        m_reason = QStringLiteral("cannot make %1").arg(m_path);
        return;
    }
    m_image = m_folder + QStringLiteral("/disk0.img");
    if (makeImage(m_image))
        mountImage(m_image);
}

FuseImageDisk::~FuseImageDisk()
{
    // MNT_DETACH detaches at once even while files are still open; the kernel finishes once
    // nothing uses the mount.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    for (const QString &holder : std::as_const(m_holders))
        ::umount2(QFile::encodeName(holder).constData(), MNT_DETACH);
}

bool FuseImageDisk::makeImage(const QString &image)
{
    QFile file(image);
    // The empty file is extended to m_bytes, and mkfs makes its file system across that whole
    // size.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(m_bytes)) {
        m_reason = QStringLiteral("cannot make the image %1").arg(image);
        return false;
    }
    file.close();
    const QString maker =
        program(m_kind == Kind::Ntfs ? QStringLiteral("mkntfs") : QStringLiteral("mkfs.vfat"));
    if (maker.isEmpty()) {
        m_reason = QStringLiteral("no %1 to make the file system with")
                       .arg(m_kind == Kind::Ntfs ? QStringLiteral("mkntfs") : QStringLiteral("mkfs.vfat"));
        return false;
    }
    // mkntfs gets -F so it works on a plain file rather than a device, -q to keep quiet and -f for
    // a fast format.
    const QStringList arguments =
        m_kind == Kind::Ntfs
            ? QStringList{QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-f"), image}
            : QStringList{image};
    m_reason = runToEnd(maker, arguments);
    return m_reason.isEmpty();
}

bool FuseImageDisk::mountImage(const QString &image)
{
    // name() also gives the driver's program name, ntfs-3g or fusefat.
    const QString driver = program(QString::fromLatin1(name(m_kind)));
    if (driver.isEmpty()) {
        m_reason = QStringLiteral("no %1 to mount the file system with").arg(QLatin1String(name(m_kind)));
        return false;
    }
    // Both drivers go to the background once the mount stands.
    const QStringList arguments =
        m_kind == Kind::Ntfs ? QStringList{image, m_path}
                             : QStringList{QStringLiteral("-o"), QStringLiteral("rw+"), image, m_path};
    m_reason = runToEnd(driver, arguments);
    if (!m_reason.isEmpty())
        return false;
    if (!isFuseMount(m_path)) {
        m_reason = QStringLiteral("%1 mounted nothing at %2").arg(QLatin1String(name(m_kind)), m_path);
        return false;
    }
    m_mounted = true;
    return true;
}

bool FuseImageDisk::unmount()
{
    if (!m_mounted)
        return false;
    // Flag 0 means no lazy detach: with a file open this fails with EBUSY, and m_mounted stays
    // true.
    if (::umount2(QFile::encodeName(m_path).constData(), 0) != 0) {
        m_reason = QStringLiteral("cannot unmount %1 (%2)").arg(m_path, systemReason());
        return false;
    }
    m_mounted = false;
    return true;
}

bool FuseImageDisk::holdDeviceNumber()
{
    // Named by count (holder0, holder1, ...) so each hold gets its own folder.
    const QString holder = m_folder + QStringLiteral("/holder%1").arg(m_holders.size());
    if (!QDir().mkpath(holder) || ::mount("tmpfs", QFile::encodeName(holder).constData(), "tmpfs",
                                          MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        m_reason = QStringLiteral("cannot mount a tmpfs at %1 (%2)").arg(holder, systemReason());
        return false;
    }
    m_holders << holder;
    return true;
}

bool FuseImageDisk::mountThroughAnotherDevice()
{
    // 0 when not mounted, so the first mount that stands then counts as success.
    const quint64 before = m_mounted ? deviceOf(m_path) : 0;
    // Other programs take and free device numbers meanwhile, and a driver
    // lets its number go only once it has ended: where the disk still came
    // back under its number, it goes round again, another number held.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // On later rounds this takes down the remount that came back under the old number.
        if (m_mounted && !unmount())
            return false;
        if (!holdDeviceNumber() || !mountImage(m_image))
            return false;
        // For example, mounted as 0:50: the first round's tmpfs may take 0:49, and the disk gets
        // 0:50 back; on the second round, 0:50 goes to the new tmpfs, so the disk comes up under
        // another number.
        if (before == 0 || deviceOf(m_path) != before)
            return true;
    }
    // After eight rounds the holds made so far all stay mounted until the destructor.
    m_reason = QStringLiteral("mounted again under the same device number");
    return false;
}

bool FuseImageDisk::swapForAnother()
{
    if (m_mounted && !unmount())
        return false;
    // ++m_images names disk1.img, disk2.img and so on. m_image keeps disk0.img, so
    // mountThroughAnotherDevice later mounts the first stick again, not this one.
    const QString other = m_folder + QStringLiteral("/disk%1.img").arg(++m_images);
    return makeImage(other) && mountImage(other);
}

} // namespace tvl::test
