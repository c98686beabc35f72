#pragma once
// The one safe-write layer: every file of a station or a user that the
// suite writes changes through it, so after a kill or a power cut at any
// moment the file is wholly old or wholly new, with its modification time
// (kept where asked), permissions, owner and extended attributes (ACLs
// among them).
//
// The caller locks the real file (a symbolic link is followed, so it stays
// a link; or, through a folder the caller opened and checked, the file of a
// name in it, where a link at the name is refused), reads what it needs and
// describes the new content as pieces: old bytes copied from the file and
// new bytes. Where the layout stays (the old bytes keep their places, as for
// a record at the end or a tag rewritten in its padding), the file is
// changed in place under an undo journal. Only where the old bytes must
// move (or none stay) is the whole new file made beside the real one and
// put in its place; a file with several hard links, one whose folder this
// program cannot write in, and one whose owner or attributes a new file
// could not carry are changed in place all the same, so every name sees the
// change; but a job's own output with several links (Options::replaceLinked)
// is always replaced by a new file, so a snapshot or a person's hard-linked
// copy keeps its bytes. A read-only file is refused.
//
// A file is known by its identity (FileId.h): its file system's own
// identity, which a remount through another device keeps, its inode and its
// birth; its version adds its length and change time.
//
// THE PROTOCOL, step by step (FileChange.cpp, NewFile.cpp, SyncBatch.cpp; the records in
// JournalRecord.h, the journal in WriteJournal.h, the mark in ChangeMark.h,
// recovery's rules in JournalRecovery.h):
//
//  1. The writer opens the real file's folder, then the file in it, and
//     takes the file's lock (flock). A second writer waits, but never while
//     a batch of its own program holds locks (they are made durable and let
//     go first, SyncBatch.h). It then makes whole what a killed writer of
//     that file left (its record in the journal folder); a file whose mark
//     (ChangeMark.h) says a change of a writer of another station is under
//     way, and which is neither wholly old nor wholly new, is not written.
//     It reads the file: its version then is what every later check
//     compares with.
//  2. In place: an undo record goes into the writer's journal
//     ("j-<pid>-<random>" in the journal folder, locked while the writer
//     lives): the file's identity, its path (and, where the caller handed
//     the folder, the folder's identity), old and new length, old time, and
//     for each range it changes the old and the new bytes; a CRC-32 over the
//     whole record. The file gets a second name for the journal,
//     "f-<file system>-<inode>", made only once the record is whole. The
//     file must still be as it was read (else the change fails, step 7);
//     then it gets its mark: its old and new length, checksums of the old
//     and new bytes where the change writes, and the number of the change,
//     which its record names too (ChangeMark.h says when it reaches the
//     disk).
//     Beside: the new file is made without a name (O_TMPFILE) in the real
//     file's folder and written whole, with the owner, mode, attributes and
//     (where kept) time of the real one. A replacement will need a name
//     beside the real one (".<name>.tavolier-new-<random>") before the
//     rename: a record naming it and the new file's identity (and the real
//     file's path, length and time) goes into the journal now. A file that
//     did not exist needs no record (step 5 names it at once). Where the
//     file system makes no file without a name, the record naming it is
//     synced first, then the file made (O_EXCL), then a record of its
//     identity added and synced before any byte goes into it.
//  3. The journal is synced, and the journal folder with its new names: in
//     place before any byte of the file is touched;
//     beside together with the new file, before step 5. A record that
//     cannot be written or synced fails the change: nothing the layer makes
//     goes unrecorded.
//  4. In place: the file must still show what this writer left (else step 7);
//     the new bytes go into the file, its length is set, the old time put
//     back where kept; the file is synced, and must then show nothing but
//     this writer's change. Beside: the new file is synced.
//  5. Beside: a replacement is linked at its name beside. The real name must
//     still hold the file locked in step 1, as it was read (else step 7);
//     the new file is exchanged with it (RENAME_EXCHANGE), so the old file
//     stands at the name beside, where it is looked at once more: had
//     another program written into it or put its own file at the name in
//     that moment, the two are exchanged back (step 7). Then the old name
//     goes and the folder is synced. A file system without the exchange
//     renames over the real name instead: a write into the old file in the
//     moment between the look and the rename is found in the old file,
//     which the writer still holds, and its bytes take the name back (step
//     7); a file another program renamed over the real name in that moment
//     leaves no trace to find. A new file is linked at the real name
//     (never over a file another program made meanwhile), and the folder
//     synced. A folder that cannot be synced fails no change whose new file
//     stands at its name: the file is synced once more (which, where the
//     file system journals its names, takes the rename along), the failure
//     told where a person looks, and the change reported made, as the disk
//     holds it. A name beside that cannot be removed stays on record (its
//     journal is kept) for the next start to remove.
//  6. The change has ended: the name must still lead to the file the change
//     is in, as the writer left it (else step 7); the mark goes, the "f-"
//     name goes, then the change is reported durable, the lock let go. A
//     journal whose changes all ended goes with its writer.
//  7. Changed meanwhile: another program, which takes no lock, wrote into
//     the file or put its own at the name. The change fails
//     (ChangedMeanwhile) and that program's change stays whole: beside, the
//     new file goes (or, once placed, the other program's edit on it stays);
//     in place, before the bytes went in nothing was written, after it the
//     old bytes go back only where every byte this writer wrote is still
//     there at the length it gave (the other change lies elsewhere), else
//     the file stays as the two left it. Never is a change reported made
//     over another program's edit.
//
// What a kill or a power cut leaves at each step, and what becomes of it:
//  - before 3 ends: the file untouched; a record cut short at the journal's
//    end (its change never began) or zeros there go with the journal, never
//    called damage; a new file without a name vanishes with its writer; a
//    mark without a record, or over a file wholly old, is taken off.
//  - between 3 and the end of 4 (in place): the file old, new, or torn (in
//    the ranges, any mix of old and new bytes); the next start or the next
//    writer of the file of the station whose journal holds the record puts
//    the old bytes back (a file holding all the new bytes at the new length
//    stays new). A writer of another station does not write a file whose
//    mark does not show it wholly old or new.
//  - between 5's link and the exchange or rename: the name beside holds the
//    new file; its record names it with its identity, and the next start
//    (or writer of the real file) removes it. After the exchange, before
//    the old name went: the old file stands beside; the next start removes
//    it, or, where another program wrote into it meanwhile, puts it back.
//  - after the rename, before the folder's sync: the real name holds the
//    old or the new file, each whole.
//  - between 4's sync (or 5) and 6: the file is new; recovery finds every
//    new byte there and keeps it. A change reported durable is never undone.
//
// What proves a file is the one a record was made for (JournalRecovery.h):
// its identity, whose length lies between the old and new ones and whose
// every changed byte is the old or the new one. A name pattern, an inode or
// a time alone is never proof: a file that fails is left as it is, its
// record set aside ("aside-..." in the journal folder) and logged (standard
// error and the program's log, setJournalNotices). Recovery puts back bytes
// and length only; the file keeps the time it shows (another program's edit
// outside the record's ranges keeps its time).
//
// What the file system is assumed to do: a sync of a file makes its bytes,
// length and attributes durable, a sync of a folder the names in it; a
// rename over a name is atomic (old or new file after a crash); bytes not
// yet synced may reach the disk in any part and order (so a journal read
// back may hold zeros at its end, and each record is checked by its CRC,
// judged on its own); a lock ends with its process; every write moves a
// file's change time (to the step of the file system's clock: a write of
// another program that keeps the length and the modification time, within
// the step of this writer's own last look, is not told apart; nor is one in
// the moment between a last look and the system call it guards, where no
// exchange covers it). Nothing else is synced:
// never sync() or syncfs(), which flush other programs' data. Where a file
// system keeps no extended attributes, files carry no mark, and only the
// station whose journal holds a record finds it.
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
#include "platform/safewrite/FileChange.h"
#include "platform/safewrite/WriteSeam.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tvl::safewrite {

