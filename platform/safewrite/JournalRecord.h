#pragma once
// The records of an undo journal, as they are written and read back.
//
// A journal is a file of records, one after another: a magic number, its
// kind and its whole length; the length of its head and the head; its data;
// the CRC-32 of everything before it. Each record is judged on its own: one
// that cannot be read or does not match its checksum is damage, and the
// records after it count all the same (found again by their magic number
// and checksum).
//
// Undo: a change made in place. Head: the file (identity and real path),
// its old and new length, its modification time before the change and
// whether the change keeps it, and the ranges the change writes, each with
// its length in the old and in the new file. Data: each range's old bytes,
// then its new bytes, so recovery can tell what a killed writer can have
// left (every byte old or new) from what another program wrote since.
//
// New file: a file made beside a real one: the real file, the new file's
// path and identity (unknown in the record a writer makes before the file,
// where the file system cannot make a file without a name), and the real
// file's length and modification time when its writer locked it.
//
// A head's fields of the first form (a file's identity as device, inode
// and mark) come first; what was added since follows them as tagged fields
// (the identities' file systems, the folder a file was named in, the
// number of an undo's change), so the
// records of journals written before are read as they were written.
//
// Aside: what recovery set aside for a person (a record it did not apply,
// or damaged bytes of a journal): why, the file it was about, when, and the
// bytes as they stood.
#include "platform/fileid/FileId.h"

#include <QByteArray>

#include <ctime>
#include <vector>

namespace tvl::safewrite {

struct UndoRecord {
    fileid::FileId file;
    QByteArray path; // the real file's path when the change was made
    fileid::FileId
        folder; // the folder the file was named in, where its writer held it open; unknown otherwise
    qint64 oldLength = 0;
    qint64 newLength = 0;
    timespec oldTime{};    // the modification time before the change
    bool keepTime = false; // the changed file keeps oldTime too
    struct Range {
        qint64 offset = 0;
        qint64 oldLength = 0; // bytes of the old file here (none past its end)
        qint64 newLength = 0; // bytes of the new file here (none past its end)
    };
    std::vector<Range> ranges; // in order, not overlapping
    quint32 change = 0;        // the number the file's mark names (ChangeMark.h); 0: none
};

struct NewFileRecord {
    fileid::FileId file;   // the real file it was made for; unknown when there was none
    QByteArray path;       // the new file
    fileid::FileId made;   // the new file's identity
    fileid::FileId folder; // as UndoRecord's
    // The real file when its writer locked it: its path, its length (-1:
    // unknown) and modification time, for what another program wrote into
    // it since.
    QByteArray realPath;
    qint64 oldLength = -1;
    qint64 oldModified = 0;
};

struct AsideRecord {
    QByteArray reason; // UTF-8
    QByteArray path;   // the file the bytes were about; empty when unknown
    qint64 when = 0;   // milliseconds since the epoch
};

struct StoredRecord {
    enum Kind : quint32 { Undo = 1, NewFile = 2, Aside = 3 };
    Kind kind = Undo;
    qint64 at = 0;     // where the record begins in its journal
    qint64 length = 0; // its whole length
    UndoRecord undo;
    NewFileRecord newFile;
    AsideRecord aside;
    qint64 dataAt = 0; // undo: where the bytes of the first range begin

    const fileid::FileId &file() const { return kind == Undo ? undo.file : newFile.file; }
    // Undo: where the old and the new bytes of range i are in the journal.
    qint64 oldBytesAt(size_t i) const;
    qint64 newBytesAt(size_t i) const { return oldBytesAt(i) + undo.ranges[i].oldLength; }
};

// What a journal holds: its whole records, and the bytes between them that
// are no whole record.
struct JournalContents {
    std::vector<StoredRecord> records;
    struct Damage {
        qint64 at = 0;
        qint64 length = 0;
        // At the journal's end: zeros (what a power cut leaves of bytes not
        // yet on the disk), or the start of a record cut short (what a kill
        // or a power cut leaves of a record being written), whose head,
        // where it is whole, names `file`.
        bool zeros = false;
        bool cut = false;
        fileid::FileId file;
    };
    std::vector<Damage> damaged;
    // The journal begins with something this layer does not read (a
    // journal of another format): it is not this layer's to remove.
    bool foreign = false;
};
JournalContents readJournal(int fd);
// The record at `at` of the journal fd; false when it is not whole.
bool readRecordAt(int fd, qint64 at, StoredRecord &out);

// Writes one record into the journal fd at `at`: the head first, then the
// data in order, then finish(). Bytes go out in large writes.
class RecordWriter {
public:
    RecordWriter(int journal, qint64 at, StoredRecord::Kind kind, const QByteArray &head, qint64 dataLength);
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    // The bytes' CRC-32 is added to *sum where given (the checksum of a
    // range, for the file's mark), at no more cost than the record's own.
    bool add(const char *data, qint64 size, quint32 *sum = nullptr);
    // length bytes of the open file fd from offset.
    bool addFrom(int fd, qint64 offset, qint64 length, quint32 *sum = nullptr);
    // Writes the checksum; false (errno set) when a write failed or the
    // data was not as long as announced.
    bool finish();
    // Where the data begins, and where the next record may begin.
    qint64 dataAt() const { return m_dataAt; }
    qint64 end() const { return m_end; }

private:
    bool flush();

    int m_journal;
    qint64 m_written; // bytes of the record on their way into the journal so far
    qint64 m_dataAt;
    qint64 m_end;
    QByteArray m_buffer;
    quint32 m_crc = 0;
    bool m_ok = true;
};

// The CRC-32 of length bytes of the open file fd from offset, added to crc;
// false when they cannot all be read.
bool checksumOf(int fd, qint64 offset, qint64 length, quint32 &crc);

QByteArray undoHead(const UndoRecord &record);
QByteArray newFileHead(const NewFileRecord &record);
QByteArray asideHead(const AsideRecord &record);

} // namespace tvl::safewrite
