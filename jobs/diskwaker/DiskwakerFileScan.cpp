#include "jobs/diskwaker/DiskwakerFileScan.h"

#include "platform/shell/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl {

namespace {

QString withSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Folders only: pipes, sockets and devices (QDir::System) are never walked
// into.
constexpr QDir::Filters kFolders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;

} // namespace

DiskwakerFileScan::DiskwakerFileScan(DriveType driveType, OpenFolder openFolder, QObject *parent)
    : QObject(parent), m_driveType(std::move(driveType)), m_openFolder(std::move(openFolder))
{
    if (!m_openFolder)
        m_openFolder = [](const QString &folder) {
            return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        };
}

void DiskwakerFileScan::GetFiles(const QString &folder)
{
    if (bExit)
        return;
    // The folder is read through the descriptor it was opened as, so a
    // failure to read it has a reason to report.
    const int fd = m_openFolder(folder);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (error != ENOENT) // a folder that is gone ends its walk quietly
            emit FolderNotReadable(folder, shell::systemText(error));
        return;
    }
    emit FindFolder(folder, QFileInfo(QDir::cleanPath(folder)).absolutePath(), QString());
    const QString prefix = withSlash(folder);
    const qint32 driveType = m_driveType ? m_driveType(folder) : 0;
    // In the order the file system lists the folder; regular files only
    // (links followed), hidden ones included.
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                emit FolderNotReadable(folder, shell::systemText(errno));
            break;
        }
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        emit FindFile(prefix, name, QFileInfo(name).suffix().toLower(), driveType);
        if (CheckExit())
            break;
    }
    ::closedir(dir);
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
