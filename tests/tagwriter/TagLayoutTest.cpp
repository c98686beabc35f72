// Tags that are not textbook-perfect, as other taggers leave them, through
// the importer's reading and a tag writer's pass whose row holds what the
// importer staged (nobody edited it): plain ID3v2.4 frame sizes, a tag after
// a few leading bytes, a frame of size 0, a frame cut off by the tag's end,
// values longer than their column, numbers the column holds as less than
// they are. The importer reads what the file holds, and the pass keeps
// every frame the file held, byte for byte and in its order: it adds only
// the station's FID. A tag with a frame whose end no reader can tell is
// left as it is, and the log says why.
#include "platform/gxmplay/FileTags.h"
#include "tests/support/Id3v2Bytes.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnv.h"
#include "tests/tagwriter/TagWriterFixture.h"

#include <QColor>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace tvl::test {
namespace {

using id3v2::frame;
using id3v2::sizeBytes;

QByteArray latin1(const QByteArray &text)
{
    return '\0' + text;
}

// An ID3v2.4 frame whose size is written plain, as some taggers do.
QByteArray plainSized(const QByteArray &id, const QByteArray &content)
{
    return id + sizeBytes(quint32(content.size()), 4, false) + QByteArray(2, '\0') + content;
}

struct Form {
    const char *what;
    QByteArray lead; // bytes before the tag
    int version = 3;
    QList<QByteArray> frames; // the tag's frames, in order
    int padding = 32;
    QByteArray cut;              // a frame cut off by the end of the tag, after the others
    QVariantMap row;             // what the importer staged
    QMap<QString, QString> read; // what the importer reads of the file (columns)
    bool refused = false;        // the tag cannot be written again
};

QString repeated(const char *text, int n)
{
    return QString::fromLatin1(text).repeated(n);
}

QList<Form> forms()
{
    const QString long301 = repeated("abcdefghij", 31).left(301);
    const QString long428 = repeated("Kommentar ", 43).left(428);
    // A comment of 129 bytes: its plain size 00 00 00 81 is 1 when read synchsafe.
    const QByteArray comment129 = latin1("eng" + QByteArray(1, '\0') + QByteArray(124, 'c'));
    return {
        {"an ID3v2.4 comment of 129 bytes with a plain size first",
         {},
         4,
         {plainSized("COMM", comment129), frame(4, "TIT2", latin1("Real Title")),
          frame(4, "TPE1", latin1("Real Artist")), frame(4, "TALB", latin1("Real Album")),
          frame(4, "TDRC", latin1("1999"))},
         32,
         {},
         {{"Titel", "Real Title"}, {"Interpret", "Real Artist"}, {"Album", "Real Album"}, {"Jahr", "1999"}},
         {{"Titel", "Real Title"}, {"Interpret", "Real Artist"}, {"Album", "Real Album"}}},
        {"an ID3v2.4 last frame of 300 bytes with a plain size",
         {},
         4,
         {frame(4, "TIT2", latin1("Plain Last")),
          plainSized("COMM", latin1("deu" + QByteArray(1, '\0') + QByteArray(295, 'k')))},
         32,
         {},
         {{"Titel", "Plain Last"}, {"Kommentar", QString(255, u'k')}},
         {{"Titel", "Plain Last"}, {"Kommentar", QString(295, u'k')}}},
        {"a tag after leading bytes",
         QByteArray("\0\0JUNK\0\0", 8),
         3,
         {frame(3, "TIT2", latin1("Lead Title")), frame(3, "TPE1", latin1("Lead Artist")),
          frame(3, "TALB", latin1("Lead Album")), frame(3, "TYER", latin1("1987")),
          frame(3, "TCON", latin1("Jazz")),
          frame(3, "COMM", latin1("deu" + QByteArray(1, '\0') + "lead words"))},
         32,
         {},
         {{"Titel", "Lead Title"},
          {"Interpret", "Lead Artist"},
          {"Album", "Lead Album"},
          {"Jahr", "1987"},
          {"Genre", "Jazz"},
          {"Kommentar", "lead words"}},
         {{"Titel", "Lead Title"}, {"Album", "Lead Album"}, {"Kommentar", "lead words"}}},
        {"frames behind a frame of size 0",
         {},
         3,
         {frame(3, "TIT1", QByteArray()), frame(3, "TIT2", latin1("old title")),
          frame(3, "TPE1", latin1("old artist"))},
         32,
         {},
         {{"Titel", "old title"}, {"Interpret", "old artist"}},
         {{"Titel", "old title"}, {"Interpret", "old artist"}}},
        {"a frame cut off by the end of the tag",
         {},
         3,
         {frame(3, "TIT2", latin1("Cut Before"))},
         0,
         QByteArray("TALB") + sizeBytes(50, 4, false) + QByteArray(2, '\0') + latin1("cut album"),
         {{"Titel", "Cut Before"}, {"Album", "cut album"}},
         {{"Titel", "Cut Before"}, {"Album", "cut album"}}},
        {"values longer than their columns",
         {},
         3,
         {frame(3, "TIT2", latin1(long301.toLatin1())), frame(3, "TPE1", latin1(long301.toLatin1())),
          frame(3, "TALB", latin1(long301.toLatin1())),
          frame(3, "COMM", latin1("deu" + QByteArray(1, '\0') + long428.toLatin1()))},
         32,
         {},
         {{"Titel", long301.left(255)},
          {"Interpret", long301.left(255)},
          {"Album", long301.left(255)},
          {"Kommentar", long428.left(255).trimmed()}},
         {{"Titel", long301}, {"Kommentar", long428.trimmed()}}},
        {"numbers the columns hold as less than they are",
         {},
         3,
         {frame(3, "TIT2", latin1("Numbers")), frame(3, "TRCK", latin1("123/150")),
          frame(3, "TYER", latin1("04")), frame(3, "TBPM", latin1("1234"))},
         32,
         {},
         {{"Titel", "Numbers"}, {"Track", "12"}, {"Jahr", "4   "}, {"BPM", "123"}},
         {{"Track", "123"}, {"Jahr", "04"}, {"BPM", "1234"}}},
        {"track 7 of 12 staged as 07",
         {},
         3,
         {frame(3, "TIT2", latin1("Seven")), frame(3, "TRCK", latin1("7/12"))},
         32,
         {},
         {{"Titel", "Seven"}, {"Track", "07"}},
         {{"Track", "7"}}},
        {"an ID3v2.4 frame whose end no size reading finds",
         {},
         4,
         {frame(4, "TIT2", latin1("Nowhere")), QByteArray("TPE1") + QByteArray("\x00\x00\x01\x05", 4) +
                                                   QByteArray(2, '\0') + latin1("x") + QByteArray(300, 'y')},
         32,
         {},
         {{"Titel", "Changed"}},
         {{"Titel", "Nowhere"}},
         true},
    };
}

class TagLayoutTest : public TagWriterTest {
protected:
    QString write(const Form &form, const QString &name, QByteArray &bytes, qsizetype &tagEnd)
    {
        const QString path = musicFile(QStringLiteral("mono22.mp3"), name);
        const QByteArray tag = id3v2::tag(form.version, 0, form.frames.join() + form.cut, form.padding);
        bytes = form.lead + tag + readFile(path);
        tagEnd = form.lead.size() + tag.size();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        f.open(QIODevice::ReadWrite);
        f.setFileTime(past, QFileDevice::FileModificationTime);
        return path;
    }
};

// The end of the tag that starts at at.
qsizetype tagEndAt(const QByteArray &file, qsizetype at)
{
    const auto b = [&](qsizetype i) { return qsizetype(quint8(file[at + i]) & 0x7f); };
    return at + 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
}

} // namespace

