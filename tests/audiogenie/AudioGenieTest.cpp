// Tag writing: every frame kind written and read back, repeatable saves, the
// end of the file and the audio data kept, and a failed save that leaves the
// original file as it was.
#include "platform/audiogenie/AudioGenie.h"
#include "platform/safewrite/SafeFile.h"
#include "tests/support/TestEnv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using tvl::audiogenie::AudioGenie;
using Step = tvl::safewrite::SafeFile::Step;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// A copy of a fixture in a fresh folder, so the test may change it.
QString workCopy(const char *name)
{
    const QString target = tvl::test::freshDir() + QLatin1Char('/') + QLatin1String(name);
    EXPECT_TRUE(QFile::copy(tvl::test::sourcePath(QStringLiteral("tests/fixtures/") + name), target));
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

QByteArray bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Size of the ID3v2 tag at the start (header included), 0 without one.
int id3v2Size(const QByteArray &b)
{
    if (!b.startsWith("ID3") || b.size() < 10)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData());
    return 10 + ((p[6] & 0x7f) << 21 | (p[7] & 0x7f) << 14 | (p[8] & 0x7f) << 7 | (p[9] & 0x7f));
}

QString jpegFile(const QString &folder, Qt::GlobalColor color)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(color);
    const QString path = folder + QStringLiteral("/cover.jpg");
    EXPECT_TRUE(image.save(path, "JPEG"));
    return path;
}

int userTextIndex(const AudioGenie &tags, const QString &description)
{
    for (int i = 1; i <= tags.UserTextCount(); ++i)
        if (tags.UserTextDescription(i) == description)
            return i;
    return 0;
}

// Writes one value of every kind the callers use, with umlauts and text
// outside Latin-1.
void writeAll(AudioGenie &tags, const QString &picture)
{
    tags.setTitle(QStringLiteral("Grüße aus Köln"));
    tags.setArtist(QStringLiteral("Die Ärzte"));
    tags.setAlbum(QStringLiteral("Straße €"));
    tags.setYear(QStringLiteral("1998"));
    tags.setCategory(QStringLiteral("Schlager"));
    tags.setGenre(QStringLiteral("Pop"));
    tags.setTrack(QStringLiteral("7 "));
    tags.setBpm(128.0);
    tags.setLengthMs(215034);
    EXPECT_TRUE(tags.SetComment(1, QStringLiteral("deu"), QString(), QStringLiteral("Übermütig")));
    EXPECT_TRUE(tags.SetComment(tags.CommentCount() + 1, QStringLiteral("eng"),
                                QStringLiteral("DedizIdazo_Mood"), QStringLiteral("fröhlich")));
    // Found by description, or added, as the tag writer does.
    const auto setUser = [&](const QString &description, const QString &text) {
        const int at = userTextIndex(tags, description);
        EXPECT_TRUE(tags.SetUserText(at ? at : tags.UserTextCount() + 1, description, text));
    };
    for (int i = 1; i <= 5; ++i)
        setUser(QStringLiteral("Tavolier_User%1").arg(i), QStringLiteral("Wert %1 äöü").arg(i));
    setUser(QStringLiteral("Tavolier_FID"), QStringLiteral("200912345678"));
    setUser(QStringLiteral("Tavolier_Image"), QStringLiteral("200912345678.jpg"));
    EXPECT_TRUE(tags.SetPopularimeter(tags.PopularimeterCount() + 1, QStringLiteral("Tavolier"), 4, 1));
    EXPECT_TRUE(tags.AddPicture(picture, QString(), 1, 0, 0));
}

class WriteAndRead : public ::testing::TestWithParam<int> {};

