#pragma once
// One file's change as the safe-write layer carries it out (SafeFile.h):
// the real file taken and proven (HeldFile.h), the pieces of the new
// content (NewContent.h), the choice between in place (InPlaceChange.h)
// and beside (BesideChange.h), and each step of a round in order, with the
// test seam asked between them. SafeFile and SyncBatch drive it.
#include "platform/fileid/FileId.h"
#include "platform/safewrite/BesideChange.h"
#include "platform/safewrite/ChangeStatus.h"
#include "platform/safewrite/HeldFile.h"
#include "platform/safewrite/InPlaceChange.h"
#include "platform/safewrite/NewContent.h"
#include "platform/safewrite/WriteJournal.h"
#include "platform/safewrite/WriteSeam.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tvl::safewrite {

class FileChange {
public:
    using Step = WriteStep;
    using Error = ChangeStatus::Error;
    using enum ChangeStatus::Error;
    struct Options {
        bool keepTime = false; // the file keeps its modification time
        bool create = false;   // a missing file is made (as a new file beside, renamed into place)
        int waitMs = 30000;    // how long to wait for another writer of the file
        // A whole new content is written over the file in place (under the
        // journal, as other changes are), not as a new file beside: for
        // files that no one reads while they are written, whose old blocks
        // need not be freed and whose folder need not be synced.
        bool overwrite = false;
        // A file with more than one name (a hard link: a snapshot, a
        // person's copy) is replaced by a new file at this name, never
        // changed in place, so its other names keep the old bytes: for a
        // job's own output.
        bool replaceLinked = false;
    };
    enum class Way { Undecided, Nothing, InPlace, Beside };

    FileChange() = default;
    ~FileChange(); // lets go of the file; a new file not placed goes
    FileChange(const FileChange &) = delete;
    FileChange &operator=(const FileChange &) = delete;

    bool open(const QString &path, const Options &options);
    // The file `name` of the open folder `folder` (which the caller keeps
    // open while the change is made); a link at the name is refused, never
    // followed.
    bool openAt(int folder, const QString &name, const Options &options);
    bool copy(qint64 offset, qint64 length);
    bool write(const char *data, qint64 size);
    bool writeFile(const QString &source);
    QByteArray read(qint64 offset, qint64 length) const { return m_file.read(offset, length); }

    // Decides how the change is made and readies it: in place, its undo
    // goes to journal; beside, the new file is made whole.
    bool prepare(const std::shared_ptr<WriteJournal> &journal);

    // The steps of a round, in order, each once the step before it was
    // taken for every change of the round; each false once the change
    // failed (and was put back) or was killed.
    bool journaled(); // the journal is on the disk
    bool apply();     // in place: the new bytes go into the file
    bool synced();    // the round has synced the file (syncError says how)
    bool place();     // beside: the new file takes the real one's place
    bool placed();    // its folder is synced: the change is complete

    // Closes the files and so unlocks the real one: a new file beside that
    // was not placed is removed, and the change ends in the journal.
    void closeAndUnlock();
    // As a kill leaves it: the files are closed, nothing is removed.
    void abandon();
    // A failure of the round before the change touched the file.
    void failWith(Error error, const QString &text) { m_status.fail(error, text); }
    // The replaced file, still open (closing it may take a while, as its
    // blocks are freed); -1 unless the change was placed beside.
    int takeOldFile();

    Way way() const { return m_way; }
    bool failed() const { return m_status.failed(); }
    bool killed() const { return m_status.killed(); }
    Error error() const { return m_status.error(); }
    const QString &errorText() const { return m_status.text(); }
    const QString &target() const { return m_file.target(); }
    const fileid::FileId &id() const { return m_file.id(); }
    bool exists() const { return m_file.exists(); }
    qint64 size() const { return m_file.size(); }
    WriteJournal *journal() const { return m_journal.get(); }
    // Its journal holds a record that must be on the disk before the change
    // goes on: before the file is touched (in place), or the new file is
    // named beside it.
    bool onRecord() const { return m_way == Way::InPlace || (m_way == Way::Beside && m_beside.recorded()); }
    // The folder to sync once the new file is placed, and its descriptor.
    QByteArray folder() const { return m_file.folder(); }
    int folderHandle() const { return m_file.folderHandle(); }
    // The folder could not be synced once the new file was placed (errno
    // error): the change stands all the same; it is told, and the file
    // synced once more.
    void folderNotSynced(int error) { m_beside.folderNotSynced(error); }
    // The file the round syncs (the real one, or the new one beside), and its name.
    int fileToSync() const { return m_way == Way::Beside ? m_beside.handle() : m_file.handle(); }
    const QByteArray &nameToSync() const { return m_way == Way::Beside ? m_beside.path() : m_file.path(); }
    // Set by the round: the errno of a failed sync, else 0.
    int syncError = 0;
    quint64 key = 0;

private:
    // Asks the test seam at step: true when the change goes on; otherwise it
    // fails, or stops as a kill would, as the seam answers.
    bool seamAllows(Step step);
    // The same, where a new file beside goes when the change stops there
    // (unless as by a kill, which leaves it).
    bool seamAllowsBeside(Step step);
    HeldFile::Taking taking(const Options &options);
    BesideChange::Made beside();
    // Puts back what the change did.
    void undo();

    ChangeStatus m_status;
    Options m_options;
    HeldFile m_file{m_status};
    NewContent m_content;
    InPlaceChange m_inPlace{m_file, m_content, m_status};
    BesideChange m_beside{m_file, m_content, m_status};
    Way m_way = Way::Undecided;
    std::shared_ptr<WriteJournal> m_journal;
};

} // namespace tvl::safewrite