TEST_F(TagLayoutTest, APassWithNoEditKeepsEveryFrameTheImporterReads)
{
    int n = 0;
    for (const Form &form : forms()) {
        SCOPED_TRACE(form.what);
        QByteArray before;
        qsizetype tagEnd = 0;
        const QString path = write(form, QStringLiteral("form%1.mp3").arg(++n), before, tagEnd);

        // The importer reads what the file holds.
        const QMap<QString, QString> read = importedValues(path);
        for (auto it = form.read.begin(); it != form.read.end(); ++it)
            EXPECT_EQ(read.value(it.key()), it.value()) << "read: " << it.key().toStdString();

        QVariantMap row = form.row;
        for (const char *column : {"Note", "Track", "BPM"})
            if (!row.contains(column))
                row.insert(column, QVariant());
        row.insert("DTimeMsec", 0);
        QStringList log;
        queueTrack(path, row);
        const qint32 written = pass(&log);
        const QByteArray after = readFile(path);

        if (form.refused) {
            EXPECT_EQ(written, 0);
            EXPECT_TRUE(after == before) << "a tag that cannot be delimited is left as it is";
            ASSERT_EQ(log.size(), 1);
            EXPECT_TRUE(log.first().startsWith("Update ID3 Tags(Write.ID3v2)|"));
            EXPECT_TRUE(log.first().contains("TPE1")) << log.first().toStdString();
            continue;
        }
        ASSERT_EQ(written, 1) << log.join('\n').toStdString();
        // The leading bytes stay, and the tag after them.
        const qsizetype at = form.lead.size();
        EXPECT_TRUE(after.left(at) == form.lead);
        ASSERT_EQ(after.mid(at, 3), "ID3");
        const qsizetype end = tagEndAt(after, at);
        const QByteArray tag = after.mid(at, end - at);
        // Every frame the file held, byte for byte and in its order.
        qsizetype from = 10;
        for (const QByteArray &f : form.frames) {
            const qsizetype found = tag.indexOf(f, from);
            EXPECT_GE(found, 0) << "a frame of the file is gone or changed: " << f.left(4).constData();
            if (found >= 0)
                from = found + f.size();
        }
        // Only the station's FID was added.
        QByteArray rest = tag.mid(10);
        for (const QByteArray &f : form.frames)
            rest.replace(f, QByteArray());
        if (!form.cut.isEmpty()) {
            // The cut frame stays last, with nothing after it that would make it whole.
            EXPECT_TRUE(tag.endsWith(form.cut)) << "the cut frame is no longer as it stood";
            rest.chop(form.cut.size());
        }
        while (rest.endsWith('\0'))
            rest.chop(1);
        EXPECT_TRUE(rest.startsWith("TXXX") && rest.contains("Tavolier_FID"))
            << "frames added: " << rest.left(60).toStdString();
        EXPECT_EQ(rest.count("TXXX"), 1) << "frames added: " << rest.left(60).toStdString();
        // The audio follows as it was.
        EXPECT_TRUE(after.mid(end, before.size() - tagEnd) == before.mid(tagEnd));

        // And the importer still reads the same.
        const QMap<QString, QString> again = importedValues(path);
        for (auto it = form.read.begin(); it != form.read.end(); ++it)
            EXPECT_EQ(again.value(it.key()), it.value()) << "read after: " << it.key().toStdString();
    }
}