TEST_P(WriteAndRead, EveryFrameKindComesBack)
{
    const QString file = workCopy("cbr44.mp3");
    const QString picture = jpegFile(QFileInfo(file).absolutePath(), Qt::red);

    AudioGenie writer;
    writer.setID3v2Version(GetParam());
    ASSERT_TRUE(writer.OpenFile(file));
    const int commentsBefore = writer.CommentCount();
    const int usersBefore = writer.UserTextCount();
    writeAll(writer, picture);
    ASSERT_TRUE(writer.SaveTags(file)) << writer.LastErrorText().toStdString();
    EXPECT_EQ(writer.LastErrorNumber(), 0);

    AudioGenie reader;
    ASSERT_TRUE(reader.OpenFile(file));
    EXPECT_EQ(reader.Title(), QStringLiteral("Grüße aus Köln"));
    EXPECT_EQ(reader.Artist(), QStringLiteral("Die Ärzte"));
    EXPECT_EQ(reader.Album(), QStringLiteral("Straße €"));
    EXPECT_EQ(reader.Year(), QStringLiteral("1998"));
    EXPECT_EQ(reader.Category(), QStringLiteral("Schlager"));
    EXPECT_EQ(reader.Genre(), QStringLiteral("Pop"));
    EXPECT_EQ(reader.Track().trimmed(), QStringLiteral("7")); // the fixture's track 7 stays as it is
    EXPECT_DOUBLE_EQ(reader.Bpm(), 128.0);
    EXPECT_EQ(reader.LengthMs(), 215034);

    // Comment 1 replaced, the fixture's others kept, one added.
    ASSERT_EQ(reader.CommentCount(), commentsBefore + 1);
    EXPECT_EQ(reader.CommentLanguage(1), QStringLiteral("deu"));
    EXPECT_EQ(reader.CommentDescription(1), QString());
    EXPECT_EQ(reader.CommentText(1), QStringLiteral("Übermütig"));
    EXPECT_EQ(reader.CommentDescription(reader.CommentCount()), QStringLiteral("DedizIdazo_Mood"));
    EXPECT_EQ(reader.CommentText(reader.CommentCount()), QStringLiteral("fröhlich"));

    // The fixture carries Tavolier_User1 and Tavolier_FID already.
    ASSERT_EQ(reader.UserTextCount(), usersBefore + 5);
    for (int i = 1; i <= 5; ++i) {
        const int at = userTextIndex(reader, QStringLiteral("Tavolier_User%1").arg(i));
        ASSERT_GT(at, 0);
        EXPECT_EQ(reader.UserText(at), QStringLiteral("Wert %1 äöü").arg(i));
    }
    EXPECT_EQ(reader.UserText(userTextIndex(reader, QStringLiteral("Tavolier_Image"))),
              QStringLiteral("200912345678.jpg"));

    ASSERT_EQ(reader.PopularimeterCount(), 1);
    EXPECT_EQ(reader.PopularimeterOwner(1), QStringLiteral("Tavolier"));
    EXPECT_EQ(reader.PopularimeterRating(1), 4);
    EXPECT_EQ(reader.PopularimeterCounter(1), 1);

    // The new picture comes beside the fixture's, which has the same (empty)
    // description and stays.
    ASSERT_EQ(reader.PictureCount(), 2);
    const QString saved = QFileInfo(file).absolutePath() + QStringLiteral("/out.jpg");
    ASSERT_TRUE(reader.SavePictureFile(2, saved));
    EXPECT_EQ(bytes(saved), bytes(picture)); // a JPEG is saved as it is
}

INSTANTIATE_TEST_SUITE_P(Versions, WriteAndRead, ::testing::Values(3, 4));

TEST(AudioGenie, PictureInAnotherFormatIsSavedAsJpeg)
{
    const QString file = workCopy("s48.mp3");
    const QString folder = QFileInfo(file).absolutePath();
    QImage image(5, 4, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(folder + QStringLiteral("/cover.png"), "PNG"));
    AudioGenie writer;
    ASSERT_TRUE(writer.OpenFile(file));
    ASSERT_TRUE(writer.AddPicture(folder + QStringLiteral("/cover.png"), QStringLiteral("Cover"), 1, 0, 0));
    ASSERT_TRUE(writer.SaveTags(file));

    AudioGenie tags;
    ASSERT_TRUE(tags.OpenFile(file));
    ASSERT_EQ(tags.PictureCount(), 1);
    const QString target = folder + QStringLiteral("/cover.jpg");
    ASSERT_TRUE(tags.SavePictureFile(1, target));
    const QByteArray jpeg = bytes(target);
    EXPECT_TRUE(jpeg.startsWith("\xff\xd8"));
    EXPECT_EQ(QImage::fromData(jpeg, "JPEG").size(), QSize(5, 4));
    EXPECT_FALSE(tags.SavePictureFile(2, target));
    EXPECT_NE(tags.LastErrorNumber(), 0);

    // Over a cover saved before, a picture is whole or not there: a disk
    // that refuses it leaves that cover as it was, and nothing beside it.
    QFile earlier(target);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
    earlier.write("an earlier cover");
    earlier.close();
    tvl::safewrite::setWriteSeam([](Step step, const QString &) {
        return step == Step::Synced ? tvl::safewrite::SeamAction::Fail : tvl::safewrite::SeamAction::Go;
    });
    EXPECT_FALSE(tags.SavePictureFile(1, target));
    tvl::safewrite::setWriteSeam(nullptr);
    EXPECT_EQ(tags.LastErrorNumber(), AudioGenie::ErrorWrite);
    EXPECT_EQ(bytes(target), QByteArray("an earlier cover"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("cover.jpg")),
              QStringList{QStringLiteral("cover.jpg")});
}

