// Files as other taggers leave them, imported by Intake under each tag
// choice setting and then written by Labelsmith's pass: an unedited pass
// keeps every value the file gives (the ID3v2 values read as before, the
// ID3v1 bytes as the import wrote them), an edit changes only what was
// edited, and what the pass writes every reader reads as written.
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "importer/IntakeCommit.h"
#include "importer/ReadFilesController.h"
#include "platform/audiogenie/AudioGenie.h"
#include "platform/gxmplay/FileTags.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "tagwriter/TagWriter.h"
#include "tests/importer/IntakeFixture.h"
#include "tests/support/Id3v2Bytes.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

#include <functional>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tvl::test {
namespace {

namespace tags = tvl::test::id3v2;

// A text frame's content in Latin-1.
QByteArray latin1(const QByteArray &text)
{
    return '\0' + text;
}

// An ID3v1 tag; track > 0 makes it ID3v1.1 (the comment then at most 28 bytes).
QByteArray id3v1(const QByteArray &title, const QByteArray &artist, const QByteArray &album,
                 const QByteArray &year, const QByteArray &comment, int track, int genre)
{
    const auto field = [](const QByteArray &text, int width) {
        return text.left(width) + QByteArray(width - qMin<int>(int(text.size()), width), '\0');
    };
    QByteArray tag = "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4);
    if (track > 0)
        tag += field(comment, 28) + '\0' + char(track);
    else
        tag += field(comment, 30);
    return tag + char(genre);
}

// A picture in a frame's content: encoding, mime, kind, description, bytes.
QByteArray apic(const QByteArray &mime, const QByteArray &description, const QByteArray &picture)
{
    return '\0' + mime + '\0' + char(3) + description + '\0' + picture;
}

QByteArray imageBytes(const char *format, Qt::GlobalColor colour, int width)
{
    QImage image(width, 40, QImage::Format_RGB32);
    image.fill(colour);
    for (int x = 0; x < width; x += 3)
        image.setPixel(x, x % 40, qRgb(x % 256, 7 * x % 256, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The frames of an ID3v2.4 tag walked by plain sizes: each frame's id and
// content; empty when a size leads anywhere but to the next frame, padding
// or the end.
QList<std::pair<QByteArray, QByteArray>> plainFrames(const QByteArray &file)
{
    QList<std::pair<QByteArray, QByteArray>> frames;
    const auto byte = [&](qsizetype at) { return quint32(quint8(file[at])); };
    const qsizetype end = 10 + qsizetype(byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    qsizetype at = 10;
    while (at + 10 <= end && file[at] != '\0') {
        const qsizetype size =
            qsizetype(byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7));
        if (at + 10 + size > end)
            return {};
        frames.append({file.mid(at, 4), file.mid(at + 10, size)});
        at += 10 + size;
    }
    return file.mid(at, end - at).count('\0') == end - at ? frames : decltype(frames)();
}

// The frame ids of a file's ID3v2.3 tag.
QList<QByteArray> frameIds(const QByteArray &file)
{
    QList<QByteArray> ids;
    const auto byte = [&](qsizetype at) { return quint32(quint8(file[at])); };
    const qsizetype end = 10 + qsizetype(byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    for (qsizetype at = 10; at + 10 <= end && file[at] != '\0';) {
        ids << file.mid(at, 4);
        at += 10 + qsizetype(byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7));
    }
    return ids;
}

// What the common readers take from a file's ID3v2 tag and its ID3v1 bytes.
struct Read {
    QStringList v2; // title, artist, album, year, genre, track, plain comments
    QByteArray v1;  // the last 128 bytes
    Read() = default;
    explicit Read(const QString &path)
    {
        const gxmplay::FileTags t = gxmplay::readFileTags(path);
        v2 = QStringList{t.v2Title, t.v2Artist, t.v2Album, t.v2Year, t.v2Genre, t.v2Track, t.v2Comments};
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            file.seek(file.size() - 128);
            v1 = file.read(128);
        }
    }
};

class ImportAndPassTest : public IntakeTest {
protected:
    void SetUp() override
    {
        IntakeTest::SetUp();
        const QString silent = makeMp3(freshDir(QStringLiteral("audio")) + QStringLiteral("/a.mp3"), NoTags,
                                       QString(), QString());
        audio = readFile(silent);
    }

    void useSetting(int setting)
    {
        ini::WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("ID3v2Tags"),
                                       QString::number(setting), context->dataPath() + "/tavolier4.ini");
        context->settings().ID3v2Tags = setting;
    }

    // The file imported by Intake: its FID in the library.
    QString import(const QString &name, const QByteArray &bytes)
    {
        const QString path = music + u'/' + name;
        writeFile(path, bytes);
        scanToEnd(5)->closing(false);
        jet::Database conn = db->open();
        jet::Recordset rs =
            conn.OpenRecordset(QStringLiteral("select FID from db_all where DName = ?"), {name});
        return rs.Eof() ? QString() : rs.Fields(0).AsText();
    }

    // Library columns changed as a user does, and the track queued.
    void edit(const QString &fid, const QVariantMap &columns)
    {
        jet::Database conn = db->open();
        for (auto it = columns.cbegin(); it != columns.cend(); ++it)
            conn.Execute(QStringLiteral("update db_all set [%1] = ? where FID = ?").arg(it.key()),
                         {it.value(), fid});
        conn.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
    }

    qint32 pass()
    {
        TagWriter writer(*context);
        writer.onLog = [this](const QString &action, const QString &detail, qint32, const QString &text) {
            log << action + u'|' + detail + u'|' + text;
        };
        return writer.WriteQueuedTags();
    }

    QString waitingPicture(const QString &fid, const QByteArray &bytes)
    {
        const QString path =
            context->dataPath() + QStringLiteral("/Image/save/") + fid + QStringLiteral(".jpg");
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, bytes);
        return path;
    }

    QByteArray audio;
    QStringList log;
};

// A tag of the version and the file's audio, with an ID3v1 tag after it.
QByteArray file(int version, const QList<QByteArray> &frames, const QByteArray &audio, const QByteArray &v1)
{
    return tags::tag(version, 0, frames.join(), 256) + audio + v1;
}

TEST_F(ImportAndPassTest, AnUneditedPassKeepsWhatEveryReaderReadsUnderEachSetting)
{
    // Files as common taggers write them, whose two tags disagree: the
    // importer chooses by the setting, and the pass finds no edit in what it
    // chose.
    const QByteArray longTitle = "A title of fifty characters, longer than ID3v1 ok";
    struct Fixture {
        const char *name;
        std::function<QByteArray(const QByteArray &audio)> make;
    };
    const Fixture fixtures[] = {
        {"ID3v2.3 title longer than ID3v1's, ID3v1.1 track, v1 year only",
         [&](const QByteArray &a) {
             return file(3,
                         {tags::frame(3, "TIT2", latin1(longTitle)), tags::frame(3, "TPE1", latin1("Band")),
                          tags::frame(3, "TCON", latin1("(13)"))},
                         a, id3v1(longTitle.left(30), "Band", "Album v1", "1999", "", 9, 13));
         }},
        {"ID3v2.4 values and an ID3v1 tag of other values, a year of zeros",
         [&](const QByteArray &a) {
             return file(4,
                         {tags::frame(4, "TIT2", latin1("Version two")),
                          tags::frame(4, "TALB", latin1("Album")), tags::frame(4, "TCON", latin1("Jazz")),
                          tags::frame(4, "TRCK", latin1("3/12")),
                          tags::frame(4, "COMM", latin1("eng") + '\0' + "v2 comment")},
                         a, id3v1("One", "V1 artist", "", "0000", "v1 comment", 0, 17));
         }},
        {"ID3v1.1 only, as an old ripper leaves it",
         [&](const QByteArray &a) { return a + id3v1("Only v1", "Ripper", "Disc", "2003", "c", 4, 0); }},
    };
    int n = 0;
    for (int setting = 1; setting <= 5; ++setting) {
        useSetting(setting);
        for (const Fixture &f : fixtures) {
            SCOPED_TRACE(QStringLiteral("setting %1, %2").arg(setting).arg(f.name).toStdString());
            const QString name = QStringLiteral("f%1.mp3").arg(++n);
            const QString fid = import(name, f.make(audio));
            ASSERT_FALSE(fid.isEmpty());
            const QString path = music + u'/' + name;
            const Read imported(path);

            edit(fid, {});
            ASSERT_EQ(pass(), 1) << log.join(u'\n').toStdString();
            const Read passed(path);
            EXPECT_EQ(passed.v2, imported.v2);
            EXPECT_EQ(passed.v1.toHex(' ').toStdString(), imported.v1.toHex(' ').toStdString());

            // A second unedited pass changes no byte.
            const QByteArray before = readFile(path);
            edit(fid, {});
            ASSERT_EQ(pass(), 1);
            EXPECT_EQ(readFile(path), before);
        }
    }
}

TEST_F(ImportAndPassTest, TheRecordKeepsTheIdThreeVOneOneTrackAndTheGenreTheRowNames)
{
    useSetting(2);
    struct Case {
        const char *name;
        QByteArray v2Genre;
        int v1Genre;
        int genreByte; // what the record's ID3v1 tag holds
    };
    const Case cases[] = {{"a genre number in ID3v2", "(13)", 255, 13},
                          {"ID3v1 Rock, ID3v2 Jazz", "Jazz", 17, 8},
                          {"no ID3v2 genre, ID3v1 Rock", "", 17, 17}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> frames{tags::frame(3, "TIT2", latin1("Song"))};
        if (!c.v2Genre.isEmpty())
            frames << tags::frame(3, "TCON", latin1(c.v2Genre));
        // As id3v2 -1 -T 9 leaves it: ID3v1.1 with track 9.
        const QString name = QStringLiteral("g%1.mp3").arg(++n);
        const QString fid =
            import(name, file(3, frames, audio, id3v1("Song", "", "", "", "note", 9, c.v1Genre)));
        ASSERT_FALSE(fid.isEmpty());
        const QString path = music + u'/' + name;
        const QByteArray imported = readFile(path).right(128);
        ASSERT_TRUE(imported.startsWith("TAG"));
        EXPECT_EQ(imported[125], '\0');
        EXPECT_EQ(int(quint8(imported[126])), 9);
        EXPECT_EQ(int(quint8(imported[127])), c.genreByte);
        EXPECT_EQ(QByteArray(imported.constData() + 97, 4), QByteArray("note"));

        edit(fid, {});
        ASSERT_EQ(pass(), 1);
        EXPECT_EQ(readFile(path).right(128).toHex(' ').toStdString(), imported.toHex(' ').toStdString());
    }
}

TEST_F(ImportAndPassTest, AYearEditInIdThreeVTwoThreeLeavesNoDayOrTimeBehind)
{
    useSetting(2);
    const QString fid =
        import(QStringLiteral("year.mp3"),
               file(3,
                    {tags::frame(3, "TIT2", latin1("Dated")), tags::frame(3, "TYER", latin1("2001")),
                     tags::frame(3, "TDAT", latin1("0106")), tags::frame(3, "TIME", latin1("1200")),
                     tags::frame(3, "TPE1", latin1("Band"))},
                    audio, QByteArray()));
    ASSERT_FALSE(fid.isEmpty());
    const QString path = music + QStringLiteral("/year.mp3");
    edit(fid, {{QStringLiteral("Jahr"), QStringLiteral("2024")}});
    ASSERT_EQ(pass(), 1);
    const QList<QByteArray> ids = frameIds(readFile(path));
    EXPECT_FALSE(ids.contains("TDAT"));
    EXPECT_FALSE(ids.contains("TIME"));
    EXPECT_TRUE(ids.contains("TPE1"));
    EXPECT_EQ(gxmplay::readFileTags(path).v2Year, QStringLiteral("2024"));
}

TEST_F(ImportAndPassTest, ACoverInAnIdThreeVTwoFourTagOfPlainSizesTakesAPlainSize)
{
    useSetting(2);
    // A tag whose frames carry plain sizes, as some writers store them: a
    // frame of 200 bytes cannot be read synchsafe.
    const QByteArray comment = latin1("eng") + '\0' + QByteArray(196, 'x');
    const QByteArray plain = QByteArray("COMM") + tags::sizeBytes(quint32(comment.size()), 4, false) +
                             QByteArray(2, '\0') + comment;
    const QByteArray tag = tags::tag(
        4, 0, tags::frame(4, "TIT2", latin1("Plain")) + plain + tags::frame(4, "TPE1", latin1("Band")), 64);
    const QString fid = import(QStringLiteral("plain.mp3"), tag + audio);
    ASSERT_FALSE(fid.isEmpty());
    const QString path = music + QStringLiteral("/plain.mp3");
    ASSERT_FALSE(plainFrames(readFile(path)).isEmpty());

    const QByteArray cover = imageBytes("JPEG", Qt::blue, 400);
    ASSERT_GT(cover.size(), 128);
    waitingPicture(fid, cover);
    edit(fid, {});
    ASSERT_EQ(pass(), 1) << log.join(u'\n').toStdString();
    const auto frames = plainFrames(readFile(path));
    ASSERT_FALSE(frames.isEmpty()) << "a frame's size leads nowhere when read plain";
    QByteArray picture;
    for (const auto &[id, content] : frames)
        if (id == "APIC")
            picture = content;
    EXPECT_TRUE(picture.endsWith(cover));
    audiogenie::AudioGenie read;
    ASSERT_TRUE(read.OpenFile(path));
    ASSERT_EQ(read.PictureCount(), 1);
    EXPECT_EQ(read.PictureData(1), cover);
    EXPECT_EQ(read.Title(), QStringLiteral("Plain"));
}

TEST_F(ImportAndPassTest, ANewCoverReplacesOnlyTheFrameTheStationWrote)
{
    useSetting(2);
    // Another program embedded cover.jpg with a description of its own; the
    // station embeds the same picture, then a new one.
    const QByteArray first = imageBytes("JPEG", Qt::red, 60);
    const QString fid = import(QStringLiteral("cover.mp3"),
                               file(3,
                                    {tags::frame(3, "TIT2", latin1("Covered")),
                                     tags::frame(3, "APIC", apic("image/jpeg", "cover desc", first))},
                                    audio, QByteArray()));
    ASSERT_FALSE(fid.isEmpty());
    const QString path = music + QStringLiteral("/cover.mp3");

    waitingPicture(fid, first);
    edit(fid, {});
    ASSERT_EQ(pass(), 1);
    const QByteArray second = imageBytes("PNG", Qt::green, 70);
    waitingPicture(fid, second);
    edit(fid, {});
    ASSERT_EQ(pass(), 1) << log.join(u'\n').toStdString();

    audiogenie::AudioGenie read;
    ASSERT_TRUE(read.OpenFile(path));
    ASSERT_EQ(read.PictureCount(), 2);
    EXPECT_EQ(read.PictureData(1), first);
    EXPECT_EQ(read.PictureData(2), second);
    // The other program's frame as it wrote it, its description and all.
    EXPECT_TRUE(readFile(path).contains(apic("image/jpeg", "cover desc", first)));
}

} // namespace
} // namespace tvl::test
