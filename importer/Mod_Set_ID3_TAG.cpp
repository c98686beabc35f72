/*
 * Reads and writes the fixed-size station record at the end of an audio file, whose fields from
 * offset 46 follow the ID3v1 layout (TAG, title, artist, album, year, comment, genre). TagRecord
 * converts between its fields and bytes, with numbers little-endian and text in Windows-1252.
 * WriteTagRecord stamps the markers and block version and decides where the record goes: over an
 * earlier record, over a plain ID3v1 tag, or after the last byte. It writes through one open
 * descriptor and restores the file's modification time. A hook set by setTagRecordWriteFault can
 * force a half write to drive the restore path.
 */
#include "importer/Mod_Set_ID3_TAG.h"

#include "platform/shell/Shell.h"

#include "platform/vbrt/Codec.h"

#include <QFile>
#include <QScopeGuard>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl {

namespace {

// A function-local static, built on first use; while it is empty no fault is injected.
std::function<bool(const QString &)> &writeFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}

template <typename T> void putNumber(QByteArray &out, int offset, T value)
{
    // Goes through a byte pointer, so odd offsets such as 19 for DTimeMsec need no alignment.
    qToLittleEndian<T>(value, out.data() + offset);
}

template <typename T> T getNumber(const QByteArray &in, int offset)
{
    return qFromLittleEndian<T>(in.constData() + offset);
}

} // namespace

void TagRecord::setTextField(char *field, int width, const QString &text)
{
    // The cut happens after conversion, so width counts bytes; a shorter text leaves the rest of
    // the field blank, not NUL.
    const QByteArray bytes = vbrt::toWindows1252(text).left(width);
    std::memset(field, ' ', size_t(width));
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

QString TagRecord::textOf(const char *field, int width)
{
    QByteArray bytes(field, width);
    // Stops at the first NUL, then drops trailing blanks, so blank-padded and NUL-padded fields
    // both come back trimmed.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    while (bytes.endsWith(' '))
        bytes.chop(1);
    return vbrt::fromWindows1252(bytes);
}

QByteArray TagRecord::toBytes() const
{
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
    out[173] = char(Id3Genre);
    return out;
}

TagRecord TagRecord::fromBytes(const QByteArray &in)
{
    TagRecord tag;
    // Input shorter than a record yields a default record instead of reading past its end.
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

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool WriteTagRecord(const QString &path, TagRecord &tag, QString *error)
{
    auto fail = [error, &path](const QString &why) {
        if (error)
            *error = why + QStringLiteral(": ") + path;
        return false;
    };
    // The record is taken by reference, so the caller's copy also carries the markers and version
    // that were written.
    std::memcpy(tag.TagMarker, "TAG", 3);
    std::memcpy(tag.ProductMarker, "TAV", 3);
    tag.BlockVersion = 300;

    // One open file for every step: the import writes a record into nearly
    // every file it reads.
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return fail(QStringLiteral("file not found"));
    // The path is checked here and the descriptor again with fstat below, since the name may point
    // elsewhere by the time it is opened.
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a file"));
    // The owner's write bit decides, also for root, who could write anyway.
    if (!(st.st_mode & S_IWUSR))
        return fail(QStringLiteral("file is read-only"));
    // O_NONBLOCK keeps open from waiting on a FIFO at the name; the fstat check then turns it
    // away.
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(QStringLiteral("cannot open for writing (") + systemText(errno) + u')');
    // Closes the descriptor on every return below.
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a file"));
    // Kept so the original modification time can be put back after the write.
    const timespec modified = st.st_mtim;
    const qint64 length = st.st_size;
    if (length < TagRecord::kSize)
        return fail(QStringLiteral("file shorter than a tag record"));
    QByteArray tail(TagRecord::kSize, '\0');
    if (::pread(fd, tail.data(), size_t(tail.size()), off_t(length - TagRecord::kSize)) != tail.size())
        return fail(QStringLiteral("cannot read the file's end"));

    // Where the record goes: over our own record, in place of a plain ID3v1
    // tag, or after the last byte.
    const bool hasId3v1 = tail.mid(46, 3) == "TAG";
    // TAV at the start wins over a bare TAG; a 5000-byte file with only an ID3v1 tag gets the
    // record at 4872, replacing those 128 bytes.
    const bool hasRecord = tail.startsWith("TAV");
    qint64 offset = length;
    if (hasRecord)
        offset = length - TagRecord::kSize;
    else if (hasId3v1)
        offset = length - 128;
    // The bytes from offset to the old end, for the restore: empty when appending, 128 over an
    // ID3v1 tag, kSize over an earlier record.
    const QByteArray oldEnd = tail.right(int(length - offset));

    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    const timespec times[2] = {{0, UTIME_OMIT}, modified};
    const QByteArray bytes = tag.toBytes();
    const bool fault = writeFault() && writeFault()(path);
    // With an injected fault only half the record is written, and the failure path runs as if the
    // write had failed.
    const qint64 wanted = fault ? bytes.size() / 2 : bytes.size();
    if (!shell::writeAll(fd, bytes.constData(), wanted, offset) || fault) {
        // No half record: the file's end goes back as it was.
        const QString why = fault ? QStringLiteral("write failed") : systemText(errno);
        // The old bytes go back first, then the truncation drops anything written past the
        // original length.
        shell::writeAll(fd, oldEnd.constData(), oldEnd.size(), offset);
        // Best effort: the caller hears of the failure either way.
        [[maybe_unused]] const bool cut = ::ftruncate(fd, off_t(length)) == 0;
        ::futimens(fd, times);
        return fail(QStringLiteral("cannot write the tag record (") + why + u')');
    }
    // A failure here is reported although the record itself is already in place.
    if (::futimens(fd, times) != 0)
        return fail(QStringLiteral("cannot restore the modification time"));
    return true;
}

void setTagRecordWriteFault(std::function<bool(const QString &path)> fault)
{
    // Replaces the hook for every later write; an empty function turns injection off.
    writeFault() = std::move(fault);
}

} // namespace tvl
