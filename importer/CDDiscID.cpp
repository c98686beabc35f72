/*
 * Identifies a CD-ROM by two base-36 texts, its file count and its drive's total size, and queries
 * shell's drive lists. GetDiscID clears CDName, checks the drive, zeroes m_fileCount and lets
 * countFiles add up the tree before GenerateDiscID writes both numbers; GetDiscIdNumber reads such
 * a text back as a number.
 */
#include "importer/CDDiscID.h"

#include "platform/shell/Drives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tvl {

namespace {
// A character's index is its value, so 'A' is 10 and 'Z' is 35.
const QString kDigits = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString kNoCd = QStringLiteral("NO-CD");
} // namespace

void CDDiscID::CDDoorOpen(const QString &sDrive)
{
    QString device = sDrive;
    for (const shell::DriveInfo &drive : shell::opticalDrives()) {
        // A mount point equal to sDrive after cleanPath ("/media/cd/" matches "/media/cd") swaps
        // in that drive's device, the last match winning; with no match sDrive itself is opened as
        // the device.
        if (!drive.rootPath.isEmpty() && QDir::cleanPath(drive.rootPath) == QDir::cleanPath(sDrive))
            device = drive.device;
    }
    // Errors are ignored, as a tray that will not open is no failure here.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::ioctl(fd, CDROMEJECT, 0);
        ::close(fd);
    }
}

QString CDDiscID::GetMaxFreeSpaceDiskName()
{
    QString best;
    qint64 most = 0;
    for (const shell::DriveInfo &drive : shell::drives()) {
        // The strict > keeps the first of equally free drives and never picks one with no free
        // space, so best stays empty then.
        if (drive.driveType == shell::DriveFixed && drive.freeSpace > most) {
            most = drive.freeSpace;
            best = drive.rootPath;
        }
    }
    return best;
}

QString CDDiscID::GetCDDrive()
{
    QStringList found;
    for (const shell::DriveInfo &drive : shell::opticalDrives())
        found.append(drive.rootPath.isEmpty()
                         ? drive.device
                         : (drive.rootPath.endsWith(u'/') ? drive.rootPath : drive.rootPath + u'/'));
    return found.isEmpty() ? kNoCd : found.join(QStringLiteral("%%%"));
}

double CDDiscID::GetDiscIdNumber(const QString &sDiscID)
{
    const QString text = sDiscID.toUpper();
    double result = 0;
    for (const QChar c : text) {
        const qsizetype v = kDigits.indexOf(c);
        if (v < 0)
            return -1;
        // Horner's scheme: "2S" gives 2*36+28 = 100; an empty text gives 0.
        result = result * 36 + double(v);
    }
    return result;
}

QString CDDiscID::GenerateDiscID(double dNumber)
{
    QString result;
    double n = dNumber;
    // Each pass writes the leading digit of the largest power of 36 not above n: 100 gives power
    // 36, digit 2, leaving 28, written as 'S', so "2S".
    while (std::floor(n) >= 36) {
        double power = 36;
        while (power * 36 <= n)
            power *= 36;
        const double digit = std::floor(n / power);
        result += kDigits.at(qsizetype(digit));
        n -= power * digit;
    }
    const double last = std::floor(n);
    if (last >= 0 && last < 36)
        result += kDigits.at(qsizetype(last));
    return result;
}

void CDDiscID::countFiles(const QString &folder)
{
    const QDir dir(folder);
    // Adds to m_fileCount, which GetDiscID zeroes first; subfolders that are symbolic links are
    // not descended.
    m_fileCount += qint32(dir.entryList(QDir::Files | QDir::Hidden | QDir::System).size());
    for (const QFileInfo &sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!sub.isSymLink())
            countFiles(sub.filePath());
    }
}

QString CDDiscID::GetDiscID(const QString &sCDPath)
{
    CDName.clear();
    const shell::DriveInfo drive = shell::driveOfPath(sCDPath);
    if (!drive.isReady)
        return kNoCd;
    // Set once the drive is ready, so a ready drive of another type still leaves its volume name.
    CDName = drive.volumeName;
    if (drive.driveType != shell::DriveCdRom)
        return kNoCd;
    if (!QFileInfo(sCDPath).isDir())
        return kNoCd;
    m_fileCount = 0;
    countFiles(sCDPath);
    return GenerateDiscID(m_fileCount) + u'-' + GenerateDiscID(double(drive.totalSize));
}

} // namespace tvl
