#pragma once
// The points between the steps of a safe write, and the two test seams of
// the layer: one that stops a change at a step (as a kill, a full disk or a
// refused permission would), and one that watches every sync, write and
// rename the layer makes, in the order the disk is asked for them.
#include <QByteArray>
#include <QString>

#include <functional>

namespace tvl::safewrite {

// The points between the steps of a change, in order.
enum WriteStep {
    Waiting,    // another writer holds the file: this one is about to wait for it
    Locked,     // the file is this writer's; nothing is written yet
    Beside,     // a new file is about to be made beside the real one
    Journaled,  // what undoes the change is on record; the real file is untouched
    Written,    // the change is in the file (in place) or the new file is whole (beside)
    Synced,     // that file is on the disk
    Named,      // beside: the new file has its name beside the real one, not yet its place
    Placing,    // beside: the last look found the file as read (or none); the new one is placed next
    Placed,     // the change is complete: renamed over the real file, or its undo let go
    Recovering, // a killed writer's record is about to be applied to its file
    Queued      // the change waits in its batch for a round (told only: the seam's answer changes nothing)
};

// Go lets the step go on; Fail makes it fail as a full disk would (after
// Placed nothing can fail); Refuse as a refused permission would (at Beside:
// the folder takes no new file, so the change is made in place; at
// Recovering: the file is read-only for now); Kill stops it there as a kill
// would: nothing more happens to any file of its batch, nothing is cleaned
// up, the locks go. At Waiting, Fail gives up at once.
enum class SeamAction { Go, Fail, Refuse, Kill };

// Asked at every step of every change, with the real file. An empty
// function removes the seam.
void setWriteSeam(std::function<SeamAction(WriteStep step, const QString &target)> seam);
SeamAction seamAt(WriteStep step, const QString &target);

// What the layer asked of the disk, each told once it is done.
enum class DiskEvent {
    JournalSynced,       // a journal's bytes
    JournalFolderSynced, // the names in the journal folder
    FileWritten,         // new bytes in a real file (in place) or in a new file beside
    FileSynced,          // such a file's bytes
    Renamed,             // a new file put in its real file's place
    FolderSynced,        // the folder of a renamed file
};
// Told of every event with the file it concerns (a journal's own name, the
// real file, or a folder). An empty function removes the seam.
void setDiskSeam(std::function<void(DiskEvent event, const QByteArray &file)> seam);

// The file system under a change as a test makes it seem: one that makes
// no file without a name (O_TMPFILE), renames with no flags and (where
// hardLinks is off) makes no hard links (as many FUSE file systems), one where removing a name of the layer's
// own fails (unlinkFails gives the errno for the name, 0 to let it go), and one where a sync fails (syncFails
// gives the errno for the event the sync would tell of and its file, 0 to let it go).
struct FileSystemSeam {
    bool unnamedFiles = true;
    bool renameFlags = true;
    bool hardLinks = true;
    std::function<int(const QByteArray &name)> unlinkFails;
    std::function<int(DiskEvent event, const QByteArray &file)> syncFails;
};
// The default seam (all abilities, nothing fails) removes it.
void setFileSystemSeam(FileSystemSeam seam);
FileSystemSeam fileSystemSeam();

// Syncs the open file fd (its data only where dataOnly), then tells the disk
// seam of event. False with errno set when the sync failed.
bool syncToDisk(int fd, bool dataOnly, DiskEvent event, const QByteArray &file);
// Syncs the folder open as folder (a descriptor for looking names up in
// will do; AT_FDCWD: the folder at the path name), then tells the disk
// seam of a FolderSynced event for name.
bool syncFolder(int folder, const QByteArray &name);
// Tells the disk seam of an event that is not a sync.
void noteDisk(DiskEvent event, const QByteArray &file);

} // namespace tvl::safewrite
