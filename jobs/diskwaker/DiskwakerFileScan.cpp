#include "jobs/diskwaker/DiskwakerFileScan.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace tvl {

namespace {

QString withSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Regular files and folders only: pipes, sockets and devices (QDir::System)
// are never reported or walked into, so no owner opens one.
constexpr QDir::Filters kFiles = QDir::Files | QDir::Hidden;
constexpr QDir::Filters kFolders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;

} // namespace

DiskwakerFileScan::DiskwakerFileScan(DriveType driveType, QObject *parent)
    : QObject(parent), m_driveType(std::move(driveType))
{
}

void DiskwakerFileScan::GetFiles(const QString &folder)
{
    if (bExit)
        return;
    const QDir dir(folder);
    if (!dir.exists())
        return; // the walk of this folder ends quietly
    emit FindFolder(folder, QFileInfo(QDir::cleanPath(folder)).absolutePath(), QString());
    const QString prefix = withSlash(folder);
    const qint32 driveType = m_driveType ? m_driveType(folder) : 0;
    // In the order the file system lists the folder.
    for (const QFileInfo &file : dir.entryInfoList(kFiles, QDir::Unsorted)) {
        emit FindFile(prefix, file.fileName(), file.suffix().toLower(), driveType);
        if (CheckExit())
            break;
    }
}

void DiskwakerFileScan::GetFolder(const QString &folder)
{
    if (bExit)
        return;
    const QString path = withSlash(folder);
    for (const QFileInfo &sub : QDir(path).entryInfoList(kFolders, QDir::Unsorted)) {
        if (CheckExit())
            break;
        GetFolder(sub.filePath());
    }
    if (!CheckExit())
        GetFiles(path);
}

void DiskwakerFileScan::FindChangedFolder(const QString &folder, bool bRecursiv)
{
    const QDir dir(folder);
    if (!dir.exists())
        throw std::runtime_error("Path not found: " + folder.toStdString());
    for (const QFileInfo &sub : dir.entryInfoList(kFolders, QDir::Unsorted)) {
        if (CheckExit())
            break;
        if (sub.lastModified() > FindChangedFolderLastDate)
            GetFiles(withSlash(sub.filePath()));
        FindChangedFolder(sub.filePath(), true);
    }
    emit FindFolder(folder, QString(), QString());
    if (!bRecursiv && QFileInfo(folder).lastModified() > FindChangedFolderLastDate)
        GetFiles(withSlash(folder));
}

} // namespace tvl
