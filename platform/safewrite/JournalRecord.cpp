/*
 * Reads and writes the journal's records. Each record is a fixed front, a head, data bytes and a
 * CRC-32 of everything before that checksum. readJournal walks the records from offset 0. Where
 * one fails its checks, nextRecord searches for the next record that passes, and the bytes skipped
 * become a damaged span; a span that reaches the end is described by describeTail. RecordWriter
 * writes one record: its constructor fixes the front and head, add and addFrom append the data
 * while the checksum runs, and finish writes the checksum only when exactly the declared data went
 * in. undoHead, newFileHead and asideHead lay out the fields in the order that parseUndo,
 * parseNewFile and parseAside read them.
 */
#include "platform/safewrite/JournalRecord.h"

#include "platform/shell/Shell.h"

#include "platform/safewrite/RecordFields.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <zlib.h>

namespace tvl::safewrite {

using fileid::FileId;
using fileid::FileSystemId;
using shell::readAt;
using shell::writeAll;

namespace {

constexpr quint32 kMagic = 0x324A5654; // "TVJ2"
// 4 bytes of magic, 4 of kind, 8 of total length and 4 of head length make 20, in the order the
// RecordWriter constructor puts them.
constexpr qint64 kFrontLength = 20;    // magic, kind, length, head length
// 1 MiB: the largest piece read or buffered at once.
constexpr qint64 kChunk = 1 << 20;

// zlib's crc32 takes a uInt length, so the bytes go in pieces of at most 2^30. The result
// continues crc; a crc of 0 starts a new checksum.
quint32 crcOf(const char *data, qint64 size, quint32 crc)
{
    while (size > 0) {
        const uInt n = uInt(qMin<qint64>(size, 1 << 30));
        crc = quint32(::crc32(crc, reinterpret_cast<const Bytef *>(data), n));
        data += n;
        size -= n;
    }
    return crc;
}

// The tags of the fields added after a head's first form.
enum Tag : quint8 {
    FileSystem = 1, // the file system of the record's file
    MadeSystem = 2, // a new file record: the file system of the new file
    Folder = 3,     // the folder the file was named in (its whole identity)
    OldVersion = 4, // a new file record: the real file's length and modification time
    RealPath = 5,   // a new file record: the real file's path
    Change = 6,     // an undo record: the number its file's mark names
};

QByteArray fileSystemField(const FileSystemId &fs)
{
    Fields f;
    f.putFileSystem(fs);
    return f.bytes;
}

QByteArray folderField(const FileId &folder)
{
    Fields f;
    f.putWholeId(folder);
    return f.bytes;
}

// Reads the tagged fields that follow a head's first form, each with read;
// fields of tags this version does not know are passed over.
template <class Read> bool readTagged(Reader &r, Read read)
{
    // Each field is parsed with a Reader of its own, so a handler cannot read past it. A handler
    // that fails, such as one finding bytes left over, fails the whole head.
    while (!r.atEnd()) {
        const quint8 tag = r.get<quint8>();
        const QByteArray field = r.getBytes();
        if (!r.ok())
            return false;
        Reader f(field);
        if (!read(tag, f))
            return false;
    }
    return true;
}

// Sets only the file-system part of id, which the head's first form lacks.
bool readFileSystem(Reader &f, FileId &id)
{
    id.fileSystem = f.getFileSystem();
    return f.atEnd();
}

bool readFolder(Reader &f, FileId &folder)
{
    folder = f.getWholeId();
    return f.atEnd();
}

// dataLength is the byte count between head and checksum. Each range's old bytes and then its new
// bytes must fill it exactly: ranges (old 3, new 5) and (old 0, new 2) need dataLength 10.
bool parseUndo(const QByteArray &head, UndoRecord &u, qint64 dataLength)
{
    Reader r(head);
    u.file = r.getId();
    u.path = r.getBytes();
    u.oldLength = r.get<qint64>();
    u.newLength = r.get<qint64>();
    u.oldTime.tv_sec = time_t(r.get<qint64>());
    u.oldTime.tv_nsec = long(r.get<qint64>());
    u.keepTime = r.get<quint8>() != 0;
    const quint32 count = r.get<quint32>();
    qint64 data = 0;
    // A count larger than the head's own size stops the loop early, and the count check below then
    // fails the record.
    for (quint32 i = 0; i < count && i <= quint32(head.size()); ++i) {
        UndoRecord::Range range;
        range.offset = r.get<qint64>();
        range.oldLength = r.get<qint64>();
        range.newLength = r.get<qint64>();
        // Written as subtractions so that large stored lengths cannot overflow the sum.
        if (range.offset < 0 || range.oldLength < 0 || range.newLength < 0 ||
            range.oldLength > dataLength - data || range.newLength > dataLength - data - range.oldLength)
            return false;
        data += range.oldLength + range.newLength;
        u.ranges.push_back(range);
    }
    if (!r.ok() || u.ranges.size() != count)
        return false;
    const bool tagged = readTagged(r, [&](quint8 tag, Reader &f) {
        switch (tag) {
        case FileSystem:
            return readFileSystem(f, u.file);
        case Folder:
            return readFolder(f, u.folder);
        case Change:
            u.change = f.get<quint32>();
            return f.atEnd();
        default:
            return true;
        }
    });
    return tagged && data == dataLength && u.oldLength >= 0 && u.newLength >= 0;
}

// A new-file record carries no data, and every field past the first form is optional.
bool parseNewFile(const QByteArray &head, NewFileRecord &n)
{
    Reader r(head);
    n.file = r.getId();
    n.path = r.getBytes();
    n.made = r.getId();
    return r.ok() && readTagged(r, [&](quint8 tag, Reader &f) {
               switch (tag) {
               case FileSystem:
                   return readFileSystem(f, n.file);
               case MadeSystem:
                   return readFileSystem(f, n.made);
               case Folder:
                   return readFolder(f, n.folder);
               case OldVersion:
                   n.oldLength = f.get<qint64>();
                   n.oldModified = f.get<qint64>();
                   // -1 passes the check; newFileHead writes this field only for a length of 0 or
                   // more.
                   return f.atEnd() && n.oldLength >= -1;
               case RealPath:
                   n.realPath = f.getBytes();
                   return f.atEnd();
               default:
                   return true;
               }
           });
}

// Has no tagged fields, so any byte left after the fields fails it.
bool parseAside(const QByteArray &head, AsideRecord &a)
{
    Reader r(head);
    a.reason = r.getBytes();
    a.path = r.getBytes();
    a.when = r.get<qint64>();
    return r.atEnd();
}

bool readRecord(int fd, qint64 at, qint64 size, StoredRecord &out)
{
    char front[kFrontLength];
    // There must be room for the front and for the 4-byte checksum.
    if (size - at < kFrontLength + 4 || readAt(fd, front, kFrontLength, at) != kFrontLength)
        return false;
    if (qFromLittleEndian<quint32>(front) != kMagic)
        return false;
    const quint32 kind = qFromLittleEndian<quint32>(front + 4);
    const qint64 length = qint64(qFromLittleEndian<quint64>(front + 8));
    const qint64 headLength = qFromLittleEndian<quint32>(front + 16);
    // The length must cover front, head and checksum, and must end within the journal. With a head
    // of 30 and 10 data bytes it is 64.
    if (length < kFrontLength + 4 + headLength || length > size - at)
        return false;
    quint32 crc = 0;
    char stored[4];
    // The checksum is checked before any head is parsed, so the parsers only see bytes that were
    // written whole.
    if (!checksumOf(fd, at, length - 4, crc) || readAt(fd, stored, 4, at + length - 4) != 4 ||
        qFromLittleEndian<quint32>(stored) != crc)
        return false;
    QByteArray head(headLength, Qt::Uninitialized);
    if (readAt(fd, head.data(), headLength, at + kFrontLength) != headLength)
        return false;
    out = StoredRecord();
    out.at = at;
    out.length = length;
    out.dataAt = at + kFrontLength + headLength;
    const qint64 dataLength = length - kFrontLength - headLength - 4;
    if (kind == StoredRecord::Undo) {
        out.kind = StoredRecord::Undo;
        return parseUndo(head, out.undo, dataLength);
    }
    if (kind == StoredRecord::Aside) {
        out.kind = StoredRecord::Aside;
        return parseAside(head, out.aside);
    }
    out.kind = StoredRecord::NewFile;
    // Any kind other than the three fails.
    return kind == StoredRecord::NewFile && dataLength == 0 && parseNewFile(head, out.newFile);
}

bool startsWithMagic(int fd)
{
    char front[4];
    return readAt(fd, front, 4, 0) == 4 && qFromLittleEndian<quint32>(front) == kMagic;
}

// The first whole record after `from` (found by its magic number and its
// checksum), or size when none follows.
qint64 nextRecord(int fd, qint64 from, qint64 size)
{
    // Each buffer takes 3 bytes more than the step, so a magic that starts in the last 3 bytes of
    // one step is still whole in the buffer. For example, one at at + kChunk - 1 ends at at +
    // kChunk + 2. A match counts only where readRecord accepts the record there.
    char magic[4];
    qToLittleEndian<quint32>(kMagic, magic);
    const QByteArrayView pattern(magic, 4);
    QByteArray buffer;
    for (qint64 at = from; at < size;) {
        const qint64 n = qMin(kChunk + 3, size - at);
        buffer.resize(n);
        if (readAt(fd, buffer.data(), n, at) != n)
            return size;
        for (qsizetype k = buffer.indexOf(pattern); k >= 0; k = buffer.indexOf(pattern, k + 1)) {
            StoredRecord record;
            if (readRecord(fd, at + k, size, record))
                return at + k;
        }
        // A piece shorter than a full buffer reached the journal's end.
        if (n < kChunk + 3)
            break;
        at += kChunk;
    }
    return size;
}

// What the bytes from at to the journal's end, which are no whole record,
// can be told apart as: zeros, or the start of a record cut short (its
// front, or as much of it as there is, says it runs on past the end).
void describeTail(int fd, qint64 at, qint64 size, JournalContents::Damage &damage)
{
    QByteArray bytes(qMin<qint64>(size - at, kChunk), Qt::Uninitialized);
    bool zeros = true;
    // Stops at the first piece with a non-zero byte.
    for (qint64 k = at; k < size && zeros; k += bytes.size()) {
        const qint64 n = qMin<qint64>(bytes.size(), size - k);
        if (readAt(fd, bytes.data(), n, k) != n)
            return;
        zeros = std::all_of(bytes.constData(), bytes.constData() + n, [](char c) { return c == 0; });
    }
    damage.zeros = zeros;
    if (zeros)
        return;
    char front[kFrontLength];
    const qint64 n = qMin<qint64>(kFrontLength, size - at);
    if (readAt(fd, front, n, at) != n)
        return;
    char magic[4];
    qToLittleEndian<quint32>(kMagic, magic);
    // Compares only as many magic bytes as there are. Two remaining bytes that match count as a
    // cut front.
    if (std::memcmp(front, magic, size_t(qMin<qint64>(n, 4))) != 0)
        return;
    if (n < kFrontLength) {
        damage.cut = true; // not even its front was written whole
        return;
    }
    const quint32 kind = qFromLittleEndian<quint32>(front + 4);
    const qint64 length = qint64(qFromLittleEndian<quint64>(front + 8));
    const qint64 headLength = qFromLittleEndian<quint32>(front + 16);
    damage.cut = (kind == StoredRecord::Undo || kind == StoredRecord::NewFile) && length > size - at;
    // The head must lie in the bytes present and fit within the length the front claims, or the
    // damaged file stays unnamed.
    if (!damage.cut || headLength > size - at - kFrontLength || length < kFrontLength + headLength + 4)
        return;
    QByteArray head(headLength, Qt::Uninitialized);
    if (readAt(fd, head.data(), headLength, at + kFrontLength) != headLength)
        return;
    UndoRecord undo;
    NewFileRecord made;
    if (kind == StoredRecord::Undo && parseUndo(head, undo, length - kFrontLength - headLength - 4))
        damage.file = undo.file;
    else if (kind == StoredRecord::NewFile && parseNewFile(head, made))
        damage.file = made.file;
}

} // namespace

// Continues crc rather than starting over, so a caller can chain several spans; a caller starts
// with 0. False on any short read.
bool checksumOf(int fd, qint64 offset, qint64 length, quint32 &crc)
{
    QByteArray buffer(qMin(length, kChunk), Qt::Uninitialized);
    while (length > 0) {
        const qint64 n = qMin<qint64>(length, buffer.size());
        if (readAt(fd, buffer.data(), n, offset) != n)
            return false;
        crc = crcOf(buffer.constData(), n, crc);
        offset += n;
        length -= n;
    }
    return true;
}

// Range i's old bytes follow the old and new bytes of every range before it. With ranges (3, 5)
// and (4, 1), oldBytesAt(1) is dataAt + 8, and that range's new bytes begin at dataAt + 12.
qint64 StoredRecord::oldBytesAt(size_t i) const
{
    qint64 at = dataAt;
    for (size_t k = 0; k < i; ++k)
        at += undo.ranges[k].oldLength + undo.ranges[k].newLength;
    return at;
}

JournalContents readJournal(int fd)
{
    JournalContents contents;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return contents;
    const qint64 size = st.st_size;
    // The size is taken once, from the fstat above.
    for (qint64 at = 0; at < size;) {
        StoredRecord record;
        if (readRecord(fd, at, size, record)) {
            contents.records.push_back(record);
            at += record.length;
            continue;
        }
        // The search starts one byte on, so the failed record's own magic is not met again.
        const qint64 next = nextRecord(fd, at + 1, size);
        JournalContents::Damage damage{at, next - at, false, false, {}};
        if (next == size)
            describeTail(fd, at, size, damage);
        contents.damaged.push_back(damage);
        at = next;
    }
    // Nothing of this layer's in it, and not what a power cut leaves.
    contents.foreign = contents.records.empty() && !contents.damaged.empty() && !contents.damaged[0].zeros &&
                       !contents.damaged[0].cut && !startsWithMagic(fd);
    return contents;
}

bool readRecordAt(int fd, qint64 at, StoredRecord &out)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && readRecord(fd, at, st.st_size, out);
}

