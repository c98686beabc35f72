#include "platform/gxmplay/FileTags.h"

#include "platform/gxmplay/Id3v2Reader.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Codec.h"

#include <unistd.h>

namespace tvl::gxmplay {

namespace {

// A fixed-width text field: up to the first zero byte, trailing blanks dropped.
QString fieldText(const QByteArray &bytes, int offset, int width)
{
    QByteArray field = bytes.mid(offset, width);
    const int nul = field.indexOf('\0');
    if (nul >= 0)
        field.truncate(nul);
    QString text = vbrt::fromWindows1252(field);
    while (!text.isEmpty() && text.back() == QLatin1Char(' '))
        text.chop(1);
    return text;
}

qint32 int32At(const QByteArray &b, int offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + offset);
    return qint32(quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
}

qint16 int16At(const QByteArray &b, int offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + offset);
    return qint16(quint16(p[0]) | quint16(p[1]) << 8);
}

QByteArray readTail(int fd, qint64 size)
{
    const qint64 n = qMin<qint64>(size, kRecordSize);
    QByteArray tail(int(qMax<qint64>(n, 0)), '\0');
    qint64 done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, tail.data() + done, size_t(n - done), off_t(size - n + done));
        if (got <= 0)
            break;
        done += got;
    }
    tail.truncate(int(done));
    return tail;
}

void parseId3v1(const QByteArray &tag, bool recordComment, FileTags &tags)
{
    tags.v1Title = fieldText(tag, 3, 30);
    tags.v1Artist = fieldText(tag, 33, 30);
    tags.v1Album = fieldText(tag, 63, 30);
    tags.v1Year = fieldText(tag, 93, 4);
    const auto *c = reinterpret_cast<const unsigned char *>(tag.constData()) + 97;
    if (!recordComment && c[28] == 0 && c[29] != 0) {
        // ID3v1.1: the last comment byte is the track number.
        tags.v1Comment = fieldText(tag, 97, 28);
        tags.v1Track = QString::number(c[29]);
    } else {
        tags.v1Comment = fieldText(tag, 97, 30);
    }
    tags.v1GenreNumber = static_cast<unsigned char>(tag.at(127));
}

} // namespace

void parseEndBlock(const QByteArray &tail, FileTags &tags)
{
    if (tail.size() >= kRecordSize) {
        const QByteArray record = tail.right(kRecordSize);
        if (record.startsWith("TAV")) {
            tags.storedRating = static_cast<unsigned char>(record.at(3));
            tags.storedFid = fieldText(record, 4, 12);
            tags.storedBpm = fieldText(record, 16, 3);
            tags.blockVersion = int16At(record, 32);
            tags.storedNormalize = int16At(record, 34);
            tags.storedFrameStart = int32At(record, 36);
            tags.storedFrameStop = int32At(record, 40);
            // The record carries the track number for the ID3v1 side; its
            // comment uses all 30 bytes.
            tags.v1Track = fieldText(record, 44, 2);
            const QByteArray id3 = record.mid(kProductBlockSize);
            if (id3.startsWith("TAG"))
                parseId3v1(id3, true, tags);
            return;
        }
    }
    if (tail.size() >= kId3v1Size) {
        const QByteArray id3 = tail.right(kId3v1Size);
        if (id3.startsWith("TAG"))
            parseId3v1(id3, false, tags);
    }
}

qint64 trailingTagBytes(int fd, qint64 size)
{
    const qint64 n = qMin<qint64>(size, kRecordSize);
    QByteArray tail(int(n), '\0');
    if (n <= 0 || ::pread(fd, tail.data(), size_t(n), off_t(size - n)) != n)
        return 0;
    if (n == kRecordSize && tail.startsWith("TAV"))
        return kRecordSize;
    if (n >= kId3v1Size && tail.right(kId3v1Size).startsWith("TAG"))
        return kId3v1Size;
    return 0;
}

FileTags readFileTags(const QString &path)
{
    FileTags tags;
    // Opened once, as every file from outside is: a pipe or a device is not
    // opened (it would block the readers), and both readers read the file
    // that was checked. A track is read in pieces: no bound on its size.
    const shell::OutsideFile file(path, shell::OutsideFile::Access::Read, shell::readInPieces());
    if (!file.isOpen())
        return tags;
    parseEndBlock(readTail(file.handle(), file.size()), tags);
    readId3v2Tag(file.handle(), file.size(), tags);
    return tags;
}

} // namespace tvl::gxmplay
