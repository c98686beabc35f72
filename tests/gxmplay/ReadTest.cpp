// Reading files without playing: stream data from an exact frame scan, the
// station's record at the end of a file, ID3v1 and ID3v2.
#include "platform/gxmplay/GXMPlay3.h"
#include "tests/gxmplay/FrameWalk.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using tvl::gxmplay::GXMPlay3;

// PrintTo sits in Qt's namespace so that gtest finds it by argument-dependent lookup and prints a
// QString in a failure message as quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// Only builds the path under tests/fixtures in the source tree and never checks that the file
// exists, so the does-not-exist case below reaches the reader as a plain path.
QString fixture(const char *name)
{
    return tvl::test::sourcePath(QStringLiteral("tests/fixtures/") + name);
}

// The two characters that the expected comment and user-text strings put between a frame's parts;
// an empty part leaves two of them side by side.
const QString sep = QString(QChar(0xFF)) + QChar(0xFE);

// One fixture with the sample rate it must report; a bitRate of 0 makes the test expect the
// rounded mean of the frames' own rates from the frame walk.
struct StreamCase {
    const char *file;
    int sampleRate;
    int bitRate; // 0: the mean of the frames' own rates
};

class StreamData : public ::testing::TestWithParam<StreamCase> {};

// The expected figures come from the independent frame walk: duration is samples over rate in ms,
// and units rescale the sample count to frames of 1152 samples at 44.1 kHz; for example 1000
// frames of 1152 samples at 48 kHz give 24000 ms and 1152000 * 44100 / (1152 * 48000) = 918.75,
// rounded to 919 units.
TEST_P(StreamData, FrameCountDurationAndRatesAreExact)
{
    const StreamCase c = GetParam();
    const tvl::test::FrameWalk walk = tvl::test::walkFrames(fixture(c.file));
    // Without a real stream in the walk, every comparison below could agree on zeros and pass for
    // nothing.
    ASSERT_GT(walk.frames, 10);
    ASSERT_EQ(walk.sampleRate, c.sampleRate);

    const qint64 samples = qint64(walk.frames) * walk.samplesPerFrame;
    const int durationMs = int(std::llround(samples * 1000.0 / c.sampleRate));
    const int units = int(std::llround(samples * 44100.0 / (1152.0 * c.sampleRate)));
    const int bitRate = c.bitRate ? c.bitRate : int(std::lround(walk.meanBitRate));

    // Three separate paths must agree with the walk: a tag read, a full read that returns the unit
    // count, and opening for playback.
    GXMPlay3 reader;
    reader.ReadTags(fixture(c.file));
    EXPECT_EQ(reader.SampleRate(), c.sampleRate);
    EXPECT_EQ(reader.DurationMs(), durationMs);
    EXPECT_EQ(reader.BitRate(), bitRate);

    GXMPlay3 full;
    EXPECT_EQ(full.ReadFileFull(fixture(c.file)), units);
    EXPECT_EQ(full.DurationMs(), durationMs);

    GXMPlay3 player;
    ASSERT_TRUE(player.OpenFile(fixture(c.file)));
    EXPECT_EQ(player.FrameCount(), units);
    EXPECT_EQ(player.DurationMs(), durationMs);
    EXPECT_EQ(player.BitRate(), bitRate);
}

// truncated.mp3 is included: the walk counts its whole frames, and every path must report the same
// figures for them.
INSTANTIATE_TEST_SUITE_P(Fixtures, StreamData,
                         ::testing::Values(StreamCase{"cbr44.mp3", 44100, 128},
                                           StreamCase{"vbr44.mp3", 44100, 0},
                                           StreamCase{"s48.mp3", 48000, 192},
                                           StreamCase{"mono22.mp3", 22050, 64},
                                           StreamCase{"truncated.mp3", 44100, 128}));

TEST(ReadTags, VbrRateIsTheMeanOfItsFrames)
{
    // A VBR file whose frames all had the same rate would prove nothing.
    const tvl::test::FrameWalk walk = tvl::test::walkFrames(fixture("vbr44.mp3"));
    GXMPlay3 reader;
    reader.ReadTags(fixture("vbr44.mp3"));
    // A whole-number mean would not tell rounding from truncation, so the fixture must give a
    // fractional mean before lround is checked.
    EXPECT_NE(walk.meanBitRate, std::floor(walk.meanBitRate));
    EXPECT_EQ(reader.BitRate(), int(std::lround(walk.meanBitRate)));
}

