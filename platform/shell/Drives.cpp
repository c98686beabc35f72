/*
 * Builds the list of drives from a mount table and names each drive's kind, label and sizes. Every
 * lookup goes through the paths in one shared DriveSources (mount table, sysfs root, device root),
 * which setDriveSources replaces, so the same code can read another tree. A drive's kind comes
 * from its file system name first, then from sysfs facts about its block device. Its label comes
 * from the links of the by-label folder, and its sizes from statvfs of its mount point.
 * driveOfPath matches a path to the longest mount point that holds it; opticalDrives starts from
 * sysfs, so drives that are not mounted are listed too.
 */
#include "platform/shell/Drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <sys/statvfs.h>

namespace tvl::shell {

namespace {

// One instance for the program's life; driveSources hands out a copy of it, and setDriveSources
// overwrites it.
DriveSources &sourcesRef()
{
    static DriveSources sources;
    return sources;
}

struct MountEntry {
    QString device;
    QString mountPoint;
    QString fileSystem;
};

QString mountFieldText(const QByteArray &field)
{
    return QString::fromUtf8(unescapeMountField(field));
}

QList<MountEntry> readMountTable()
{
    QList<MountEntry> entries;
    QFile file(sourcesRef().mountTable);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // /proc files report a size of 0; read until the end instead.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // simplified turns tabs and runs of blanks into single blanks, so the split yields the
        // fields; blanks inside a path are escaped in the table and stay in their field.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3)
            continue;
        // The device and mount point get their octal escapes undone; the file system name is
        // lowercased so the name sets below match it.
        entries.append(
            {mountFieldText(fields[0]), mountFieldText(fields[1]), QString::fromUtf8(fields[2]).toLower()});
    }
    return entries;
}

QString readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // At most 4096 bytes are read; trimming drops the newline that sysfs attribute files end with.
    // The result is empty where the file cannot be opened.
    return QString::fromUtf8(file.read(4096)).trimmed();
}

const QSet<QString> &networkFileSystems()
{
    static const QSet<QString> set = {
        QStringLiteral("nfs"),
        QStringLiteral("nfs4"),
        QStringLiteral("cifs"),
        QStringLiteral("smb3"),
        QStringLiteral("smbfs"),
        QStringLiteral("ncpfs"),
        QStringLiteral("afs"),
        QStringLiteral("ceph"),
        QStringLiteral("glusterfs"),
        QStringLiteral("9p"),
        QStringLiteral("lustre"),
        QStringLiteral("davfs"),
        QStringLiteral("sshfs"),
        QStringLiteral("fuse.sshfs"),
        QStringLiteral("fuse.davfs2"),
        QStringLiteral("fuse.rclone"),
        QStringLiteral("fuse.s3fs"),
        QStringLiteral("fuse.glusterfs"),
        QStringLiteral("fuse.curlftpfs"),
    };
    return set;
}

const QSet<QString> &localDiskFileSystems()
{
    static const QSet<QString> set = {
        QStringLiteral("ext2"),    QStringLiteral("ext3"),    QStringLiteral("ext4"),
        QStringLiteral("xfs"),     QStringLiteral("btrfs"),   QStringLiteral("zfs"),
        QStringLiteral("f2fs"),    QStringLiteral("jfs"),     QStringLiteral("reiserfs"),
        QStringLiteral("vfat"),    QStringLiteral("msdos"),   QStringLiteral("exfat"),
        QStringLiteral("ntfs"),    QStringLiteral("ntfs3"),   QStringLiteral("fuseblk"),
        QStringLiteral("hfsplus"), QStringLiteral("overlay"),
    };
    return set;
}

// The kernel's name of a block device ("sda1" for /dev/sda1 or for a link to it).
QString blockName(const QString &device)
{
    // Only a path has a block name: a source such as "tmpfs" or "host:/share" gives an empty one.
    if (!device.startsWith(u'/'))
        return QString();
    const QFileInfo info(device);
    const QString real = info.exists() ? info.canonicalFilePath() : device;
    return QFileInfo(real).fileName();
}

