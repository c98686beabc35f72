#include "tests/support/FuseFileSystem.h"

#include "tests/support/LoopFileSystem.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/ShareServer.h"
#include "tests/support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tvl::test {

namespace {

constexpr qint64 kImageBytes = 48 * 1024 * 1024;

QString program(const QString &name)
{
#ifdef TVL_LATE_ERROR_FS
    if (name == QLatin1String("late_error_fs"))
        return QStringLiteral(TVL_LATE_ERROR_FS);
#endif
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
    case FuseFileSystem::Kind::Sshfs:
        return {QStringLiteral("sshfs")};
    case FuseFileSystem::Kind::Smb:
        return {QStringLiteral("smbnetfs")};
    case FuseFileSystem::Kind::LateErrors:
        return {QStringLiteral("late_error_fs")};
    }
    return {};
}

bool isImage(FuseFileSystem::Kind kind)
{
    return kind == FuseFileSystem::Kind::Fat || kind == FuseFileSystem::Kind::Exfat ||
           kind == FuseFileSystem::Kind::Ntfs;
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
    case Kind::Sshfs:
        return "sshfs";
    case Kind::Smb:
        return "smbnetfs";
    case Kind::LateErrors:
        return "late_error_fs";
    }
    return "";
}

FuseFileSystem::FuseFileSystem(Kind kind) : m_kind(kind)
{
    const QString folder = freshDir(QStringLiteral("fusefs"));
    m_mountPoint = folder + QStringLiteral("/mounted");
    m_path = m_mountPoint;
    m_reason = ownMountNamespace();
    if (!m_reason.isEmpty())
        return;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_reason = QStringLiteral("no /dev/fuse to mount %1 with").arg(QLatin1String(nameOf(kind)));
        return;
    }
    for (const QString &name : programsOf(kind))
        if (program(name).isEmpty()) {
            m_reason = kind == Kind::LateErrors
                           ? QStringLiteral("no %1 built (libfuse3-dev is not installed)").arg(name)
                           : QStringLiteral("no %1 here (its Debian package is not installed)").arg(name);
            return;
        }
    m_switch = folder + QStringLiteral("/fail-closes");
    if (!QDir().mkpath(m_mountPoint)) {
        m_reason = QStringLiteral("cannot make %1").arg(m_mountPoint);
        return;
    }
    if (!isImage(kind)) {
        m_source = folder + QStringLiteral("/source");
        if (!QDir().mkpath(m_source)) {
            m_reason = QStringLiteral("cannot make %1").arg(m_source);
            return;
        }
        if (kind == Kind::Sshfs || kind == Kind::Smb) {
            m_server = std::make_unique<ShareServer>(
                kind == Kind::Sshfs ? ShareServer::Kind::Ssh : ShareServer::Kind::Smb, m_source);
            if (!m_server->running()) {
                m_reason = m_server->reason();
                return;
            }
            if (kind == Kind::Smb)
                m_path = m_mountPoint + QStringLiteral("/127.0.0.1:%1/").arg(m_server->port()) +
                         ShareServer::shareName();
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
        // exfat-fuse takes a block device only: the one kept from before,
        // or a new one.
        if (m_loop < 0)
            m_loop = attachLoopDevice(m_source, m_reason);
        if (m_loop < 0)
            return false;
        source = QString::fromLatin1(loopDeviceName(m_loop));
    }
    QStringList arguments;
    switch (m_kind) {
    case Kind::Bindfs:
        arguments = {QStringLiteral("-f"), source, m_mountPoint};
        break;
    // FAT keeps times in steps of 2 s, exFAT in whole seconds: the kernel
    // would show the time a test sets (finer than that) until its cache of
    // the file's attributes runs out, and the disk's own time after. Not
    // cached, every look shows what the disk keeps.
    case Kind::Fat:
        arguments = {QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("rw+,attr_timeout=0"), source,
                     m_mountPoint};
        break;
    case Kind::Exfat:
        // Its only way to stay in the foreground; what it prints goes nowhere.
        arguments = {QStringLiteral("-d"), QStringLiteral("-o"), QStringLiteral("attr_timeout=0"), source,
                     m_mountPoint};
        break;
    case Kind::Ntfs:
        arguments = {QStringLiteral("-o"), QStringLiteral("no_detach"), source, m_mountPoint};
        break;
    // The share's server knows only the key made for it; its host key is new.
    case Kind::Sshfs:
        arguments = {QStringLiteral("-f"), QStringLiteral("-o"),
                     QStringLiteral("IdentityFile=%1,Port=%2,BatchMode=yes,StrictHostKeyChecking=no,"
                                    "UserKnownHostsFile=/dev/null,LogLevel=ERROR")
                         .arg(m_server->keyFile())
                         .arg(m_server->port()),
                     QStringLiteral("%1@127.0.0.1:%2").arg(ShareServer::user(), source), m_mountPoint};
        break;
    // It reads its settings and the client's from $HOME/.smb.
    case Kind::Smb:
        arguments = {QStringLiteral("-f"), m_mountPoint};
        break;
    // Its type names fusefat: the suite's writers take fusefat's ways there.
    case Kind::LateErrors:
        arguments = {source,
                     m_switch,
                     m_mountPoint,
                     QStringLiteral("-f"),
                     QStringLiteral("-s"),
                     QStringLiteral("-o"),
                     QStringLiteral("subtype=fusefat")};
        break;
    }
    const quint64 below = deviceOf(m_mountPoint);
    m_driver = std::make_unique<QProcess>();
    m_driver->setStandardOutputFile(QProcess::nullDevice());
    m_driver->setStandardErrorFile(QProcess::nullDevice());
    if (m_kind == Kind::Smb) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_server->clientHome());
        m_driver->setProcessEnvironment(environment);
    }
    // The driver ends with the test, whatever becomes of it.
    m_driver->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_driver->start(program(programsOf(m_kind).at(0)), arguments);
    if (!m_driver->waitForStarted(30000)) {
        m_reason = QStringLiteral("cannot start %1").arg(QLatin1String(nameOf(m_kind)));
        m_driver.reset();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    // An SMB share's folder is there once smbnetfs has reached its server.
    while (deviceOf(m_mountPoint) == below || !QFileInfo(m_path).isDir()) {
        if (deadline.hasExpired() || m_driver->state() == QProcess::NotRunning) {
            m_reason = QStringLiteral("%1 did not mount the disk").arg(QLatin1String(nameOf(m_kind)));
            m_mounted = deviceOf(m_mountPoint) != below;
            unmountHere();
            return false;
        }
        QThread::msleep(10);
    }
    m_device = deviceOf(m_mountPoint);
    m_mounted = true;
    return true;
}

