#include "playlistbackup/BackupDir.h"

#include "platform/shell/SafeFile.h"
#include "platform/shell/Shell.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tvl {

namespace {

// One name in a folder: never a path, never the folder itself or its parent.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool sameFile(const struct stat &st, const shell::FileId &id)
{
    return quint64(st.st_dev) == id.device && quint64(st.st_ino) == id.inode;
}

} // namespace

BackupDir::BackupDir(int fd, const shell::FileId &id, const QString &path, Ptr parent, const QString &name)
    : m_fd(fd), m_id(id), m_path(path), m_parent(std::move(parent)), m_name(name)
{
}

BackupDir::~BackupDir()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

BackupDir::Ptr BackupDir::open(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    shell::FileId id;
    if (!shell::identify(fd, id)) {
        ::close(fd);
        return nullptr;
    }
    QString withSlash = path;
    if (!withSlash.endsWith(QLatin1Char('/')))
        withSlash += QLatin1Char('/');
    return Ptr(new BackupDir(fd, id, withSlash, nullptr, QString()));
}

BackupDir::Ptr BackupDir::folder(const QString &name) const
{
    if (!isPlainName(name))
        return nullptr;
    const int fd =
        ::openat(m_fd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    shell::FileId id;
    if (!shell::identify(fd, id)) {
        ::close(fd);
        return nullptr;
    }
    return Ptr(new BackupDir(fd, id, m_path + name + QLatin1Char('/'), shared_from_this(), name));
}

bool BackupDir::stillInPlace() const
{
    struct stat st {};
    if (!m_parent)
        return ::stat(QFile::encodeName(m_path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
               sameFile(st, m_id);
    return ::fstatat(m_parent->m_fd, QFile::encodeName(m_name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && sameFile(st, m_id) && m_parent->stillInPlace();
}

std::optional<struct stat> BackupDir::statAt(const QString &name) const
{
    struct stat st {};
    if (!isPlainName(name) ||
        ::fstatat(m_fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

std::optional<shell::FileId> BackupDir::folderIdAt(const QString &name) const
{
    if (const Ptr dir = folder(name))
        return dir->id();
    return std::nullopt;
}

std::optional<shell::FileVersion> BackupDir::versionAt(const QString &name) const
{
    if (!isPlainName(name))
        return std::nullopt;
    return shell::versionAtName(m_fd, QFile::encodeName(name));
}

bool BackupDir::isReadOnly(const QString &name) const
{
    const std::optional<struct stat> st = statAt(name);
    return st && S_ISREG(st->st_mode) && shell::isReadOnly(*st);
}

int BackupDir::openFile(const QString &name) const
{
    if (!isPlainName(name)) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(m_fd, QFile::encodeName(name).constData(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

QStringList BackupDir::names() const
{
    QStringList names;
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

bool BackupDir::isEmpty() const
{
    return names().isEmpty();
}

bool BackupDir::makeFolder(const QString &name) const
{
    return isPlainName(name) && stillInPlace() &&
           ::mkdirat(m_fd, QFile::encodeName(name).constData(), 0777) == 0;
}

bool BackupDir::rename(const QString &from, const QString &to) const
{
    return isPlainName(from) && isPlainName(to) && stillInPlace() &&
           ::renameat2(m_fd, QFile::encodeName(from).constData(), m_fd, QFile::encodeName(to).constData(),
                       RENAME_NOREPLACE) == 0;
}

bool BackupDir::removeFile(const QString &name, const shell::FileVersion &checked) const
{
    return isPlainName(name) && checked.known() && stillInPlace() && shell::removeFileAt(m_fd, name, checked);
}

bool BackupDir::writable(const QString &name) const
{
    const std::optional<struct stat> st = statAt(name);
    return isPlainName(name) && (!st || S_ISREG(st->st_mode)) && stillInPlace();
}

} // namespace tvl