// The sysfs folder of the whole disk a block device belongs to.
QString diskFolder(const QString &name)
{
    if (name.isEmpty())
        return QString();
    const QString entry = sourcesRef().sysfsRoot + QStringLiteral("/class/block/") + name;
    QFileInfo info(entry);
    if (!info.exists())
        return QString();
    QString folder = info.canonicalFilePath();
    // A partition's folder holds a "partition" file and its parent is the whole disk, as sda1's
    // folder lies in sda's.
    if (QFileInfo::exists(folder + QStringLiteral("/partition")))
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

bool isOpticalDisk(const QString &name, const QString &folder)
{
    if (name.startsWith(QStringLiteral("sr")))
        return true;
    return !folder.isEmpty() && readSmallFile(folder + QStringLiteral("/device/type")) == u"5";
}

QString volumeLabel(const QString &device)
{
    const QString name = blockName(device);
    if (name.isEmpty())
        return QString();
    const QDir labels(sourcesRef().devRoot + QStringLiteral("/disk/by-label"));
    const QFileInfoList links =
        labels.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // The first link whose target ends in the device's block name gives the label; a relative
    // target such as ../../sda1 works as well as a full path, since only its last part is
    // compared.
    for (const QFileInfo &link : links) {
        const QString target = link.symLinkTarget();
        if (target.isEmpty() || QFileInfo(target).fileName() != name)
            continue;
        // udev writes blanks and other unsafe bytes as \xNN.
        QByteArray label = link.fileName().toUtf8();
        QByteArray out;
        for (qsizetype i = 0; i < label.size(); ++i) {
            // An escape needs its two hex digits: "My\x20Disk" gives "My Disk", and a backslash
            // without valid hex after it is kept as it is.
            if (label[i] == '\\' && i + 3 < label.size() && label[i + 1] == 'x') {
                bool ok = false;
                const int code = label.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    out.append(char(code));
                    i += 3;
                    continue;
                }
            }
            out.append(label[i]);
        }
        return QString::fromUtf8(out);
    }
    return QString();
}

void fillSizes(DriveInfo &drive)
{
    struct statvfs st {};
    // No mount point, or a failed statvfs, leaves the sizes as they were and marks the drive not
    // ready.
    if (drive.rootPath.isEmpty() || ::statvfs(QFile::encodeName(drive.rootPath).constData(), &st) != 0) {
        drive.isReady = false;
        return;
    }
    // Blocks are counted in f_frsize units, or in f_bsize where that is 0: 1000 free blocks of
    // 4096 bytes give 4096000.
    const qint64 unit = st.f_frsize ? qint64(st.f_frsize) : qint64(st.f_bsize);
    drive.totalSize = qint64(st.f_blocks) * unit;
    drive.freeSpace = qint64(st.f_bfree) * unit;
    drive.availableSpace = qint64(st.f_bavail) * unit;
    drive.isReady = true;
}

DriveInfo driveFromMount(const MountEntry &entry, bool readSizes = true)
{
    DriveInfo drive;
    drive.rootPath = entry.mountPoint;
    drive.device = entry.device;
    drive.fileSystem = entry.fileSystem;
    drive.driveType = driveTypeOf(entry.device, entry.fileSystem);
    drive.volumeName = volumeLabel(entry.device);
    if (readSizes)
        fillSizes(drive);
    return drive;
}

bool contains(const QString &mountPoint, const QString &path)
{
    // Matches whole path parts: "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab", and "/" holds every
    // absolute path.
    if (mountPoint == u"/")
        return path.startsWith(u'/');
    return path == mountPoint || path.startsWith(mountPoint + u'/');
}

QString existingCanonical(const QString &path)
{
    // Climbs to the nearest part of the path that exists and returns that part's canonical form,
    // dropping the rest. For "/home/u/new/f" where only "/home/u" exists, the result is "/home/u"
    // with its links resolved. Where no part exists, the cleaned path comes back.
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!current.isEmpty()) {
        const QFileInfo info(current);
        if (info.exists())
            return info.canonicalFilePath();
        const QString parent = info.absolutePath();
        if (parent == current)
            break;
        current = parent;
    }
    return QDir::cleanPath(path);
}

} // namespace

DriveSources driveSources()
{
    return sourcesRef();
}

void setDriveSources(const DriveSources &sources)
{
    sourcesRef() = sources;
}

