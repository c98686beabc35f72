/*
 * Stores a change mark as an extended attribute on a file: a compact binary value whose last four
 * bytes are a CRC-32 of the bytes before them. encode and decode turn a ChangeMark into that value
 * and back, and decode accepts both mark versions. markedState checks the file's length and its
 * checksummed spans against the mark to tell whether the file holds the old content or the new.
 */
#include "platform/safewrite/ChangeMark.h"

#include "platform/safewrite/JournalRecord.h"
#include "platform/safewrite/RecordFields.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <zlib.h>

namespace tvl::safewrite {

using fileid::FileId;

namespace {

// Version 1 marks (made before marks named their change) are read as naming none.
constexpr quint8 kFirstVersion = 1;
constexpr quint8 kMarkVersion = 2;
// Lengths and offsets are kept in 32 bits: a larger file gets no spans.
constexpr qint64 kLimit = 0xFFFFFFFE;

quint32 crcOf(const QByteArray &bytes)
{
    return quint32(::crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

QByteArray encode(const ChangeMark &mark)
{
    // When a length, an offset or the span count is out of range, the mark keeps no spans and both
    // lengths are written as 0xFFFFFFFF; markedState then answers Unknown.
    bool fits = mark.oldLength <= kLimit && mark.newLength <= kLimit && mark.spans.size() <= kMarkSpans;
    for (const ChangeMark::Span &s : mark.spans)
        fits = fits && s.offset <= kLimit && s.oldLength <= kLimit && s.newLength <= kLimit;
    Fields f;
    f.put<quint8>(kMarkVersion);
    f.put<quint8>(fits ? quint8(mark.spans.size()) : 0);
    f.put<quint32>(mark.file);
    f.put<quint32>(mark.change);
    f.put<quint32>(fits ? quint32(mark.oldLength) : quint32(kLimit + 1));
    f.put<quint32>(fits ? quint32(mark.newLength) : quint32(kLimit + 1));
    if (fits) {
        for (const ChangeMark::Span &s : mark.spans) {
            f.put<quint32>(quint32(s.offset));
            f.put<quint32>(quint32(s.oldLength));
            f.put<quint32>(quint32(s.newLength));
            f.put<quint32>(s.oldSum);
            f.put<quint32>(s.newSum);
        }
    }
    // The CRC covers every byte before it, and decode checks it before reading any field.
    f.put<quint32>(crcOf(f.bytes));
    return f.bytes;
}

bool decode(const QByteArray &value, ChangeMark &mark)
{
    if (value.size() < 8)
        return false;
    const QByteArray body = value.first(value.size() - 4);
    if (crcOf(body) != qFromLittleEndian<quint32>(value.constData() + body.size()))
        return false;
    Reader r(body);
    const quint8 version = r.get<quint8>();
    if (version != kMarkVersion && version != kFirstVersion)
        return false;
    const quint8 count = r.get<quint8>();
    mark.file = r.get<quint32>();
    // A version 1 mark has no change field, so it decodes with change 0.
    mark.change = version == kMarkVersion ? r.get<quint32>() : 0;
    mark.oldLength = r.get<quint32>();
    mark.newLength = r.get<quint32>();
    // A count above kMarkSpans stops the loop early, and the size check below then rejects the
    // mark; for example, a count of 255 fails.
    for (quint8 i = 0; i < count && i < kMarkSpans; ++i) {
        ChangeMark::Span s;
        s.offset = r.get<quint32>();
        s.oldLength = r.get<quint32>();
        s.newLength = r.get<quint32>();
        s.oldSum = r.get<quint32>();
        s.newSum = r.get<quint32>();
        mark.spans.push_back(s);
    }
    // atEnd rejects a value with bytes left over.
    return r.atEnd() && mark.spans.size() == count;
}

} // namespace

quint32 newChangeNumber()
{
    quint32 number = 0;
    // Zero is skipped because it is the number a version 1 mark decodes to.
    while (number == 0)
        number = QRandomGenerator::global()->generate();
    return number;
}

// A 32-bit digest of the inode, the mark and the file system.
quint32 identityCheck(const FileId &file)
{
    Fields f;
    f.put<quint64>(file.inode);
    f.put<quint64>(file.mark);
    f.putFileSystem(file.fileSystem);
    return crcOf(f.bytes);
}

bool putMark(int fd, const ChangeMark &mark)
{
    const QByteArray value = encode(mark);
    return ::fsetxattr(fd, kChangeMarkName, value.constData(), size_t(value.size()), 0) == 0;
}

std::optional<ChangeMark> readMark(int fd)
{
    // A value longer than this buffer makes fgetxattr fail, and the file then reads as having no
    // mark.
    char value[128];
    const ssize_t n = ::fgetxattr(fd, kChangeMarkName, value, sizeof value);
    ChangeMark mark;
    if (n <= 0 || !decode(QByteArray(value, n), mark))
        return std::nullopt;
    return mark;
}

void clearMark(int fd)
{
    ::fremovexattr(fd, kChangeMarkName);
}

MarkedState markedState(int fd, const ChangeMark &mark)
{
    struct stat st {};
    // A mark with no spans, which includes one for an out-of-range file, cannot tell old from new.
    if (mark.spans.empty() || ::fstat(fd, &st) != 0)
        return MarkedState::Unknown;
    bool old = st.st_size == mark.oldLength;
    bool fresh = st.st_size == mark.newLength;
    for (const ChangeMark::Span &s : mark.spans) {
        quint32 sum = 0;
        // Once a side no longer matches, the short circuit skips its remaining checksums.
        old = old && checksumOf(fd, s.offset, s.oldLength, sum) && sum == s.oldSum;
        sum = 0;
        fresh = fresh && checksumOf(fd, s.offset, s.newLength, sum) && sum == s.newSum;
    }
    // New is tested first, so content that matches both sides counts as New.
    return fresh ? MarkedState::New : old ? MarkedState::Old : MarkedState::Unknown;
}

} // namespace tvl::safewrite
