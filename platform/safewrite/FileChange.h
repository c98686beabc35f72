#pragma once
// One file's change as the safe-write layer carries it out (SafeFile.h):
// the lock, the pieces of the new content, the choice between in place and
// beside, and each step with its undo. SafeFile and SyncBatch drive it.
#include "platform/fileid/FileId.h"
#include "platform/fileid/MountAbilities.h"
#include "platform/safewrite/NewFile.h"
#include "platform/safewrite/WriteJournal.h"
#include "platform/safewrite/WriteSeam.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace tvl::safewrite {

class FileChange {
public:
    using Step = WriteStep;
    enum Error {
        NoError,
        NotFound,      // no file at the path, or a link that leads nowhere
        Refused,       // not a regular file, read-only, or its folder cannot take a new file
        Busy,          // another writer kept the file longer than this one waits
        CannotWrite,   // the change cannot be written or synced (disk full, refused)
        CannotReplace, // the new file cannot be put in the real one's place
        Killed,        // stopped by the test seam as a kill would stop it
        // Another program (one that takes no lock) changed the file, or put
        // another at its name, while this change was made: its change stays.
        ChangedMeanwhile,
    };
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
    QByteArray read(qint64 offset, qint64 length) const;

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
    void failWith(Error error, const QString &text) { fail(error, text); }
    // The replaced file, still open (closing it may take a while, as its
    // blocks are freed); -1 unless the change was placed beside.
    int takeOldFile();

    Way way() const { return m_way; }
    bool failed() const { return m_error != NoError; }
    bool killed() const { return m_error == Killed; }
    Error error() const { return m_error; }
    const QString &errorText() const { return m_errorText; }
    const QString &target() const { return m_target; }
    const fileid::FileId &id() const { return m_id; }
    bool exists() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }
    WriteJournal *journal() const { return m_journal.get(); }
    // Its journal holds a record that must be on the disk before the change
    // goes on: before the file is touched (in place), or the new file is
    // named beside it.
    bool onRecord() const { return m_way == Way::InPlace || (m_way == Way::Beside && m_new.recorded()); }
    // The folder to sync once the new file is placed, and its descriptor.
    QByteArray folder() const;
    int folderHandle() const { return m_dir; }
    // The folder could not be synced once the new file was placed (errno
    // error): the change stands all the same; it is told, and the file
    // synced once more.
    void folderNotSynced(int error);
    // The file the round syncs (the real one, or the new one beside), and its name.
    int fileToSync() const { return m_way == Way::Beside ? m_new.handle() : m_fd; }
    const QByteArray &nameToSync() const { return m_way == Way::Beside ? m_new.path() : m_native; }
    // Set by the round: the errno of a failed sync, else 0.
    int syncError = 0;
    quint64 key = 0;

private:
    struct Piece {
        qint64 from = -1; // bytes of a file from here (the real one, or source); -1: the bytes below
        qint64 length = 0;
        QByteArray bytes;
        int source = -1; // another file the bytes come from
        bool kept(qint64 at) const { return source < 0 && from == at; }
        bool old() const { return source < 0 && from >= 0; }
    };
    enum class Made { Done, InPlace, Failed };

    bool fail(Error error, const QString &text);
    // Asks the test seam at step: true when the change goes on; otherwise it
    // fails, or stops as a kill would, as the seam answers.
    bool seamAllows(Step step);
    // Opens (unless opened is the file open already) and locks the file.
    bool lock(const Options &options, int opened);
    // Waits for another writer's lock on the file, holding none of this
    // program's own meanwhile.
    bool waitForLock(std::chrono::steady_clock::time_point deadline, bool &waited);
    // What the mount of the real file lacks, by the mount its first look told.
    bool mountLacks(fileid::Ability ability) const;
    void noteMountLacks(fileid::Ability ability) const;
    // What a writer of any station left of a change of the file is made
    // whole, or the change waits; found: a record or mark of it was met.
    bool recover(bool &found);
    // The file shows the length and times this writer last left it with
    // (expected); and, for stillAsLeft, its name still leads to it. False
    // when another program changed or replaced it.
    bool unchanged(const fileid::FileVersion &expected) const;
    bool stillAsLeft(const fileid::FileVersion &expected) const;
    // Another program changed the file: the change fails; where its bytes
    // were in the file already (afterWrite), they are taken out again where
    // that leaves the other program's change whole.
    bool changedMeanwhile(bool afterWrite);
    // In place: the mark that tells any writer the file may be torn.
    bool putChangeMark();
    // Beside: the new file takes the real one's place; false when it did
    // not (the change failed, the real file stands as it was).
    bool replaceReal();
    // After the replacement was renamed over the real file (no exchange):
    // true where the real file, which this writer still holds, was not
    // written into since the look before the rename; else its bytes take
    // the name back, over the replacement, and the change fails.
    // before: the moment before the rename; madeBefore: the replacement as
    // it was seen before the rename.
    bool replacedUnchanged(const timespec &before, const struct stat *madeBefore);
    bool inPlace(qint64 moved);
    Made beside();
    // The new file beside, made and on record where a kill could leave it.
    Made makeNewFile();
    bool copyAttributes(QString &why);
    // The new content's bytes from `from` on (length of them) to out at `to`,
    // or into a journal record.
    bool writePieces(int out, qint64 from, qint64 length, qint64 to) const;
    bool addNew(RecordWriter &record, qint64 from, qint64 length, quint32 *sum = nullptr) const;
    void undo();

    QString m_target;
    QByteArray m_native;       // the real file's path as the file system has it
    int m_dir = -1;            // its folder, open
    QByteArray m_name;         // its name there
    fileid::FileId m_folderId; // the folder's identity where the caller handed it open; unknown otherwise
    int m_fd = -1;             // the real file, locked
    NewFile m_new;             // the new file beside
    fileid::FileId m_id;
    fileid::FileVersion m_read;     // the real file as this writer locked and read it
    fileid::FileVersion m_expected; // and as it last left it
    qint64 m_size = 0;
    timespec m_modified{};
    unsigned m_mode = 0;
    unsigned m_uid = 0, m_gid = 0;
    unsigned m_links = 1;
    bool m_keepTime = false;
    bool m_create = false;
    bool m_overwrite = false;
    bool m_replaceLinked = false;
    bool m_marked = false;       // in place: the file carries the change's mark
    quint32 m_change = 0;        // in place: the number the record and the mark name
    bool m_freshRuns = false;    // writes into the real file go through descriptors of their own (WriteRun)
    bool m_renameStamps = false; // a rename on its mount stamps the file with the moment of the rename
    std::optional<fileid::MountKey> m_mount; // the real file's mount, as the look that locked it told

    std::vector<Piece> m_pieces;
    std::vector<int> m_sources; // files the new content copies from
    qint64 m_newLength = 0;
    Way m_way = Way::Undecided;
    std::shared_ptr<WriteJournal> m_journal;
    std::vector<UndoRecord::Range> m_ranges;         // in place: what the change writes
    std::vector<std::pair<quint32, quint32>> m_sums; // and the CRC-32 of each range's old and new bytes
    std::vector<QByteArray> m_oldBytes;              // each range's old bytes where read already (else empty)
    bool m_moving = false;                           // in place: old bytes move (all from a range on is new)
    qint64 m_recordAt = -1;                          // in place: the undo's place in the journal
    qint64 m_dataAt = -1;                            // where its bytes begin there
    bool m_touched = false;                          // the real file was changed
    bool m_placed = false;
    bool m_kept = false; // its undo failed: the journal keeps its record
    Error m_error = NoError;
    QString m_errorText;
};

} // namespace tvl::safewrite