TEST(ReadTags, NonAudioMissingEmptyAndSpecialFilesReportNoStreamData)
{
    // Opening for writing creates the file with zero bytes; the temporary QFile closes it again at
    // once.
    const QString empty = tvl::test::freshDir() + QStringLiteral("/empty.mp3");
    QFile(empty).open(QIODevice::WriteOnly);
    // Random-looking bytes that contain sync words but no real frames.
    const QString junk = tvl::test::freshDir() + QStringLiteral("/junk.mp3");
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes;
        // A linear congruential generator with a fixed seed gives the same bytes on every run;
        // only the top byte of each state is kept, because the low bits of such a generator repeat
        // quickly.
        quint32 x = 12345;
        for (int i = 0; i < 20000; ++i) {
            x = x * 1103515245u + 12345u;
            bytes.append(char(x >> 24));
        }
        f.write(bytes);
    }
    // A pipe named like an audio file must not block the reader.
    const QString pipe = tvl::test::freshDir() + QStringLiteral("/pipe.mp3");
    // mkfifo returns 0 on success; the fifo has no writer, so any read that blocks on it would
    // hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString &path : {fixture("notaudio.mp3"), fixture("does-not-exist.mp3"), empty, junk, pipe}) {
        SCOPED_TRACE(path.toStdString());
        GXMPlay3 player;
        // A good file is read first so that any value left over from it, and not reset by the
        // failed read, shows up in the checks below.
        player.ReadTags(fixture("cbr44.mp3")); // earlier values must not linger
        player.ReadTags(path);
        EXPECT_EQ(player.SampleRate(), 0);
        EXPECT_EQ(player.BitRate(), 0);
        EXPECT_EQ(player.DurationMs(), 0);
        EXPECT_EQ(player.V2Title(), QString());
        // Each bad path must also give 0 units from a full read and refuse to open for playback,
        // leaving FrameCount at 0.
        EXPECT_EQ(player.ReadFileFull(path), 0);
        EXPECT_FALSE(player.OpenFile(path));
        EXPECT_EQ(player.FrameCount(), 0);
    }
}

TEST(ReadTags, Id3v2AndId3v11)
{
    GXMPlay3 p;
    p.ReadTags(fixture("cbr44.mp3"));
    EXPECT_EQ(p.V2Title(), QStringLiteral("Morning Song (v2)"));
    EXPECT_EQ(p.V2Artist(), QStringLiteral("The Testers"));
    EXPECT_EQ(p.V2Album(), QStringLiteral("Fixture Album"));
    EXPECT_EQ(p.V2Year(), QStringLiteral("2004"));
    EXPECT_EQ(p.V2Genre(), QStringLiteral("Rock"));
    EXPECT_EQ(p.V2Category(), QStringLiteral("Station IDs"));
    EXPECT_EQ(p.V2Track(), QStringLiteral("7"));
    EXPECT_EQ(p.V2Bpm(), QStringLiteral("126"));
    // Comment frames are joined by <NEXTTAG>; each is its language, sep, description, sep, text,
    // so the last one, with no description, has two seps in a row.
    EXPECT_EQ(p.V2Comments(),
              QStringLiteral("eng") + sep + QStringLiteral("DedizIdazo_Mood") + sep +
                  QStringLiteral("happy<NEXTTAG>eng") + sep + QStringLiteral("DedizIdazo_Tempo") + sep +
                  QStringLiteral("fast<NEXTTAG>eng") + sep + sep + QStringLiteral("plain comment"));
    EXPECT_EQ(p.V2UserTexts(), sep + QStringLiteral("Tavolier_User1") + sep +
                                   QStringLiteral("first user text<NEXTTAG>") + sep +
                                   QStringLiteral("Tavolier_FID") + sep + QStringLiteral("123456789012"));
    EXPECT_EQ(p.PictureCount(), 1);

    EXPECT_EQ(p.V1Title(), QStringLiteral("Morning Song (v2)"));
    EXPECT_EQ(p.V1Artist(), QStringLiteral("The Testers"));
    EXPECT_EQ(p.V1Album(), QStringLiteral("Fixture Album"));
    EXPECT_EQ(p.V1Year(), QStringLiteral("2004"));
    EXPECT_EQ(p.V1Comment(), QStringLiteral("plain comment"));
    EXPECT_EQ(p.V1Track(), QStringLiteral("7"));
    // The ID3v1.1 track byte gives V1Track "7"; BlockVersion 0 and the empty stored values below
    // mean the file has no station record.
    EXPECT_EQ(p.V1GenreNumber(), 17);

    EXPECT_EQ(p.BlockVersion(), 0);
    EXPECT_EQ(p.StoredFid(), QString());
    EXPECT_EQ(p.StoredRating(), 0);
}