TEST(AudioGenie, SavingTheSameTagsTwiceGivesTheSameFile)
{
    const QString file = workCopy("vbr44.mp3");
    const QString picture = jpegFile(QFileInfo(file).absolutePath(), Qt::blue);
    QByteArray after[2];
    for (QByteArray &result : after) {
        AudioGenie tags;
        ASSERT_TRUE(tags.OpenFile(file));
        // The second round finds the frames of the first and replaces them.
        tags.setTitle(QStringLiteral("Zweimal Ä"));
        tags.setBpm(87);
        ASSERT_TRUE(tags.SetComment(1, QStringLiteral("deu"), QString(), QStringLiteral("Größe")));
        const int fid = userTextIndex(tags, QStringLiteral("Tavolier_FID"));
        ASSERT_TRUE(tags.SetUserText(fid ? fid : tags.UserTextCount() + 1, QStringLiteral("Tavolier_FID"),
                                     QStringLiteral("200912345678")));
        ASSERT_TRUE(tags.SetPopularimeter(1, QStringLiteral("Tavolier"), 3, 1));
        ASSERT_TRUE(tags.SetPicture(qMax(1, tags.PictureCount()), picture, QString()));
        ASSERT_TRUE(tags.SaveTags(file));
        result = bytes(file);
    }
    EXPECT_EQ(after[0].size(), after[1].size());
    EXPECT_TRUE(after[0] == after[1]);
}

TEST(AudioGenie, AnEmptyCommentOrUserTextLeavesNoFrame)
{
    // The tag library reads a comment without text back without its
    // description: written, it could never be found again.
    const QString file = workCopy("s48.mp3");
    QByteArray after[2];
    for (QByteArray &result : after) {
        AudioGenie tags;
        ASSERT_TRUE(tags.OpenFile(file));
        ASSERT_TRUE(tags.SetComment(1, QStringLiteral("deu"), QString(), QStringLiteral("Kommentar")));
        ASSERT_TRUE(
            tags.SetComment(2, QStringLiteral("eng"), QStringLiteral("DedizIdazo_Situation"), QString()));
        ASSERT_TRUE(tags.SetComment(3, QStringLiteral("eng"), QStringLiteral("DedizIdazo_Mood"),
                                    QStringLiteral("froh")));
        ASSERT_TRUE(tags.SetUserText(1, QStringLiteral("Tavolier_User1"), QString()));
        ASSERT_TRUE(tags.SetUserText(2, QStringLiteral("Tavolier_FID"), QStringLiteral("1")));
        tags.setTitle(QString());
        EXPECT_EQ(tags.CommentCount(), 3); // the index stays until the save
        ASSERT_TRUE(tags.SaveTags(file));
        result = bytes(file);
    }
    EXPECT_TRUE(after[0] == after[1]);

    AudioGenie reader;
    ASSERT_TRUE(reader.OpenFile(file));
    ASSERT_EQ(reader.CommentCount(), 2);
    EXPECT_EQ(reader.CommentDescription(1), QString());
    EXPECT_EQ(reader.CommentText(1), QStringLiteral("Kommentar"));
    EXPECT_EQ(reader.CommentDescription(2), QStringLiteral("DedizIdazo_Mood"));
    EXPECT_EQ(reader.CommentText(2), QStringLiteral("froh"));
    ASSERT_EQ(reader.UserTextCount(), 1);
    EXPECT_EQ(reader.UserTextDescription(1), QStringLiteral("Tavolier_FID"));
    EXPECT_EQ(reader.Title(), QString());
}