// Tagged fields go in only when known or non-zero. A record without them reads back with those
// fields as a fresh UndoRecord holds them.
QByteArray undoHead(const UndoRecord &u)
{
    Fields f;
    f.putId(u.file);
    f.putBytes(u.path);
    f.put<qint64>(u.oldLength);
    f.put<qint64>(u.newLength);
    f.put<qint64>(u.oldTime.tv_sec);
    f.put<qint64>(u.oldTime.tv_nsec);
    f.put<quint8>(u.keepTime ? 1 : 0);
    f.put<quint32>(quint32(u.ranges.size()));
    for (const UndoRecord::Range &r : u.ranges) {
        f.put<qint64>(r.offset);
        f.put<qint64>(r.oldLength);
        f.put<qint64>(r.newLength);
    }
    if (u.file.fileSystem.known())
        f.putTagged(FileSystem, fileSystemField(u.file.fileSystem));
    if (u.folder.known())
        f.putTagged(Folder, folderField(u.folder));
    if (u.change != 0) {
        Fields change;
        change.put<quint32>(u.change);
        f.putTagged(Change, change.bytes);
    }
    return f.bytes;
}

QByteArray newFileHead(const NewFileRecord &n)
{
    Fields f;
    f.putId(n.file);
    f.putBytes(n.path);
    f.putId(n.made);
    if (n.file.fileSystem.known())
        f.putTagged(FileSystem, fileSystemField(n.file.fileSystem));
    if (n.made.fileSystem.known())
        f.putTagged(MadeSystem, fileSystemField(n.made.fileSystem));
    if (n.folder.known())
        f.putTagged(Folder, folderField(n.folder));
    if (!n.realPath.isEmpty()) {
        Fields path;
        path.putBytes(n.realPath);
        f.putTagged(RealPath, path.bytes);
    }
    if (n.oldLength >= 0) {
        Fields old;
        old.put<qint64>(n.oldLength);
        old.put<qint64>(n.oldModified);
        f.putTagged(OldVersion, old.bytes);
    }
    return f.bytes;
}