bool FuseFileSystem::unmountHere(bool keepLoop)
{
    bool done = true;
    if (m_mounted && ::umount2(QFile::encodeName(m_mountPoint).constData(), 0) != 0) {
        m_reason = QStringLiteral("cannot unmount %1 (%2)")
                       .arg(m_mountPoint, QString::fromLocal8Bit(std::strerror(errno)));
        // Still mounted, the driver would not end: the mount goes once nothing uses it.
        ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        done = false;
    }
    m_mounted = false;
    if (m_driver) {
        // Unmounted, the driver ends on its own; smbnetfs, which keeps
        // nothing to write, only once a thread of its wakes (seconds later,
        // asked to end too): it is killed.
        if (m_kind == Kind::Smb)
            m_driver->kill();
        if (!m_driver->waitForFinished(30000)) {
            m_driver->terminate();
            m_driver->waitForFinished(30000);
        }
        m_driver.reset();
    }
    if (m_loop >= 0 && !keepLoop) {
        ::close(m_loop);
        m_loop = -1;
    }
    return done;
}

bool FuseFileSystem::failCloses(bool fail)
{
    QFile on(m_switch);
    return fail ? on.open(QIODevice::WriteOnly) : !on.exists() || on.remove();
}

bool FuseFileSystem::unmount()
{
    if (!m_mounted) {
        m_reason = QStringLiteral("%1 is not mounted").arg(m_mountPoint);
        return false;
    }
    // exfat-fuse's loop device stays, for the stick to come back at the same number.
    return unmountHere(true);
}