TEST_F(TagLayoutTest, ATrackNumberIsWrittenOnlyWhenItsNumberChangedAndKeepsItsTotal)
{
    // The file's "7/12" staged as "07" is no edit, nor "07" beside a file's
    // "7"; "08" is one, and keeps the file's total.
    const struct {
        const char *inFile, *track, *after;
    } cases[] = {{"7/12", "07", "7/12"},  {"7/12", "7", "7/12"},   {"7/12", "08", "08/12"},
                 {"7/12", "12", "12/12"}, {"7", "07", "7"},        {"07", "7", "07"},
                 {"7", "8", "8"},         {"7/12", "9/10", "9/10"}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.inFile) + " edited to " + c.track);
        Form form;
        form.frames = {frame(3, "TIT2", latin1("T")), frame(3, "TRCK", latin1(c.inFile))};
        QByteArray before;
        qsizetype tagEnd = 0;
        const QString path = write(form, QStringLiteral("track%1.mp3").arg(++n), before, tagEnd);
        queueTrack(path, {{"Titel", "T"}, {"Track", c.track}});
        ASSERT_EQ(pass(), 1);
        EXPECT_EQ(tagOf(path).Track(), QString::fromLatin1(c.after));
    }
}

TEST_F(TagLayoutTest, AWaitingCoverReplacesOnlyTheStationsOwnPicture)
{
    // Another program's front cover, with the description the station
    // gives its own (none).
    QByteArray foreign = QByteArray(1, '\0') + "image/jpeg" + '\0' + char(3) + '\0' + "\xff\xd8\xff\xe0";
    for (int i = 0; i < 64; ++i)
        foreign.append(char(i * 7));
    foreign += "\xff\xd9";
    const QByteArray foreignFrame = frame(3, "APIC", foreign);
    Form form;
    form.frames = {frame(3, "TIT2", latin1("Covered")), foreignFrame};
    QByteArray before;
    qsizetype tagEnd = 0;
    const QString path = write(form, QStringLiteral("covered.mp3"), before, tagEnd);
    const QString fid = queueTrack(path, {{"Titel", "Covered"}});

    QList<QByteArray> covers;
    for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue), QColor(Qt::blue)}) {
        SCOPED_TRACE(colour.name().toStdString());
        const QString waiting = waitingPicture(fid);
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(waiting, "JPEG"));
        covers << readFile(waiting);
        queue(fid);
        ASSERT_EQ(pass(), 1);
        EXPECT_FALSE(QFile::exists(waiting));
        const QByteArray after = readFile(path);
        EXPECT_TRUE(after.contains(foreignFrame)) << "the other program's picture is gone or changed";
        const audiogenie::AudioGenie tag = tagOf(path);
        ASSERT_EQ(tag.PictureCount(), 2) << "one picture of the other program's, one of the station's";
        EXPECT_TRUE(tag.PictureData(2) == covers.last());
    }
}

} // namespace tvl::test