TEST(AudioGenie, EndRecordAndAudioSurviveTheWrite)
{
    const QString file = workCopy("vbr44.mp3"); // station record plus ID3v1 at the end
    const QByteArray before = bytes(file);
    const int tagBefore = id3v2Size(before);
    ASSERT_GT(tagBefore, 0);

    AudioGenie tags;
    ASSERT_TRUE(tags.OpenFile(file));
    tags.setArtist(QString(3000, QLatin1Char('x'))); // makes the tag grow past its padding

    // Another writer replaces the record after the tag was loaded.
    QByteArray changed = before;
    changed.replace(changed.size() - 174 + 4, 12, "999988887777");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(changed), changed.size());
    }
    ASSERT_TRUE(tags.SaveTags(file));

    const QByteArray after = bytes(file);
    const int tagAfter = id3v2Size(after);
    EXPECT_GT(tagAfter, tagBefore);
    EXPECT_EQ(after.mid(tagAfter), changed.mid(tagBefore)); // audio, record and ID3v1 unchanged
    EXPECT_EQ(after.right(174).mid(4, 12), QByteArray("999988887777"));

    AudioGenie reader;
    ASSERT_TRUE(reader.OpenFile(file));
    EXPECT_EQ(reader.Artist(), QString(3000, QLatin1Char('x')));
    EXPECT_EQ(reader.Title(), QStringLiteral("VBR Title")); // values not set are kept
}

TEST(AudioGenie, AFileOfManyMegabytesIsCopiedWhole)
{
    // The copy goes to the disk in pieces: a file of several pieces and an
    // odd length keeps every byte after its tag, in order.
    const QString file = workCopy("cbr44.mp3");
    const QByteArray original = bytes(file);
    const QByteArray audio = original.mid(id3v2Size(original));
    QByteArray grown = original;
    for (int i = 0; grown.size() < 5 * 1024 * 1024 + 333; ++i)
        grown += audio.left(audio.size() - i % 7); // no two pieces alike
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(grown), grown.size());
    }
    AudioGenie tags;
    ASSERT_TRUE(tags.OpenFile(file));
    tags.setTitle(QString(5000, QChar(0x00e4))); // a tag larger than before
    ASSERT_TRUE(tags.SaveTags(file));

    const QByteArray after = bytes(file);
    const int tagAfter = id3v2Size(after);
    ASSERT_GT(tagAfter, id3v2Size(grown));
    EXPECT_EQ(after.size() - tagAfter, grown.size() - id3v2Size(grown));
    EXPECT_TRUE(after.mid(tagAfter) == grown.mid(id3v2Size(grown)));
}

TEST(AudioGenie, BytesBeforeALateTagStayInFrontOfIt)
{
    // A tag behind leading bytes that are no audio: those bytes stay where
    // they are, the tag is replaced, and nothing of the old one is left.
    const QString file = workCopy("cbr44.mp3");
    const QByteArray original = bytes(file);
    const QByteArray junk(64, '\0');
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(junk + original);
    }
    AudioGenie tags;
    ASSERT_TRUE(tags.OpenFile(file));
    ASSERT_EQ(tags.Title(), QStringLiteral("Morning Song (v2)"));
    tags.setTitle(QStringLiteral("Späterer Titel"));
    ASSERT_TRUE(tags.SaveTags(file));

    const QByteArray after = bytes(file);
    EXPECT_TRUE(after.startsWith(junk));
    const int tagAfter = id3v2Size(after.mid(junk.size()));
    EXPECT_EQ(after.mid(junk.size() + tagAfter), original.mid(id3v2Size(original)));
    AudioGenie reader;
    ASSERT_TRUE(reader.OpenFile(file));
    EXPECT_EQ(reader.Title(), QStringLiteral("Späterer Titel"));
}

