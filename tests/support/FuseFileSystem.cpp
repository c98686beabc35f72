#include "tests/support/FuseFileSystem.h"

#include "tests/support/LoopFileSystem.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::test {

namespace {

constexpr qint64 kImageBytes = 48 * 1024 * 1024;

QString program(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// The driver (first) and the program that makes the file system in an image (none for bindfs).
QStringList programsOf(FuseFileSystem::Kind kind)
{
    switch (kind) {
    case FuseFileSystem::Kind::Bindfs:
        return {QStringLiteral("bindfs")};
    case FuseFileSystem::Kind::Fat:
        return {QStringLiteral("fusefat"), QStringLiteral("mkfs.vfat")};
    case FuseFileSystem::Kind::Exfat:
        return {QStringLiteral("mount.exfat-fuse"), QStringLiteral("mkfs.exfat")};
    case FuseFileSystem::Kind::Ntfs:
        return {QStringLiteral("ntfs-3g"), QStringLiteral("mkntfs")};
    }
    return {};
}

quint64 deviceOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_dev) : 0;
}

} // namespace

const char *FuseFileSystem::nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Bindfs:
        return "bindfs";
    case Kind::Fat:
        return "fusefat";
    case Kind::Exfat:
        return "exfat-fuse";
    case Kind::Ntfs:
        return "ntfs-3g";
    }
    return "";
}

FuseFileSystem::FuseFileSystem(Kind kind) : m_kind(kind)
{
    const QString folder = freshDir(QStringLiteral("fusefs"));
    m_path = folder + QStringLiteral("/mounted");
    m_reason = ownMountNamespace();
    if (!m_reason.isEmpty())
        return;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_reason = QStringLiteral("no /dev/fuse to mount %1 with").arg(QLatin1String(nameOf(kind)));
        return;
    }
    for (const QString &name : programsOf(kind))
        if (program(name).isEmpty()) {
            m_reason = QStringLiteral("no %1 here (its Debian package is not installed)").arg(name);
            return;
        }
    if (!QDir().mkpath(m_path)) {
        m_reason = QStringLiteral("cannot make %1").arg(m_path);
        return;
    }
    if (kind == Kind::Bindfs) {
        m_source = folder + QStringLiteral("/source");
        if (!QDir().mkpath(m_source)) {
            m_reason = QStringLiteral("cannot make %1").arg(m_source);
            return;
        }
    } else {
        m_source = folder + QStringLiteral("/disk.img");
        QFile image(m_source);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(kImageBytes)) {
            m_reason = QStringLiteral("cannot make the image %1").arg(m_source);
            return;
        }
        image.close();
        QStringList arguments;
        if (kind == Kind::Fat)
            arguments = {QStringLiteral("-F"), QStringLiteral("32"), m_source};
        else if (kind == Kind::Exfat)
            arguments = {m_source};
        else
            arguments = {QStringLiteral("-F"), QStringLiteral("-f"), QStringLiteral("-q"), m_source};
        QProcess make;
        make.start(program(programsOf(kind).at(1)), arguments);
        if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit ||
            make.exitCode() != 0) {
            m_reason = QStringLiteral("%1 cannot make the file system: %2")
                           .arg(programsOf(kind).at(1),
                                QString::fromLocal8Bit(make.readAllStandardError()).trimmed());
            return;
        }
    }
    mountHere();
}

FuseFileSystem::~FuseFileSystem()
{
    unmountHere();
    for (const QString &held : std::as_const(m_held))
        ::umount2(QFile::encodeName(held).constData(), MNT_DETACH);
}

bool FuseFileSystem::mountHere()
{
    QString source = m_source;
    if (m_kind == Kind::Exfat) {
        // exfat-fuse takes a block device only.
        m_loop = attachLoopDevice(m_source, m_reason);
        if (m_loop < 0)
            return false;
        source = QString::fromLatin1(loopDeviceName(m_loop));
    }
    QStringList arguments;
    switch (m_kind) {
    case Kind::Bindfs:
        arguments = {QStringLiteral("-f"), source, m_path};
        break;
    // FAT keeps times in steps of 2 s, exFAT in whole seconds: the kernel
    // would show the time a test sets (finer than that) until its cache of
    // the file's attributes runs out, and the disk's own time after. Not
    // cached, every look shows what the disk keeps.
    case Kind::Fat:
        arguments = {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("rw+,attr_timeout=0"), source,
                     m_path};
        break;
    case Kind::Exfat:
        // Its only way to stay in the foreground; what it prints goes nowhere.
        arguments = {QStringLiteral("-d"), QStringLiteral("-o"), QStringLiteral("attr_timeout=0"), source,
                     m_path};
        break;
    case Kind::Ntfs:
        arguments = {QStringLiteral("-o"), QStringLiteral("no_detach"), source, m_path};
        break;
    }
    const quint64 below = deviceOf(m_path);
    m_driver = std::make_unique<QProcess>();
    m_driver->setStandardOutputFile(QProcess::nullDevice());
    m_driver->setStandardErrorFile(QProcess::nullDevice());
    // The driver ends with the test, whatever becomes of it.
    m_driver->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_driver->start(program(programsOf(m_kind).at(0)), arguments);
    if (!m_driver->waitForStarted(30000)) {
        m_reason = QStringLiteral("cannot start %1").arg(QLatin1String(nameOf(m_kind)));
        m_driver.reset();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (deviceOf(m_path) == below) {
        if (deadline.hasExpired() || m_driver->state() == QProcess::NotRunning) {
            m_reason = QStringLiteral("%1 did not mount the disk").arg(QLatin1String(nameOf(m_kind)));
            unmountHere();
            return false;
        }
        QThread::msleep(10);
    }
    m_mounted = true;
    return true;
}

void FuseFileSystem::unmountHere()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), 0);
    m_mounted = false;
    if (m_driver) {
        // Unmounted, the driver ends on its own.
        if (!m_driver->waitForFinished(30000)) {
            m_driver->terminate();
            m_driver->waitForFinished(30000);
        }
        m_driver.reset();
    }
    if (m_loop >= 0)
        ::close(m_loop);
    m_loop = -1;
}

bool FuseFileSystem::mountThroughAnotherDevice()
{
    const quint64 before = deviceOf(m_path);
    // The device number let go is held while the disk comes back, so it
    // gets another: exfat-fuse's loop device by this descriptor, a FUSE
    // mount's number by a small mount of its own (kept till the end, so
    // the next time the numbers of earlier rounds are not free either).
    // Other programs take and free numbers meanwhile: where the disk still
    // came back under its number, it goes round again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int held = m_loop >= 0 ? ::dup(m_loop) : -1;
        unmountHere();
        if (held < 0) {
            const QByteArray spare =
                QFile::encodeName(m_path + QStringLiteral(".held-%1").arg(m_held.size()));
            if (QDir().mkpath(QFile::decodeName(spare)) &&
                ::mount("held", spare.constData(), "tmpfs", 0, "size=4k") == 0)
                m_held << QFile::decodeName(spare);
        }
        const bool done = mountHere();
        if (held >= 0)
            ::close(held);
        if (!done)
            return false;
        if (deviceOf(m_path) != before)
            return true;
    }
    m_reason = QStringLiteral("%1 came back under the same device").arg(QLatin1String(nameOf(m_kind)));
    return false;
}

} // namespace tvl::test