namespace tvl::test {

TEST_F(TagLayoutTest, AnOldReceiptOfAPicturesBytesProvesOnlyAFrameAsTheStationWritesIt)
{
    // A receipt of an earlier writer names the picture's bytes only: it
    // proves a frame without description that is the front cover, as the
    // station writes its own, never another program's described frame of
    // the same picture.
    QByteArray picture = "\xff\xd8\xff\xe0";
    for (int i = 0; i < 64; ++i)
        picture.append(char(i * 5));
    picture += "\xff\xd9";
    const struct {
        const char *what;
        QByteArray description;
        bool replaced;
    } cases[] = {{"another program's described frame", "cover desc", false},
                 {"a frame as the station writes it", "", true}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray old = frame(
            3, "APIC", QByteArray(1, '\0') + "image/jpeg" + '\0' + char(3) + c.description + '\0' + picture);
        Form form;
        form.frames = {frame(3, "TIT2", latin1("Covered")), old};
        QByteArray before;
        qsizetype tagEnd = 0;
        const QString path = write(form, QStringLiteral("receipt%1.mp3").arg(++n), before, tagEnd);
        const QString fid = queueTrack(path, {{"Titel", "Covered"}});
        const QString waiting = waitingPicture(fid);
        QString receipt = waiting;
        receipt.chop(4);
        writeFile(receipt + QStringLiteral(".embedded"),
                  "Tavolier embedded picture\n" +
                      QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex() + '\n');
        const QByteArray cover = readFile(waiting);

        ASSERT_EQ(pass(), 1);
        const audiogenie::AudioGenie tag = tagOf(path);
        EXPECT_EQ(readFile(path).contains(old), !c.replaced);
        ASSERT_EQ(tag.PictureCount(), c.replaced ? 1 : 2);
        EXPECT_TRUE(tag.PictureData(tag.PictureCount()) == cover);
    }
}

TEST_F(TagLayoutTest, ATrackWhoseAudioLiesBeyondWhereTheDecoderLooksIsLeftAsItIs)
{
    // The station's decoder gives up on a stream whose first frame lies
    // more than 64 KB after the tag: no audio to write tags into.
    const struct {
        qsizetype gap;
        bool written;
    } cases[] = {{60 * 1024, true}, {66 * 1024, false}, {71 * 1024, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gap);
        const QString path = musicFile(QStringLiteral("mono22.mp3"), QStringLiteral("gap%1.mp3").arg(c.gap));
        const QByteArray bytes =
            id3v2::tag(3, 0, frame(3, "TIT2", latin1("Far")), 32) + QByteArray(c.gap, '\0') + readFile(path);
        writeFile(path, bytes);
        const QString fid = queueTrack(path, {{"Titel", "Far away"}});
        QStringList log;
        pass(&log);
        EXPECT_EQ(readFile(path) == bytes, !c.written);
        EXPECT_EQ(queued(fid), c.written ? 0 : 1);
        // One line says why (a track refused before stays queued and has its own).
        const QStringList lines = log.filter(path);
        if (!c.written) {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Update ID3 Tags(Write.ID3v2)|")))
                << lines.first().toStdString();
        }
    }
}

} // namespace tvl::test