class SyncBatch;

class SafeFile {
public:
    // The points between the steps of a change (WriteSeam.h).
    using Step = WriteStep;
    using enum WriteStep;
    // NoError, NotFound, Refused, Busy, CannotWrite, CannotReplace, Killed, ChangedMeanwhile (FileChange.h).
    using Error = FileChange::Error;
    using enum FileChange::Error;
    // keepTime, create, waitMs, overwrite, replaceLinked (FileChange.h).
    using Options = FileChange::Options;

    SafeFile();
    ~SafeFile(); // a change not committed leaves the file as it was
    SafeFile(const SafeFile &) = delete;
    SafeFile &operator=(const SafeFile &) = delete;

    // Locks the file at path for this writer (waiting for another one) and
    // makes whole what a killed writer of it left.
    bool open(const QString &path, const Options &options);
    bool open(const QString &path) { return open(path, Options()); }
    // The same for the file `name` of the folder open as `folder` (a
    // descriptor its caller opened and checked, and keeps open until the
    // change is committed): everything is done through that descriptor,
    // never through a link at the name (one there is refused) or another
    // folder put at the folder's path meanwhile. Records name the folder's
    // path and identity, so recovery finds the file in that folder only.
    bool openAt(int folder, const QString &name, const Options &options);

    // The real file (links resolved); whether it exists; its length.
    QString target() const;
    bool exists() const;
    qint64 size() const;
    // Reads length bytes of the file at offset; fewer only at its end.
    QByteArray read(qint64 offset, qint64 length) const;

    // The new content, piece by piece: length bytes of the file from offset,
    // new bytes, or the whole content of the file at source (as it is when
    // the change is made).
    bool copy(qint64 offset, qint64 length);
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    bool writeFile(const QString &source);

    // Puts the new content in the file, durably. The file is let go either way.
    bool commit();
    // The same through batch, synced at once with whatever else it holds:
    // for a caller that commits one change after another, so they share
    // the batch's journal (SyncBatch::Journals::Kept).
    bool commitNow(SyncBatch &batch);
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

// Removes the file `name` of the open folder `folder`, durably (the folder
// synced), where it is the file expected (its identity, and, where known,
// its version: nothing another program wrote since): never a link at the
// name, never another file put there meanwhile. False, with the reason in
// *error, when the name stays; true also when nothing stands there.
bool removeFileAt(int folder, const QString &name, const fileid::FileVersion &expected,
                  QString *error = nullptr);

} // namespace tvl::safewrite
