#pragma once
// The one safe-write layer: every file of a station or a user that the
// suite writes changes through it, so after a kill at any moment the file is
// wholly old or wholly new, with its modification time (kept where asked),
// permissions, owner and extended attributes (ACLs among them).
//
// The caller locks the real file (a symbolic link is followed, so it stays
// a link), reads what it needs and describes the new content as pieces: old
// bytes copied from the file and new bytes. Where the layout stays (the old
// bytes keep their places, as for a record at the end or a tag rewritten in
// its padding), the file is changed in place under an undo journal: what is
// overwritten is kept in the journal, synced, before the file is touched.
// Only where the old bytes must move (or none stay) is the whole new file
// made beside the real one, synced and renamed over it, and its folder
// synced; a file with several hard links, one whose folder this program
// cannot write in, and one whose owner or attributes a new file could not
// carry are changed in place all the same, so every name sees the change.
// A read-only file is refused.
//
// Two writers of one file: the second waits (at most Options::waitMs) until
// the first has ended, then reads the file as the first left it. Once any
// step fails, nothing replaces or changes the real file, and what was
// changed is put back.
//
// A change committed alone is on the disk when commit() returns. Changes
// committed to a SyncBatch are synced together (see there): a job writing
// many files lets the disk take them at once, and forgets an edit only
// once its file is durable.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tvl::shell {

class FileChange;
class SyncBatch;

class SafeFile {
public:
    // The points between the steps of a change, in order.
    enum Step {
        Waiting,   // another writer holds the file: this one is about to wait for it
        Locked,    // the file is this writer's; nothing is written yet
        Beside,    // a new file is about to be made beside the real one
        Journaled, // what undoes the change is on record; the real file is untouched
        Written,   // the change is in the file (in place) or the new file is whole (beside)
        Synced,    // that file is on the disk
        Placed,    // the change is complete: renamed over the real file, or its undo let go
    };
    enum Error {
        NoError,
        NotFound,      // no file at the path, or a link that leads nowhere
        Refused,       // not a regular file, read-only, or its folder cannot take a new file
        Busy,          // another writer kept the file longer than this one waits
        CannotWrite,   // the change cannot be written or synced (disk full, refused)
        CannotReplace, // the new file cannot be put in the real one's place
        Killed,        // stopped by the test seam as a kill would stop it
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
    };

    SafeFile();
    ~SafeFile(); // a change not committed leaves the file as it was
    SafeFile(const SafeFile &) = delete;
    SafeFile &operator=(const SafeFile &) = delete;

    // Locks the file at path for this writer (waiting for another one) and
    // makes whole what a killed writer of it left.
    bool open(const QString &path, const Options &options);
    bool open(const QString &path) { return open(path, Options()); }

    // The real file (links resolved); whether it exists; its length.
    QString target() const;
    bool exists() const;
    qint64 size() const;
    // Reads length bytes of the file at offset; fewer only at its end.
    QByteArray read(qint64 offset, qint64 length) const;

    // The new content, piece by piece: length bytes of the file from offset,
    // or new bytes.
    bool copy(qint64 offset, qint64 length);
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }

    // Puts the new content in the file, durably. The file is let go either way.
    bool commit();
    // Readies the change and hands it to batch, which writes and syncs it
    // with the others; key names it among the batch's outcomes. False when
    // it failed already (error() says why): then it is not in the batch.
    bool commit(SyncBatch &batch, quint64 key = 0);

    Error error() const { return m_error; }
    QString errorText() const { return m_errorText; }

private:
    // The change's error as this file's; true when there is none.
    bool takeError();

    std::unique_ptr<FileChange> m_change;
    Error m_error = NoError;
    QString m_errorText;
};

// Writes bytes as the whole content of the file at path (made when missing),
// durably. False, with the reason in *error, when the file stays as it was.
bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// True for the name of a new file made beside a real one (left behind only
// by a kill, and then removed by the next start).
bool isNewFileName(const QString &name);

// Test seam: asked at every step of every change, with the real file. Go
// lets it go on; Fail makes the step fail as a full disk would (after
// Placed nothing can fail); Refuse makes it fail as a refused permission
// would (at Beside: the folder takes no new file, so the change is made in
// place); Kill stops it there as a kill would: nothing more happens to any
// file of its batch, nothing is cleaned up, the locks go. At Waiting, Fail
// gives up at once. An empty function removes the seam.
enum class SeamAction { Go, Fail, Refuse, Kill };
void setWriteSeam(std::function<SeamAction(SafeFile::Step step, const QString &target)> seam);

} // namespace tvl::shell