QByteArray asideHead(const AsideRecord &a)
{
    Fields f;
    f.putBytes(a.reason);
    f.putBytes(a.path);
    f.put<qint64>(a.when);
    return f.bytes;
}

// m_end is where the record ends: after the front, head, dataLength bytes and the 4-byte checksum.
// Front and head stay buffered until the first flush, and their CRC starts the record's checksum.
RecordWriter::RecordWriter(int journal, qint64 at, StoredRecord::Kind kind, const QByteArray &head,
                           qint64 dataLength)
    : m_journal(journal), m_written(at), m_dataAt(at + kFrontLength + head.size()),
      m_end(m_dataAt + dataLength + 4)
{
    Fields front;
    front.put<quint32>(kMagic);
    front.put<quint32>(kind);
    front.put<quint64>(quint64(m_end - at));
    front.put<quint32>(quint32(head.size()));
    m_buffer = front.bytes + head;
    m_crc = crcOf(m_buffer.constData(), m_buffer.size(), 0);
}

// After a failed write nothing more is written, though the buffer is dropped either way.
bool RecordWriter::flush()
{
    if (m_ok && !m_buffer.isEmpty()) {
        m_ok = writeAll(m_journal, m_buffer.constData(), m_buffer.size(), m_written);
        m_written += m_buffer.size();
    }
    m_buffer.clear();
    return m_ok;
}

