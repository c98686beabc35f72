// Peak-level pictures: a generated file of silence, a tone at a known level
// and silence again; the bands and the centre level; damaged files.
#include "platform/gxmplay/Mp3Stream.h"
#include "platform/gxmplay/WaveformAnalysis.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tvl::gxmplay;

namespace {

QString fixture(const char *name)
{
    return tvl::test::sourcePath(QStringLiteral("tests/fixtures/") + name);
}

int at(const QByteArray &image, int frame)
{
    return quint8(image.at(frame));
}

TEST(Waveform, SilenceToneSilenceGivesTheExpectedPeaks)
{
    Mp3Stream stream;
    ASSERT_TRUE(stream.open(fixture("levels.mp3")));
    const int frames = int(stream.info().units());

    std::vector<int> progress;
    const Waveform w = computeWaveform(fixture("levels.mp3"), [&](int p) { progress.push_back(p); });
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.frames, frames);
    ASSERT_EQ(w.normal.size(), frames);
    ASSERT_EQ(w.optimised.size(), frames);

    // One second is 38.3 frames; the tone (0.4 of full scale, 13107) lasts
    // two. The encoder's delay and its smearing of the edges are kept clear
    // of; the encoder loses up to 5 % of the tone's level.
    const int toneStart = 39, toneEnd = 115;
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(f);
        if (f >= toneStart + 3 && f < toneEnd - 3) {
            EXPECT_NEAR(at(w.normal, f), 102, 6);    // 13107 * 255 / 32767
            EXPECT_NEAR(at(w.optimised, f), 255, 8); // the loudest frames fill the scale
        } else if (f < toneStart - 3 || f >= toneEnd + 3) {
            EXPECT_LE(at(w.normal, f), 1);
            EXPECT_LE(at(w.optimised, f), 2);
        }
    }
    EXPECT_NEAR(w.maxLevel, 13107, 700);
    EXPECT_NEAR(w.centreLevel, 13107, 700);
    EXPECT_LE(w.centreLevel, w.maxLevel);

    // Silence below 1024, the tone in 8192 .. 16383, a few edge frames between.
    int sum = 0;
    for (int c : w.levelCounts)
        sum += c;
    EXPECT_EQ(sum, frames);
    EXPECT_NEAR(w.levelCounts[0], frames - (toneEnd - toneStart), 4);
    EXPECT_NEAR(w.levelCounts[4], toneEnd - toneStart, 4);
    EXPECT_EQ(w.levelCounts[9], 0);

    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);

    const QString base = tvl::test::freshDir() + QStringLiteral("/imagetmp");
    ASSERT_TRUE(writeWaveformFiles(w, base));
    QFile img(base + QStringLiteral(".img")), opt(base + QStringLiteral(".opt"));
    ASSERT_TRUE(img.open(QIODevice::ReadOnly) && opt.open(QIODevice::ReadOnly));
    EXPECT_EQ(img.readAll(), w.normal);
    EXPECT_EQ(opt.readAll(), w.optimised);
}

TEST(Waveform, BandsCentreAndScales)
{
    struct Band {
        int peak, band;
    };
    for (const Band b : {Band{0, 0}, Band{1023, 0}, Band{1024, 1}, Band{2047, 1}, Band{2048, 2},
                         Band{8191, 3}, Band{8192, 4}, Band{16384, 5}, Band{20479, 5}, Band{20480, 6},
                         Band{24566, 6}, Band{24567, 7}, Band{28672, 8}, Band{32766, 8}, Band{32767, 9}})
        EXPECT_EQ(levelBand(b.peak), b.band) << b.peak;

    // A quiet track: the optimised picture still reaches the top.
    const Waveform quiet = waveformFromPeaks({0, 500, 1000, 2000, 3000, 4000});
    EXPECT_EQ(quiet.maxLevel, 4000);
    EXPECT_EQ(at(quiet.normal, 5), 31); // 4000 * 255 / 32767
    EXPECT_EQ(at(quiet.optimised, 5), 255);
    EXPECT_EQ(at(quiet.optimised, 3), 128); // half the maximum
    EXPECT_EQ(quiet.centreLevel, 3000);     // median of 2000, 3000, 4000

    const Waveform silent = waveformFromPeaks({0, 0, 10});
    EXPECT_EQ(silent.centreLevel, 0);
    EXPECT_EQ(at(silent.optimised, 2), 255);
    const Waveform none = waveformFromPeaks({0, 0});
    EXPECT_EQ(at(none.optimised, 0), 0);
}

TEST(Waveform, DamagedFilesNeverCrash)
{
    EXPECT_FALSE(computeWaveform(fixture("notaudio.mp3")).ok);
    EXPECT_FALSE(computeWaveform(tvl::test::freshDir() + QStringLiteral("/missing.mp3")).ok);

    // Garbage over the middle of the stream: whatever is left is measured.
    QFile in(fixture("levels.mp3"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray data = in.readAll();
    for (int i = data.size() / 3; i < data.size() / 2; ++i)
        data[i] = char(i * 7919 % 251);
    const QString damaged = tvl::test::freshDir() + QStringLiteral("/damaged.mp3");
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    out.close();
    const Waveform w = computeWaveform(damaged);
    if (w.ok) {
        EXPECT_EQ(w.normal.size(), w.frames);
        EXPECT_GT(w.frames, 0);
    }
    const Waveform cut = computeWaveform(fixture("truncated.mp3"));
    ASSERT_TRUE(cut.ok);
    EXPECT_GT(cut.maxLevel, 0);

    std::atomic_bool cancel{true};
    EXPECT_FALSE(computeWaveform(fixture("levels.mp3"), {}, &cancel).ok);
}

} // namespace
