/*
 * Holds the layer's test seams behind one mutex and gives the steps of a write their way to ask
 * them. Setters swap a seam in under the lock. Callers take a copy under the lock and call it
 * after letting go, so a seam may block or set another seam. syncToDisk and syncFolder first run
 * every sync through the file system seam's failure hook, and tell the disk seam only of syncs
 * that succeeded.
 */
#include "platform/safewrite/WriteSeam.h"

#include "platform/fileid/MountAbilities.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tvl::safewrite {

namespace {

std::mutex seamMutex;
std::function<SeamAction(WriteStep, const QString &)> writeSeam;
std::function<void(DiskEvent, const QByteArray &)> diskSeam;
FileSystemSeam fileSystem;
// Whether the file system seam is set: without it (a program's life) no
// lock is taken to ask it.
std::atomic<bool> fileSystemSet{false};

// The seam as it is set now, to be called without the lock.
template <class Seam> Seam copyOf(const Seam &seam)
{
    std::lock_guard lock(seamMutex);
    return seam;
}

} // namespace

void setWriteSeam(std::function<SeamAction(WriteStep step, const QString &target)> seam)
{
    std::lock_guard lock(seamMutex);
    writeSeam = std::move(seam);
}

SeamAction seamAt(WriteStep step, const QString &target)
{
    // Called without the lock: a test's seam may wait for another writer's step.
    const auto seam = copyOf(writeSeam);
    return seam ? seam(step, target) : SeamAction::Go;
}

void setDiskSeam(std::function<void(DiskEvent event, const QByteArray &file)> seam)
{
    std::lock_guard lock(seamMutex);
    diskSeam = std::move(seam);
}

void setFileSystemSeam(FileSystemSeam seam)
{
    std::lock_guard lock(seamMutex);
    // True only where the seam differs from the default: an ability turned off, or a failure
    // function set.
    fileSystemSet =
        !seam.unnamedFiles || !seam.renameFlags || !seam.hardLinks || seam.unlinkFails || seam.syncFails;
    // The abilities the seam turns off go as one mask; the default seam passes 0.
    fileid::withholdAbilities((seam.renameFlags ? 0u : unsigned(fileid::Ability::RenameFlags)) |
                              (seam.hardLinks ? 0u : unsigned(fileid::Ability::HardLinks)));
    fileSystem = std::move(seam);
}

FileSystemSeam fileSystemSeam()
{
    return fileSystemSet ? copyOf(fileSystem) : FileSystemSeam();
}

void noteDisk(DiskEvent event, const QByteArray &file)
{
    if (const auto seam = copyOf(diskSeam))
        seam(event, file);
}

bool syncToDisk(int fd, bool dataOnly, DiskEvent event, const QByteArray &file)
{
    if (const FileSystemSeam seam = fileSystemSeam(); seam.syncFails) {
        // A nonzero errno from the hook fails the sync as the disk would, with no sync made and
        // nothing told to the disk seam.
        if (const int error = seam.syncFails(event, file)) {
            errno = error;
            return false;
        }
    }
    int rc;
    // Retried while a signal interrupts it.
    do
        rc = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return false;
    noteDisk(event, file);
    return true;
}

} // namespace tvl::safewrite

namespace tvl::safewrite {

bool syncFolder(int folder, const QByteArray &name)
{
    // With a real folder descriptor, "." reopens that folder itself so it can be synced; if that
    // open fails, the descriptor given is synced as it is.
    const int fd =
        ::openat(folder, folder == AT_FDCWD ? name.constData() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && folder == AT_FDCWD)
        return false;
    const bool synced = syncToDisk(fd >= 0 ? fd : folder, false, DiskEvent::FolderSynced, name);
    // The sync's errno outlives close, for the caller to read.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return synced;
}

} // namespace tvl::safewrite
