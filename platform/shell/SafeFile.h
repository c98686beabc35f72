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
// overwritten, and what overwrites it, is kept in the journal, synced,
// before the file is touched (WriteJournal.h; what a kill leaves is made
// whole by the rules of JournalRecovery.h).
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
#include "platform/shell/FileChange.h"
#include "platform/shell/WriteSeam.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace tvl::shell {

class SyncBatch;

class SafeFile {
public:
    // The points between the steps of a change (WriteSeam.h).
    using Step = WriteStep;
    using enum WriteStep;
    // NoError, NotFound, Refused, Busy, CannotWrite, CannotReplace, Killed (FileChange.h).
    using Error = FileChange::Error;
    using enum FileChange::Error;
    // keepTime, create, waitMs, overwrite (FileChange.h).
    using Options = FileChange::Options;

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
    // new bytes, or the whole content of the file at source (as it is when
    // the change is made).
    bool copy(qint64 offset, qint64 length);
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    bool writeFile(const QString &source);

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

} // namespace tvl::shell
