#include "platform/gxmplay/FileTags.h"

#include "platform/vbrt/Codec.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <commentsframe.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <textidentificationframe.h>

#include <unistd.h>

namespace tvl::gxmplay {

namespace {

const QString kEntrySeparator = QStringLiteral("<NEXTTAG>");
const QString kFieldSeparator = QString(QChar(0xFF)) + QChar(0xFE);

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

QString qstr(const TagLib::String &s)
{
    return QString::fromStdString(s.to8Bit(true));
}

QString firstText(const TagLib::ID3v2::Tag *tag, const char *id)
{
    const auto &list = tag->frameListMap()[id];
    return list.isEmpty() ? QString() : qstr(list.front()->toString());
}

void readId3v2(const QString &path, FileTags &tags)
{
    const QByteArray native = QFile::encodeName(path);
    TagLib::MPEG::File file(native.constData(), false);
    if (!file.isValid() || !file.hasID3v2Tag())
        return;
    const TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
    tags.v2Title = firstText(tag, "TIT2");
    tags.v2Artist = firstText(tag, "TPE1");
    tags.v2Album = firstText(tag, "TALB");
    tags.v2Year = firstText(tag, "TDRC");
    tags.v2Genre = firstText(tag, "TCON");
    tags.v2Category = firstText(tag, "TIT1");
    tags.v2Bpm = firstText(tag, "TBPM");
    // "7/12" is track 7.
    tags.v2Track = firstText(tag, "TRCK").section(QLatin1Char('/'), 0, 0).trimmed();

    QStringList comments;
    for (const auto *frame : tag->frameListMap()["COMM"]) {
        const auto *c = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame);
        if (!c)
            continue;
        const TagLib::ByteVector lang = c->language();
        comments << QString::fromLatin1(lang.data(), int(lang.size())) + kFieldSeparator +
                        qstr(c->description()) + kFieldSeparator + qstr(c->text());
    }
    tags.v2Comments = comments.join(kEntrySeparator);

    QStringList users;
    for (const auto *frame : tag->frameListMap()["TXXX"]) {
        const auto *u = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame);
        if (!u)
            continue;
        TagLib::StringList values = u->fieldList();
        if (!values.isEmpty())
            values.erase(values.begin()); // the first field is the description
        users << QString() + kFieldSeparator + qstr(u->description()) + kFieldSeparator +
                     qstr(values.toString(" "));
    }
    tags.v2UserTexts = users.join(kEntrySeparator);
    tags.pictureCount = int(tag->frameListMap()["APIC"].size());
}

QByteArray readTail(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const qint64 n = qMin<qint64>(size, kRecordSize);
    if (!file.seek(size - n))
        return {};
    return file.read(n);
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
    if (!QFileInfo(path).isFile()) // a pipe would block the readers
        return tags;
    parseEndBlock(readTail(path), tags);
    readId3v2(path, tags);
    return tags;
}

} // namespace tvl::gxmplay
