#pragma once
// A short identifier of a CD-ROM (the number of files on it and the drive's
// size, each as a text of digits from a 36-character alphabet), and the
// optical drives of the machine.
#include <QString>

namespace tvl {

class CDDiscID {
public:
    QString CDName; // volume name of the drive last examined by GetDiscID

    // Opens the tray of the optical drive that device or mount point names.
    void CDDoorOpen(const QString &sDrive);
    // Mount point of the fixed drive with the most free space ("" for none).
    QString GetMaxFreeSpaceDiskName();
    // Every optical drive (mount point with "/" when a medium is mounted,
    // else its device), joined by "%%%"; "NO-CD" when there is none.
    QString GetCDDrive();
    // The number behind a digit text; -1 when a character is not a digit.
    double GetDiscIdNumber(const QString &sDiscID);
    // The digit text of a number. Only the leading digit of each power step
    // is written (36 -> "10", 1296 -> "10"): stored identifiers depend on it.
    QString GenerateDiscID(double dNumber);
    // "<files>-<size>" of the CD-ROM that holds the path, or "NO-CD".
    QString GetDiscID(const QString &sCDPath);

private:
    qint32 m_fileCount = 0;
    void countFiles(const QString &folder);
};

} // namespace tvl
