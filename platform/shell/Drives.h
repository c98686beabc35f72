#pragma once
// Drive information on Linux: a "drive" is a mounted file system. Its type
// comes from the mount table and sysfs, numbered as the programs expect them
// (0 unknown, 1 removable, 2 fixed, 3 network, 4 CD-ROM, 5 RAM disk).
#include <QList>
#include <QString>

namespace tvl::shell {

enum DriveType {
    DriveUnknown = 0,
    DriveRemovable = 1,
    DriveFixed = 2,
    DriveNetwork = 3,
    DriveCdRom = 4,
    DriveRamDisk = 5,
};

struct DriveInfo {
    QString rootPath;   // mount point, "" for an optical drive without a medium
    QString device;     // "/dev/sr0", "//server/share", "tmpfs"
    QString fileSystem; // "ext4", "iso9660", "nfs4"
    int driveType = DriveUnknown;
    QString volumeName; // file-system label, "" when there is none
    bool isReady = false;
    qint64 totalSize = 0;
    qint64 freeSpace = 0;      // free bytes
    qint64 availableSpace = 0; // free bytes an ordinary user may take
};

// Where the drive information is read from. Tests point these at files and
// folders that describe drives without real devices.
struct DriveSources {
    QString mountTable = QStringLiteral("/proc/self/mounts"); // fstab-style lines
    QString sysfsRoot = QStringLiteral("/sys");               // holds class/block/<dev>
    QString devRoot = QStringLiteral("/dev");                 // holds disk/by-label
};
DriveSources driveSources();
void setDriveSources(const DriveSources &sources);

// Every mounted file system, in the order of the mount table (a later mount on
// the same point hides the earlier one). Without readSizes the sizes and the
// ready state are not read, so a dead network mount cannot hold the caller.
QList<DriveInfo> drives(bool readSizes = true);

// The drive that holds path (the mount with the longest mount point that
// contains it; symbolic links resolved). A path that does not exist is taken
// by its nearest existing parent. Unknown drive when nothing matches.
DriveInfo driveOfPath(const QString &path);
int driveTypeOfPath(const QString &path);

// The optical drives sysfs lists (sr*, or SCSI type 5), each with its mount
// when a medium is mounted; without a medium isReady is false.
QList<DriveInfo> opticalDrives();

// The type of a mount: by file-system type first (network, optical, RAM),
// then by the block device's sysfs entry (removable flag, CD-ROM).
int driveTypeOf(const QString &device, const QString &fileSystem);

// A field of a mount table (/proc/self/mounts, mountinfo) as the bytes it
// stands for: the table writes blanks, tabs, line breaks and backslashes
// as "\ooo".
QByteArray unescapeMountField(const QByteArray &field);

} // namespace tvl::shell