bool FuseFileSystem::holdDeviceNumber()
{
    const QByteArray spare = QFile::encodeName(m_mountPoint + QStringLiteral(".held-%1").arg(m_held.size()));
    if (!QDir().mkpath(QFile::decodeName(spare)) ||
        ::mount("held", spare.constData(), "tmpfs", 0, "size=4k") != 0)
        return false;
    m_held << QFile::decodeName(spare);
    return true;
}

bool FuseFileSystem::mountInSamePort(const QStringList &lookFirst)
{
    const quint64 wanted = m_mounted ? deviceOf(m_mountPoint) : m_device;
    if (m_mounted && !unmountHere(true))
        return false;
    // Other programs take and free device numbers meanwhile (tests side by
    // side, each in a mount namespace of its own). The kernel hands out the
    // lowest free number: a lower one the disk got is held while it goes
    // round again; a higher one says another program has its number, and
    // it waits until that one lets go. exfat-fuse's number is that of its
    // loop device, kept.
    const QDeadlineTimer deadline(60000);
    for (;;) {
        if (!mountHere())
            return false;
        const quint64 got = deviceOf(m_mountPoint);
        if (got == wanted || deadline.hasExpired())
            break;
        unmountHere(true);
        if (major(got) == major(wanted) && minor(got) > minor(wanted)) {
            QThread::msleep(20);
            continue;
        }
        if (!holdDeviceNumber()) {
            m_reason = QStringLiteral("cannot hold a device number for %1").arg(m_mountPoint);
            return false;
        }
        // The number it wants is free again and went to the holder: let it go.
        if (deviceOf(m_held.constLast()) == wanted) {
            ::umount2(QFile::encodeName(m_held.takeLast()).constData(), MNT_DETACH);
        }
    }
    if (!m_mounted || deviceOf(m_mountPoint) != wanted) {
        m_reason =
            QStringLiteral("%1 did not come back under its device number").arg(QLatin1String(nameOf(m_kind)));
        return false;
    }
    for (const QString &path : lookFirst) {
        struct stat st {};
        ::stat(QFile::encodeName(m_path + QLatin1Char('/') + path).constData(), &st);
    }
    return true;
}

bool FuseFileSystem::mountThroughAnotherDevice()
{
    const quint64 before = m_mounted ? deviceOf(m_mountPoint) : m_device;
    // The device number let go is held while the disk comes back, so it
    // gets another: exfat-fuse's loop device by this descriptor, a FUSE
    // mount's number by a small mount of its own (kept till the end, so
    // the next time the numbers of earlier rounds are not free either).
    // Other programs take and free numbers meanwhile: where the disk still
    // came back under its number, it goes round again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int held = m_loop >= 0 ? ::dup(m_loop) : -1;
        unmountHere();
        if (held < 0)
            holdDeviceNumber();
        const bool done = mountHere();
        if (held >= 0)
            ::close(held);
        if (!done)
            return false;
        if (deviceOf(m_mountPoint) != before)
            return true;
    }
    m_reason = QStringLiteral("%1 came back under the same device").arg(QLatin1String(nameOf(m_kind)));
    return false;
}

std::vector<FuseFileSystem::Kind> FuseFileSystem::disksAndShares()
{
    std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
    kinds.insert(kinds.end(), std::begin(kShareKinds), std::end(kShareKinds));
    return kinds;
}

bool FuseFileSystem::mountedOrSaid() const
{
    if (!m_mounted)
        std::cout << "[ skipped  ] " << nameOf(m_kind) << ": " << m_reason.toStdString() << std::endl;
    return m_mounted;
}

} // namespace tvl::test