bool RecordWriter::add(const char *data, qint64 size, quint32 *sum)
{
    // The bytes' own checksum once, added to the record's and to sum.
    const quint32 crc = crcOf(data, size, 0);
    // crc32_combine joins the piece's checksum to the record's and to the caller's, so each byte
    // is scanned only once.
    m_crc = quint32(::crc32_combine(m_crc, crc, z_off_t(size)));
    if (sum)
        *sum = quint32(::crc32_combine(*sum, crc, z_off_t(size)));
    // A piece that would push the buffer past kChunk flushes it first. A piece larger than kChunk
    // is then written directly, so bytes keep their order.
    if (m_buffer.size() + size > kChunk && !flush())
        return false;
    if (size > kChunk) {
        m_ok = writeAll(m_journal, data, size, m_written);
        m_written += size;
        return m_ok;
    }
    m_buffer.append(data, size);
    return true;
}

bool RecordWriter::addFrom(int fd, qint64 offset, qint64 length, quint32 *sum)
{
    QByteArray buffer(qMin(length, kChunk), Qt::Uninitialized);
    while (length > 0) {
        const qint64 n = qMin<qint64>(length, buffer.size());
        const qint64 got = readAt(fd, buffer.data(), n, offset);
        if (got != n) {
            // readAt returned a short count with no error, so errno is set for the caller's
            // message.
            if (got >= 0)
                errno = EIO; // the file ended early
            return m_ok = false;
        }
        if (!add(buffer.constData(), n, sum))
            return false;
        offset += n;
        length -= n;
    }
    return true;
}

bool RecordWriter::finish()
{
    if (!flush())
        return false;
    // Exactly dataLength bytes must have gone in. Declaring 10 and adding 9 fails with EINVAL, and
    // no checksum is written.
    if (m_written != m_end - 4) {
        errno = EINVAL;
        return m_ok = false;
    }
    char tail[4];
    qToLittleEndian<quint32>(m_crc, tail);
    return m_ok = writeAll(m_journal, tail, 4, m_written);
}

} // namespace tvl::safewrite
