/*
 * Holds a directory descriptor for the backup folder or one of its folders, and does every lookup,
 * listing and change relative to it with the *at system calls, refusing any name that is not one
 * plain entry. open() resolves a path once and stores the folder's identity; folder() opens a
 * child without following a link and keeps a shared pointer to its parent, so the parents'
 * descriptors stay open while any child lives. Each changing method first calls stillInPlace(),
 * which compares the stored identity with what now stands at the path, or at the name in the
 * parent, up to the backup folder.
 */
#include "playlistbackup/BackupDir.h"

#include "platform/fileid/Rename.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/shell/Shell.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tvl {

namespace {

// One name in a folder: never a path, never the folder itself or its parent.
bool isPlainName(const QString &name)
{
    // Refusing "/" keeps every *at call inside this folder's descriptor; an embedded NUL would cut
    // the encoded C string short, so another entry could be reached.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

BackupDir::BackupDir(int fd, const fileid::FileId &id, const QString &path, Ptr parent, const QString &name)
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
    fileid::FileId id;
    if (!fileid::identify(fd, id)) {
        ::close(fd);
        return nullptr;
    }
    // The trailing slash lets folder() build a child's path by appending: "/media/x" becomes
    // "/media/x/", and its child "0007-A" gets "/media/x/0007-A/".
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
    fileid::FileId id;
    if (!fileid::identify(fd, id)) {
        ::close(fd);
        return nullptr;
    }
    // shared_from_this keeps the parent alive for stillInPlace; it works because the private
    // constructor is only ever called into a Ptr, here or in open().
    return Ptr(new BackupDir(fd, id, m_path + name + QLatin1Char('/'), shared_from_this(), name));
}

bool BackupDir::stillInPlace() const
{
    // The same identity is the same folder: no file or link shares it.
    if (!m_parent) {
        // The backup folder has no parent descriptor, so its path is looked up again, following
        // links, and the identity found there is compared.
        const std::optional<fileid::FileVersion> there = fileid::versionAt(QFile::encodeName(m_path));
        return there && there->id == m_id;
    }
    fileid::FileId there;
    // Recursing upward, a group folder counts as in place only while the backup folder is too, so
    // a swap at any level stops changes.
    return fileid::identifyAt(m_parent->m_fd, QFile::encodeName(m_name), there) && there == m_id &&
           m_parent->stillInPlace();
}

std::optional<struct stat> BackupDir::statAt(const QString &name) const
{
    struct stat st {};
    if (!isPlainName(name) ||
        ::fstatat(m_fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

std::optional<fileid::FileVersion> BackupDir::versionAt(const QString &name) const
{
    if (!isPlainName(name))
        return std::nullopt;
    return fileid::versionAtName(m_fd, QFile::encodeName(name));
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
    // O_NONBLOCK keeps a FIFO at the name from hanging the open; O_NOFOLLOW makes a link at the
    // name fail with ELOOP.
    return ::openat(m_fd, QFile::encodeName(name).constData(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

QStringList BackupDir::names() const
{
    QStringList names;
    // A separate descriptor is opened for "." because fdopendir takes over the one it is given and
    // closedir closes it; passing m_fd would close this folder's handle.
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

QString BackupDir::failureCause() const
{
    struct statvfs fs {};
    // A failing fstatvfs and a folder no longer in place both read as the disk being gone; the
    // checks run in order, so gone wins over read-only, and read-only over full.
    if (::fstatvfs(m_fd, &fs) != 0 || !stillInPlace())
        return QStringLiteral("Datenträger nicht da");
    if (fs.f_flag & ST_RDONLY)
        return QStringLiteral("Datenträger schreibgeschützt");
    // Full for a file of a few blocks (a journal and the file's new bytes).
    if (fs.f_bavail < 4 || (fs.f_favail == 0 && fs.f_files != 0))
        return QStringLiteral("Datenträger voll");
    return QString();
}

bool BackupDir::makeFolder(const QString &name) const
{
    // The 0777 mode is reduced by the process umask.
    return isPlainName(name) && stillInPlace() &&
           ::mkdirat(m_fd, QFile::encodeName(name).constData(), 0777) == 0;
}

int BackupDir::rename(const QString &from, const QString &to) const
{
    if (!isPlainName(from) || !isPlainName(to))
        return EINVAL;
    // A folder no longer in place gives ENOENT, as if the entry were gone.
    if (!stillInPlace())
        return ENOENT;
    // Without the rename flags too (FAT, exFAT and NTFS sticks through FUSE).
    return fileid::renameNoReplace(m_fd, QFile::encodeName(from), m_fd, QFile::encodeName(to));
}

int BackupDir::moveInto(const QString &name, const BackupDir &target) const
{
    if (!isPlainName(name))
        return EINVAL;
    if (!stillInPlace() || !target.stillInPlace())
        return ENOENT;
    const QByteArray encoded = QFile::encodeName(name);
    // The same encoded name is used on both sides, so the entry only changes folder; both folders
    // must still be in place.
    return fileid::renameNoReplace(m_fd, encoded, target.m_fd, encoded);
}

bool BackupDir::removeFolder(const QString &name) const
{
    return isPlainName(name) && stillInPlace() &&
           ::unlinkat(m_fd, QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0;
}

bool BackupDir::removeFile(const QString &name, const fileid::FileVersion &checked) const
{
    // checked.known() refuses a version that was never filled in, so a file is removed only
    // against a recorded identity, length and change time.
    return isPlainName(name) && checked.known() && stillInPlace() &&
           safewrite::removeFileAt(m_fd, name, checked);
}

bool BackupDir::writable(const QString &name) const
{
    const std::optional<struct stat> st = statAt(name);
    // Nothing at the name also counts as writable, so a new file may be made there; a link or a
    // folder at the name makes it false.
    return isPlainName(name) && (!st || S_ISREG(st->st_mode)) && stillInPlace();
}

} // namespace tvl
