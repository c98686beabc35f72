#pragma once
// A folder scanner with events: it reports every folder and regular file it
// walks through FindFolder and FindFile (pipes, sockets and devices are
// passed over), and stops after the current item when its
// owner sets bExit (typically from inside an event handler). It keeps no list
// of visited folders and no scan date of its own. A folder GetFiles cannot
// read is reported through FolderNotReadable with the system's reason.
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

namespace tvl {

class DiskwakerFileScan : public QObject {
    Q_OBJECT
public:
    // The drive type of a path as the file-system object numbers it
    // (0 unknown, 1 removable, 2 fixed, 3 network, 4 CD-ROM, 5 RAM disk).
    using DriveType = std::function<qint32(const QString &path)>;
    // Opens a folder for reading its entries: a descriptor, or -1 with
    // errno set (default: open(2) with O_DIRECTORY; a test refuses it).
    using OpenFolder = std::function<int(const QString &folder)>;

    explicit DiskwakerFileScan(DriveType driveType, OpenFolder openFolder = {}, QObject *parent = nullptr);

    bool bExit = false;
    // Threshold of FindChangedFolder; the zero date until the owner sets it.
    QDateTime FindChangedFolderLastDate = QDateTime(QDate(1899, 12, 30), QTime(0, 0));

    // Every regular file of one folder, no subfolders.
    void GetFiles(const QString &folder);
    // Depth first: every subfolder before the folder's own files.
    void GetFolder(const QString &folder);
    // Only folders changed after FindChangedFolderLastDate; bRecursiv is
    // false at the outer call. A failure goes to the caller.
    void FindChangedFolder(const QString &folder, bool bRecursiv = false);

signals:
    void FindFile(const QString &sFolder, const QString &sFileName, const QString &sFileExtender,
                  qint32 lDriveTyp);
    void FindFolder(const QString &sFolder, const QString &sParentFolder, const QString &sName);
    void FolderNotReadable(const QString &sFolder, const QString &sReason);

private:
    bool CheckExit() const { return bExit; }

    DriveType m_driveType;
    OpenFolder m_openFolder;
};

} // namespace tvl
