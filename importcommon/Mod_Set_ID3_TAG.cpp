/*
 * Serialises the 174-byte tag record at fixed offsets, parses it back, and rewrites the end of a
 * file through the safe-write layer. putRecord marks the record, opens the file, reads its last
 * 174 bytes, keeps the part TagRecordKeep allows and writes the new record after it. The two
 * WriteTagRecord forms differ only in committing alone or into a sync batch.
 */
#include "importcommon/Mod_Set_ID3_TAG.h"

#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/SyncBatch.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"

#include <QtEndian>
#include <cstring>

namespace tvl {

namespace {

template <typename T> void putNumber(QByteArray &out, int offset, T value)
{
    qToLittleEndian<T>(value, out.data() + offset);
}

template <typename T> T getNumber(const QByteArray &in, int offset)
{
    return qFromLittleEndian<T>(in.constData() + offset);
}

} // namespace

void TagRecord::setTextField(char *field, int width, const QString &text)
{
    // The cut is made in bytes after conversion, so the text never overflows the field, and
    // shorter text leaves blank padding.
    const QByteArray bytes = vbrt::toWindows1252(text).left(width);
    std::memset(field, ' ', size_t(width));
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

QString TagRecord::textOf(const char *field, int width)
{
    QByteArray bytes(field, width);
    // A zero byte ends the text, which also drops an ID3v1.1 track number stored at the end of the
    // comment.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    while (bytes.endsWith(' '))
        bytes.chop(1);
    return vbrt::fromWindows1252(bytes);
}

QByteArray TagRecord::toBytes() const
{
    // Offsets 0 to 45 hold the product block and 46 to 173 the ID3v1 tag; numbers go in as
    // little-endian bytes.
    QByteArray out(kSize, '\0');
    auto put = [&out](int offset, const char *field, int width) {
        std::memcpy(out.data() + offset, field, size_t(width));
    };
    put(0, ProductMarker, 3);
    put(3, Note, 1);
    put(4, FID, 12);
    put(16, BPM, 3);
    putNumber<qint32>(out, 19, DTimeMsec);
    putNumber<qint32>(out, 23, DBit);
    putNumber<qint32>(out, 27, DKhz);
    out[31] = char(ReservedByte);
    putNumber<qint16>(out, 32, BlockVersion);
    putNumber<qint16>(out, 34, Normalize);
    putNumber<qint32>(out, 36, FrameStart);
    putNumber<qint32>(out, 40, FrameStop);
    put(44, Track, 2);
    put(46, TagMarker, 3);
    put(49, Id3Title, 30);
    put(79, Id3Artist, 30);
    put(109, Id3Album, 30);
    put(139, Id3Year, 4);
    put(143, Id3Comment, 30);
    // ID3v1.1: a comment that leaves its last two bytes blank gives them to
    // the track number (a 0, then the number), where every other reader of
    // ID3v1 looks for it.
    const qint64 track = qint64(vbrt::Val(textOf(Track, 2).trimmed()));
    // Example: Track "07" gives 7, so with a comment of at most 28 bytes, byte 171 becomes 0 and
    // byte 172 becomes 7. A longer comment keeps all 30 bytes and gets no track byte.
    if (track >= 1 && track <= 255 && vbrt::toWindows1252(textOf(Id3Comment, 30)).size() <= 28) {
        out[171] = '\0';
        out[172] = char(track);
    }
    out[173] = char(Id3Genre);
    return out;
}

TagRecord TagRecord::fromBytes(const QByteArray &in)
{
    TagRecord tag;
    // Fewer than kSize bytes give an all-zero record. Offsets count from the start of in, so any
    // bytes past kSize are ignored.
    if (in.size() < kSize)
        return tag;
    auto get = [&in](int offset, char *field, int width) {
        std::memcpy(field, in.constData() + offset, size_t(width));
    };
    get(0, tag.ProductMarker, 3);
    get(3, tag.Note, 1);
    get(4, tag.FID, 12);
    get(16, tag.BPM, 3);
    tag.DTimeMsec = getNumber<qint32>(in, 19);
    tag.DBit = getNumber<qint32>(in, 23);
    tag.DKhz = getNumber<qint32>(in, 27);
    tag.ReservedByte = quint8(in[31]);
    tag.BlockVersion = getNumber<qint16>(in, 32);
    tag.Normalize = getNumber<qint16>(in, 34);
    tag.FrameStart = getNumber<qint32>(in, 36);
    tag.FrameStop = getNumber<qint32>(in, 40);
    get(44, tag.Track, 2);
    get(46, tag.TagMarker, 3);
    get(49, tag.Id3Title, 30);
    get(79, tag.Id3Artist, 30);
    get(109, tag.Id3Album, 30);
    get(139, tag.Id3Year, 4);
    get(143, tag.Id3Comment, 30);
    tag.Id3Genre = quint8(in[173]);
    return tag;
}

void MarkTagRecord(TagRecord &tag)
{
    std::memcpy(tag.TagMarker, "TAG", 3);
    std::memcpy(tag.ProductMarker, "TAV", 3);
    tag.BlockVersion = 300;
}

int TagRecordKeep(const QByteArray &last)
{
    if (last.size() < TagRecord::kSize)
        return -1;
    const QByteArray end = last.right(TagRecord::kSize);
    // With exactly 174 bytes given, "TAV" first returns 0 (the old record is replaced) and "TAG"
    // at offset 46 returns 46 (the plain ID3v1 tag is replaced). Anything else returns 174, and
    // the record is appended.
    if (end.startsWith("TAV"))
        return int(last.size() - TagRecord::kSize);
    if (end.mid(46, 3) == "TAG")
        return int(last.size() - 128);
    return int(last.size());
}

namespace {

// The record as the new end of the locked file.
bool putRecord(safewrite::SafeFile &file, const QString &path, TagRecord &tag, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Marking comes before opening, so the caller's record carries the markers and the version
    // even when the write then fails.
    MarkTagRecord(tag);
    safewrite::SafeFile::Options options;
    options.keepTime = true;
    if (!file.open(path, options))
        return fail(file.errorText());
    const qint64 length = file.size();
    // The last 174 bytes must exist to be inspected, so a shorter file is refused.
    if (length < TagRecord::kSize)
        return fail(QStringLiteral("The file is shorter than a tag record: ") + path);
    const QByteArray last = file.read(length - TagRecord::kSize, TagRecord::kSize);
    if (last.size() != TagRecord::kSize)
        return fail(QStringLiteral("Cannot read the end of ") + path);
    // Example: a 10000-byte file ending in a plain ID3v1 tag keeps 10000 − 174 + 46 = 9872 bytes,
    // and the new record brings it to 10046.
    if (!file.copy(0, length - TagRecord::kSize + TagRecordKeep(last)) || !file.write(tag.toBytes()))
        return fail(file.errorText());
    return true;
}

} // namespace

bool WriteTagRecord(const QString &path, TagRecord &tag, QString *error)
{
    safewrite::SafeFile file;
    if (!putRecord(file, path, tag, error))
        return false;
    // Errors up to here come from putRecord; the commit's own failure is reported below.
    if (file.commit())
        return true;
    if (error)
        *error = file.errorText();
    return false;
}

bool WriteTagRecord(const QString &path, TagRecord &tag, safewrite::SyncBatch &batch, quint64 key,
                    QString *error)
{
    safewrite::SafeFile file;
    if (!putRecord(file, path, tag, error))
        return false;
    // As above, but the commit is handed to batch under key instead of being made alone.
    if (file.commit(batch, key))
        return true;
    if (error)
        *error = file.errorText();
    return false;
}

} // namespace tvl
