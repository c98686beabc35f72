#pragma once
// One file's change as the safe-write layer carries it out (see SafeFile):
// the lock, the pieces of the new content, the choice between in place and
// beside, and each step with its undo. SafeFile and SyncBatch drive it.
#include "platform/shell/SafeFile.h"
#include "platform/shell/WriteJournal.h"

#include <QByteArray>
#include <QString>

#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace tvl::shell {

class FileChange {
public:
    using Step = SafeFile::Step;
    using Error = SafeFile::Error;
    enum class Way { Undecided, Nothing, InPlace, Beside };

    FileChange() = default;
    ~FileChange(); // lets go of the file; a new file not placed goes
    FileChange(const FileChange &) = delete;
    FileChange &operator=(const FileChange &) = delete;

    bool open(const QString &path, const SafeFile::Options &options);
    bool copy(qint64 offset, qint64 length);
    bool write(const char *data, qint64 size);
    QByteArray read(qint64 offset, qint64 length) const;

    // Decides how the change is made and readies it: in place, its undo
    // goes to journal; beside, the new file is made whole.
    bool prepare(const std::shared_ptr<WriteJournal> &journal);

    // The steps of a batch's round, in order, each once the step before it
    // was taken for every change of the round; each false once the change
    // failed (and was put back) or was killed.
    bool journaled(); // the journal is on the disk
    bool apply();     // in place: the new bytes go into the file
    bool synced();    // the round has synced the file (syncError says how)
    bool place();     // beside: the new file takes the real one's place
    bool placed();    // its folder is synced: the change is complete

    // Closes the files and so unlocks the real one: a new file beside that
    // was not placed is removed, and the file's name in the journal goes.
    void closeAndUnlock();
    // As a kill leaves it: the files are closed, nothing is removed.
    void abandon();
    // A failure of the round before the change touched the file.
    void failWith(Error error, const QString &text) { fail(error, text); }
    // The replaced file, still open (closing it may take a while, as its
    // blocks are freed); -1 unless the change was placed beside.
    int takeOldFile();

    Way way() const { return m_way; }
    bool failed() const { return m_error != SafeFile::NoError; }
    bool killed() const { return m_error == SafeFile::Killed; }
    Error error() const { return m_error; }
    const QString &errorText() const { return m_errorText; }
    const QString &target() const { return m_target; }
    const FileId &id() const { return m_id; }
    bool exists() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }
    WriteJournal *journal() const { return m_journal.get(); }
    // The folder to sync once the new file is placed.
    QByteArray folder() const;
    // The file the round syncs: the real one, or the new one beside.
    int fileToSync() const { return m_way == Way::Beside ? m_out : m_fd; }
    // Set by the round: the errno of a failed sync, else 0.
    int syncError = 0;
    quint64 key = 0;

private:
    struct Piece {
        qint64 from = -1; // old bytes from here; -1: the new bytes below
        qint64 length = 0;
        QByteArray bytes;
    };
    struct Changed {
        qint64 offset = 0;
        QByteArray bytes;
    };
    enum class Made { Done, InPlace, Failed };

    bool fail(Error error, const QString &text);
    // Asks the test seam at step: true when the change goes on; otherwise it
    // fails, or stops as a kill would, as the seam answers.
    bool seamAllows(Step step);
    // Opens (unless opened is the file open already) and locks the file.
    bool lock(const SafeFile::Options &options, int opened);
    bool inPlace(qint64 moved);
    Made beside();
    bool copyAttributes(QString &why);
    bool newChecksum(qint64 from, quint32 &crc) const;
    bool writePieces(int out, qint64 from) const;
    bool copyOld(qint64 from, qint64 length, int out, qint64 to) const;
    void undo();
    void dropNewFile();

    QString m_target;
    QByteArray m_native; // the real file's path as the file system has it
    QByteArray m_newNative;
    int m_fd = -1;  // the real file, locked
    int m_out = -1; // the new file beside
    FileId m_id;
    qint64 m_size = 0;
    timespec m_modified{};
    unsigned m_mode = 0;
    unsigned m_uid = 0, m_gid = 0;
    unsigned m_links = 1;
    bool m_keepTime = false;
    bool m_create = false;
    bool m_overwrite = false;

    std::vector<Piece> m_pieces;
    qint64 m_newLength = 0;
    Way m_way = Way::Undecided;
    std::shared_ptr<WriteJournal> m_journal;
    std::vector<Changed> m_changed; // in place: new bytes at their places
    qint64 m_rewriteFrom = -1;      // in place: everything from here on is written anew
    qint64 m_recordAt = -1;         // the undo's place in the journal
    qint64 m_savedAt = -1;          // where its old bytes begin there
    bool m_touched = false;         // the real file was changed
    bool m_placed = false;
    Error m_error = SafeFile::NoError;
    QString m_errorText;
};

// A change of the file that waits in a batch of this program is made
// durable first, so a second writer of the file never waits for itself.
// beforeWaiting is asked first when there is one: false gives up (and so
// does settleBatchOf).
bool settleBatchOf(const FileId &file, const std::function<bool()> &beforeWaiting);

} // namespace tvl::shell