int driveTypeOf(const QString &device, const QString &fileSystem)
{
    // The checks run in a fixed order and the first that fits wins: network names, FUSE with a
    // remote source, optical and RAM file systems, RAM block devices, sysfs facts of the disk,
    // then the local disk list.
    const QString fs = fileSystem.toLower();
    if (networkFileSystems().contains(fs))
        return DriveNetwork;
    // A FUSE mount of "host:path" or "//host/share" reaches another machine.
    if (fs.startsWith(QStringLiteral("fuse.")) &&
        (device.contains(u':') || device.startsWith(QStringLiteral("//"))))
        return DriveNetwork;
    if (fs == u"iso9660" || fs == u"udf")
        return DriveCdRom;
    if (fs == u"tmpfs" || fs == u"ramfs")
        return DriveRamDisk;
    const QString name = blockName(device);
    if (name.startsWith(QStringLiteral("ram")) || name.startsWith(QStringLiteral("zram")))
        return DriveRamDisk;
    const QString folder = diskFolder(name);
    if (!folder.isEmpty()) {
        // The whole disk's name is passed, so a partition of an "sr" disk counts as optical too.
        if (isOpticalDisk(QFileInfo(folder).fileName(), folder))
            return DriveCdRom;
        if (readSmallFile(folder + QStringLiteral("/removable")) == u"1")
            return DriveRemovable;
        return DriveFixed;
    }
    if (localDiskFileSystems().contains(fs))
        return DriveFixed;
    return DriveUnknown;
}

QList<DriveInfo> drives(bool readSizes)
{
    QList<DriveInfo> result;
    // A later line for a mount point already seen replaces the earlier drive, which leaves the
    // list, so the last mount on a point is the one shown.
    for (const MountEntry &entry : readMountTable()) {
        for (qsizetype i = 0; i < result.size(); ++i) {
            if (result[i].rootPath == entry.mountPoint) {
                result.removeAt(i);
                break;
            }
        }
        result.append(driveFromMount(entry, readSizes));
    }
    return result;
}

DriveInfo driveOfPath(const QString &path)
{
    DriveInfo none;
    if (path.isEmpty())
        return none;
    const QString canonical = existingCanonical(path);
    const MountEntry *best = nullptr;
    const QList<MountEntry> table = readMountTable();
    for (const MountEntry &entry : table) {
        if (!contains(entry.mountPoint, canonical))
            continue;
        // With >=, a later entry of equal length wins, so of two mounts on one point the last in
        // the table is used.
        if (!best || entry.mountPoint.size() >= best->mountPoint.size())
            best = &entry;
    }
    return best ? driveFromMount(*best) : none;
}

int driveTypeOfPath(const QString &path)
{
    return driveOfPath(path).driveType;
}

QList<DriveInfo> opticalDrives()
{
    QList<DriveInfo> result;
    const QDir blocks(sourcesRef().sysfsRoot + QStringLiteral("/class/block"));
    const QList<MountEntry> table = readMountTable();
    const QStringList names =
        blocks.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString folder = blocks.filePath(name);
        if (QFileInfo::exists(folder + QStringLiteral("/partition")) || !isOpticalDisk(name, folder))
            continue;
        DriveInfo drive;
        drive.device = sourcesRef().devRoot + u'/' + name;
        drive.driveType = DriveCdRom;
        // A size above 0 in sysfs is taken to mean a medium is in.
        const bool hasMedium = readSmallFile(folder + QStringLiteral("/size")).toLongLong() > 0;
        for (const MountEntry &entry : table) {
            if (blockName(entry.device) == name)
                drive = driveFromMount(entry);
        }
        // driveFromMount classifies by the mounted file system, so the kind is set back to
        // optical.
        drive.driveType = DriveCdRom;
        // With no medium, the drive is not ready and has no label, even where the table has a
        // mount for it.
        if (!hasMedium) {
            drive.isReady = false;
            drive.volumeName.clear();
        } else if (drive.volumeName.isEmpty()) {
            drive.volumeName = volumeLabel(drive.device);
        }
        result.append(drive);
    }
    return result;
}

QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash with three octal digits after it becomes one byte, as "\040" gives a blank;
        // any other backslash is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

} // namespace tvl::shell