TEST(ReadTags, StationRecordAtTheEnd)
{
    GXMPlay3 p;
    p.ReadTags(fixture("vbr44.mp3"));
    EXPECT_EQ(p.BlockVersion(), 300);
    EXPECT_EQ(p.StoredFid(), QStringLiteral("200912345678"));
    // The rating is compared with the character code of '4', not with the number 4.
    EXPECT_EQ(p.StoredRating(), int('4'));
    EXPECT_EQ(p.StoredBpm(), QStringLiteral("128"));
    EXPECT_EQ(p.StoredFrameStart(), 15);
    EXPECT_EQ(p.StoredFrameStop(), 100);
    EXPECT_EQ(p.StoredNormalize(), 1234);
    // The ID3v1 part of the record: Windows-1252 text, a full 30-byte
    // comment, and the track number from the product block.
    EXPECT_EQ(p.V1Title(), QString::fromUtf8("Café €uros"));
    EXPECT_EQ(p.V1Artist(), QStringLiteral("Record Artist"));
    EXPECT_EQ(p.V1Album(), QStringLiteral("Record Album"));
    EXPECT_EQ(p.V1Year(), QStringLiteral("1999"));
    EXPECT_EQ(p.V1Comment(), QStringLiteral("A comment filling all thirty!!"));
    EXPECT_EQ(p.V1Track(), QStringLiteral("09"));
    EXPECT_EQ(p.V1GenreNumber(), 13);
    // Its ID3v2 tag is read as well.
    EXPECT_EQ(p.V2Title(), QStringLiteral("VBR Title"));
    EXPECT_EQ(p.V2Artist(), QStringLiteral("VBR Artist"));
    EXPECT_EQ(p.V2Track(), QStringLiteral("11"));
    EXPECT_EQ(p.V2Genre(), QStringLiteral("13")); // written as "(13)"
    EXPECT_EQ(p.V2Comments(), QString());
    EXPECT_EQ(p.PictureCount(), 0);
}

// The same object is reused across files, so the checks also prove that each ReadTags clears the
// tags of the file before; 255 is the genre number when there is no ID3v1 tag.
TEST(ReadTags, OnlyId3v1AndNoTagAtAll)
{
    GXMPlay3 p;
    p.ReadTags(fixture("s48.mp3"));
    EXPECT_EQ(p.V1Title(), QStringLiteral("Forty Eight"));
    EXPECT_EQ(p.V1Artist(), QStringLiteral("Rate Tester"));
    EXPECT_EQ(p.V1Track(), QStringLiteral("3"));
    EXPECT_EQ(p.V1GenreNumber(), 24);
    EXPECT_EQ(p.V2Title(), QString());
    EXPECT_EQ(p.BlockVersion(), 0);

    for (const char *untagged : {"mono22.mp3", "truncated.mp3"}) {
        SCOPED_TRACE(untagged);
        p.ReadTags(fixture(untagged));
        EXPECT_EQ(p.V1Title(), QString());
        EXPECT_EQ(p.V1Track(), QString());
        EXPECT_EQ(p.V1GenreNumber(), 255);
        EXPECT_EQ(p.V2Title(), QString());
        EXPECT_EQ(p.V2UserTexts(), QString());
        EXPECT_EQ(p.PictureCount(), 0);
        EXPECT_EQ(p.BlockVersion(), 0);
        EXPECT_EQ(p.StoredFid(), QString());
    }
}

TEST(ReadTags, RecordWithDamagedId3v1KeepsItsProductBlock)
{
    const QString path = tvl::test::freshDir() + QStringLiteral("/damaged.mp3");
    ASSERT_TRUE(QFile::copy(fixture("vbr44.mp3"), path));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Overwriting the first three of the last 128 bytes breaks the ID3v1 marker while the rest
        // of the record stays as it was.
        ASSERT_TRUE(f.seek(f.size() - 128));
        f.write("XAG");
    }
    GXMPlay3 p;
    p.ReadTags(path);
    EXPECT_EQ(p.BlockVersion(), 300);
    EXPECT_EQ(p.StoredFid(), QStringLiteral("200912345678"));
    EXPECT_EQ(p.V1Title(), QString());
    // The record is still not taken for audio.
    GXMPlay3 clean;
    clean.ReadTags(fixture("vbr44.mp3"));
    // An equal duration shows the damaged 128 bytes were still not counted as audio frames.
    EXPECT_EQ(p.DurationMs(), clean.DurationMs());
}

} // namespace