TEST(AudioGenie, FailedSaveLeavesTheFileIntact)
{
    const QString file = workCopy("cbr44.mp3");
    const QString folder = QFileInfo(file).absolutePath();
    const QByteArray before = bytes(file);

    AudioGenie tags;
    ASSERT_TRUE(tags.OpenFile(file));
    tags.setTitle(QStringLiteral("never written"));
    // The disk refuses the sync of the change.
    tvl::safewrite::setWriteSeam([](Step step, const QString &) {
        return step == Step::Synced ? tvl::safewrite::SeamAction::Fail : tvl::safewrite::SeamAction::Go;
    });
    const bool saved = tags.SaveTags(file);
    tvl::safewrite::setWriteSeam(nullptr);

    EXPECT_FALSE(saved);
    EXPECT_EQ(tags.LastErrorNumber(), AudioGenie::ErrorWrite);
    EXPECT_FALSE(tags.LastErrorText().isEmpty());
    EXPECT_TRUE(bytes(file) == before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("cbr44.mp3")});

    // The same object saves once the fault is gone.
    ASSERT_TRUE(tags.SaveTags(file));
    AudioGenie reader;
    ASSERT_TRUE(reader.OpenFile(file));
    EXPECT_EQ(reader.Title(), QStringLiteral("never written"));
}

TEST(AudioGenie, IndexesAndUnreadableFiles)
{
    const QString file = workCopy("s48.mp3"); // no ID3v2 tag
    AudioGenie tags;
    ASSERT_TRUE(tags.OpenFile(file));
    EXPECT_EQ(tags.CommentCount(), 0);
    EXPECT_EQ(tags.CommentDescription(1), QString());
    EXPECT_FALSE(tags.SetComment(2, QStringLiteral("eng"), QString(), QStringLiteral("gap")));
    EXPECT_EQ(tags.LastErrorNumber(), AudioGenie::ErrorIndex);
    EXPECT_FALSE(tags.SetUserText(0, QStringLiteral("x"), QStringLiteral("y")));
    EXPECT_TRUE(tags.SetUserText(1, QStringLiteral("Tavolier_FID"), QStringLiteral("1")));
    EXPECT_EQ(tags.LastErrorNumber(), 0);
    ASSERT_TRUE(tags.SaveTags(file));
    AudioGenie reader;
    ASSERT_TRUE(reader.OpenFile(file));
    EXPECT_EQ(reader.UserTextCount(), 1);

    AudioGenie text;
    EXPECT_FALSE(text.OpenFile(workCopy("notaudio.mp3")));
    EXPECT_EQ(text.LastErrorNumber(), AudioGenie::ErrorOpen);
    EXPECT_FALSE(text.SaveTags(tvl::test::freshDir() + QStringLiteral("/missing.mp3")));
}

// Audio is looked for where the station's decoder looks for it: after the
// tag (however large) and any tag right behind it, within 64 KB of junk;
// audio buried deeper, or none at all in a large file, is no audio, found
// without reading the file through.
TEST(AudioGenie, AudioIsLookedForWhereTheDecoderFindsIt)
{
    const QByteArray audio = bytes(tvl::test::sourcePath(QStringLiteral("tests/fixtures/s48.mp3")));
    ASSERT_FALSE(audio.startsWith("ID3"));
    // An empty ID3v2.3 tag whose body is size bytes of padding.
    const auto tag = [](int size) {
        QByteArray header("ID3\x03\x00\x00", 6);
        for (int shift : {21, 14, 7, 0})
            header += char((size >> shift) & 0x7f);
        return header + QByteArray(size, '\0');
    };
    const QByteArray junk60(60 * 1024, '\0');
    const QByteArray junk128(128 * 1024, '\0');
    const struct {
        const char *name;
        QByteArray content;
        bool audio;
    } cases[] = {
        {"audio at once", audio, true},
        {"after 60 KB of junk", junk60 + audio, true},
        {"after 128 KB of junk", junk128 + audio, false},
        {"after a tag of 200 KB", tag(200 * 1024) + audio, true},
        {"after a tag and 60 KB of junk", tag(100) + junk60 + audio, true},
        {"after a tag and 128 KB of junk", tag(100) + junk128 + audio, false},
        {"after two tags of 100 KB each", tag(100 * 1024) + tag(100 * 1024) + audio, true},
        {"a tag and nothing else", tag(100), false},
    };
    const QString folder = tvl::test::freshDir();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QStringLiteral("/track.mp3");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(c.content), c.content.size());
        file.close();
        AudioGenie tags;
        EXPECT_EQ(tags.OpenFile(path), c.audio);
        EXPECT_EQ(tags.LastErrorNumber(), c.audio ? 0 : int(AudioGenie::ErrorOpen));
        // A save finds it as the open does.
        EXPECT_EQ(tags.SaveTags(path), c.audio);
    }
}

} // namespace
