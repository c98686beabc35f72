/*
 * Stores a ChangeMark in the file's extended attribute as one checked record and reads it back.
 * encode lays out a magic word, the file's and folder's identities, the folder path, both lengths,
 * the range count and every range, then a CRC-32 of all that comes before it. decode takes a value
 * only where that CRC, the magic, the field sizes and the count all agree. putMark falls back to a
 * mark without ranges where the file system finds the value too large, and markedState judges a
 * file by its length and the ranges' checksums alone.
 */
#include "platform/shell/ChangeMark.h"

#include "platform/shell/JournalRecord.h"
#include "platform/shell/RecordFields.h"

#include <QtEndian>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <zlib.h>

namespace tvl::shell {

namespace {

constexpr quint32 kMarkMagic = 0x314D5654; // "TVM1"
// Ranges carried at most: well within the room a file system gives a
// file's attributes (one block on ext4).
constexpr size_t kMarkRanges = 48;

QByteArray encode(const ChangeMark &mark, bool withRanges)
{
    Fields f;
    f.put<quint32>(kMarkMagic);
    f.putWholeId(mark.file);
    f.putBytes(mark.folder);
    f.putWholeId(mark.folderId);
    f.put<qint64>(mark.oldLength);
    f.put<qint64>(mark.newLength);
    // Each range takes 32 bytes, so 48 of them add 1536; with 49 or more, the count is written as
    // 0 and no range follows.
    const bool ranges = withRanges && mark.ranges.size() <= kMarkRanges;
    f.put<quint32>(ranges ? quint32(mark.ranges.size()) : 0);
    if (ranges) {
        for (const ChangeMark::Range &r : mark.ranges) {
            f.put<qint64>(r.offset);
            f.put<qint64>(r.oldLength);
            f.put<qint64>(r.newLength);
            f.put<quint32>(r.oldSum);
            f.put<quint32>(r.newSum);
        }
    }
    f.put<quint32>(
        quint32(::crc32(0, reinterpret_cast<const Bytef *>(f.bytes.constData()), uInt(f.bytes.size()))));
    return f.bytes;
}

bool decode(const QByteArray &value, ChangeMark &mark)
{
    // Fewer than 8 bytes cannot hold both the magic word and the trailing checksum.
    if (value.size() < 8)
        return false;
    const QByteArray body = value.first(value.size() - 4);
    const quint32 sum = qFromLittleEndian<quint32>(value.constData() + body.size());
    if (quint32(::crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))) != sum)
        return false;
    Reader r(body);
    if (r.get<quint32>() != kMarkMagic)
        return false;
    mark.file = r.getWholeId();
    mark.folder = r.getBytes();
    mark.folderId = r.getWholeId();
    mark.oldLength = r.get<qint64>();
    mark.newLength = r.get<qint64>();
    const quint32 count = r.get<quint32>();
    for (quint32 i = 0; i < count && r.ok() && i <= kMarkRanges; ++i) {
        ChangeMark::Range range;
        range.offset = r.get<qint64>();
        range.oldLength = r.get<qint64>();
        range.newLength = r.get<qint64>();
        range.oldSum = r.get<quint32>();
        range.newSum = r.get<quint32>();
        if (range.offset < 0 || range.oldLength < 0 || range.newLength < 0)
            return false;
        mark.ranges.push_back(range);
    }
    // Trailing bytes, or a count larger than the ranges read, reject the whole mark.
    return r.atEnd() && mark.ranges.size() == count && mark.oldLength >= 0 && mark.newLength >= 0;
}

} // namespace

bool putMark(int fd, const ChangeMark &mark)
{
    QByteArray value = encode(mark, true);
    if (::fsetxattr(fd, kChangeMarkName, value.constData(), size_t(value.size()), 0) == 0)
        return true;
    // Only the errors of a value too large for the attribute room lead to the smaller mark; any
    // other failure ends here with errno set.
    if (errno != E2BIG && errno != ENOSPC && errno != ERANGE)
        return false;
    value = encode(mark, false);
    return ::fsetxattr(fd, kChangeMarkName, value.constData(), size_t(value.size()), 0) == 0;
}

std::optional<ChangeMark> readMark(int fd)
{
    QByteArray value(512, Qt::Uninitialized);
    ssize_t n = ::fgetxattr(fd, kChangeMarkName, value.data(), size_t(value.size()));
    // For a mark larger than 512 bytes, its size is asked for and it is read again at that size.
    if (n < 0 && errno == ERANGE) {
        n = ::fgetxattr(fd, kChangeMarkName, nullptr, 0);
        value.resize(qMax<ssize_t>(n, 0));
        n = n < 0 ? n : ::fgetxattr(fd, kChangeMarkName, value.data(), size_t(value.size()));
    }
    if (n <= 0)
        return std::nullopt;
    value.truncate(n);
    ChangeMark mark;
    if (!decode(value, mark))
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
    if (mark.ranges.empty() || ::fstat(fd, &st) != 0)
        return MarkedState::Unknown;
    // Both states start from the file's length, and each range can only clear them. Where a file
    // fits both, as when the two lengths and every range's old and new bytes are alike, New wins.
    bool old = st.st_size == mark.oldLength;
    bool fresh = st.st_size == mark.newLength;
    for (const ChangeMark::Range &r : mark.ranges) {
        quint32 sum = 0;
        if (old && !(checksumOf(fd, r.offset, r.oldLength, sum) && sum == r.oldSum))
            old = false;
        sum = 0;
        if (fresh && !(checksumOf(fd, r.offset, r.newLength, sum) && sum == r.newSum))
            fresh = false;
    }
    return fresh ? MarkedState::New : old ? MarkedState::Old : MarkedState::Unknown;
}

} // namespace tvl::shell
