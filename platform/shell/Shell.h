#pragma once
// The program folder and the small file operations the suite shares
// (copies of files and folders: FileCopy.h).
#include <QString>
#include <ctime>
#include <functional>
#include <optional>

struct stat;

namespace tvl::shell {

// A file is read-only when its owner's write bit is off; that decides for
// every writer, root included, who could write it anyway. st: the file as a
// stat call saw it.
bool isReadOnly(const struct stat &st);
// The same for the file at path (links followed); false when there is none.
bool isReadOnlyFile(const QString &path);

// Two looks of this moment (stat, lstat, fstat) saw the same file: the same
// device and inode, whatever names led there. (Whether files seen at other
// times, or on a disk mounted again, are one: FileId.h.)
bool isSameFile(const struct stat &a, const struct stat &b);

// The folder of the running program file (no trailing "/"), and the program's
// file name without extension ("Remotegate"). Tests set overrides; an empty
// override goes back to the running program.
QString programFolder();
QString programName();
void setProgramFolderOverride(const QString &folder);
void setProgramNameOverride(const QString &name);

// Moves a file or folder to the user's freedesktop trash. Returns false, with
// the reason in *error, when it was not moved: a failure is never success.
bool moveToTrash(const QString &path, QString *error = nullptr);

// Test seam: while set, a trash request for which it returns true fails.
void setTrashFault(std::function<bool(const QString &path)> fault);

// A file's modification time to the nanosecond, and setting it back exactly
// (the access time is left alone). Both fail on a missing file.
std::optional<timespec> modificationTime(const QString &path);
bool setModificationTime(const QString &path, const timespec &time);

// Writes all of size bytes of data to the open file fd, at offset when it is
// 0 or more, else at the file position; an interrupted write goes on. False,
// with errno set, when not everything could be written.
bool writeAll(int fd, const char *data, qint64 size, qint64 offset = -1);

// Gives the open file fd the length `length`: cut, or grown with zeros.
// Some file systems grow no file by a truncate (FAT through fusefat): it is
// then grown by writing the zeros. False, with errno set, when it cannot.
bool setLength(int fd, qint64 length);

// Reads up to size bytes of the open file fd at offset, fewer only where the
// file ends; an interrupted read goes on. The count read, or -1 (errno set).
qint64 readAt(int fd, char *data, qint64 size, qint64 offset);

// Removes the name `name` in the open folder dir (AT_FDCWD: a path) of a
// file this process has just closed. A FUSE driver hears of a close only
// after it returned, and a mount that refuses to remove an open file (SMB
// through smbnetfs: EBUSY) refuses until then: it is asked again for a
// moment. True when the name is gone (or was), errno set otherwise.
bool removeClosed(int dir, const QByteArray &name);

// Asks attempt (a step on a file this process has just closed, answering 0
// or an errno value) again for a moment while it answers EBUSY, for the
// same reason; its last answer (errno set to it too).
int whileBusy(const std::function<int()> &attempt);

// Opens a file for the user in the desktop's viewer without waiting for it.
// The viewer (xdg-open) is started only when a display exists; otherwise
// nothing is started and the result says so.
enum class OpenResult { Started, NoDisplay, Failed };
OpenResult openForUser(const QString &path);

// Test seam: the program started in place of xdg-open ("" = xdg-open).
void setViewerProgram(const QString &program);

} // namespace tvl::shell
