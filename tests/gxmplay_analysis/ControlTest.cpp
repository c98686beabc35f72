// The control's analyses: the events, their order and thread, failures,
// and a call that replaces a running one.
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/gxmplay/Mp3Stream.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using tvl::gxmplay::GXMPlay3;

namespace {

QString fixture(const char *name)
{
    return tvl::test::sourcePath(QStringLiteral("tests/fixtures/") + name);
}

// The threads this process runs now.
int threadCount()
{
    // Counts the entries of /proc/self/task, so the test depends on Linux procfs.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Waits until the threads started since there were `threads` have ended and
// everything they posted has been delivered: no event can follow.
bool quietAgain(int threads)
{
    // Gives the threads up to 60 s to fall back to the earlier count, then lets every event they
    // posted be delivered, so a later event could only come from a new thread.
    return tvl::test::waitUntil([&] { return threadCount() <= threads; }, 60000) &&
           tvl::test::waitPastPostedEvents();
}

struct Event {
    int code, value;
};

// Records a control's analysis events, checking each arrives on this thread.
struct Recorder {
    // The connections have no context object and last as long as the player, so a Recorder must
    // live at least as long as the player it records; the tempo event's text argument is dropped.
    explicit Recorder(GXMPlay3 &player)
    {
        QObject::connect(&player, &GXMPlay3::WaveformEvent,
                         [this](int code, int value) { add(code, value); });
        QObject::connect(&player, &GXMPlay3::TempoEvent,
                         [this](int code, const QString &, int value) { add(code, value); });
    }
    void add(int code, int value)
    {
        // Counts each event that arrives off the application's main thread; every test expects
        // none.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++foreignThread;
        events.push_back({code, value});
    }
    bool waitFor(int code)
    {
        // qWaitFor runs the event loop while it waits, so queued signals from worker threads can
        // arrive during the wait.
        return QTest::qWaitFor([&] { return count(code) > 0; }, 60000);
    }
    int count(int code) const
    {
        return int(
            std::count_if(events.begin(), events.end(), [&](const Event &e) { return e.code == code; }));
    }
    std::vector<Event> events;
    int foreignThread = 0;
};

TEST(ControlAnalysis, WaveformEventsInOrderAndFilesWritten)
{
    GXMPlay3 player;
    Recorder rec(player);
    const QString base = tvl::test::freshDir() + QStringLiteral("/imagetmp");
    // Taken before the call, so quietAgain can wait for exactly the threads this analysis starts.
    const int threads = threadCount();
    player.ComputeWaveform(fixture("levels.mp3"), base, 100);
    ASSERT_TRUE(rec.waitFor(1));
    ASSERT_TRUE(quietAgain(threads)); // nothing may follow the end

    tvl::gxmplay::Mp3Stream stream;
    ASSERT_TRUE(stream.open(fixture("levels.mp3")));
    // The decoder's unit count is the reference for the frame-count event, the sum of the codes 21
    // to 30 and the sizes of both written files.
    const int frames = int(stream.info().units());

    // Progress first, rising to 100, then 3, 4, 5, 21 .. 30 and 1 with 1.
    std::vector<int> tail;
    int lastProgress = -1;
    // Every code 2 must come before any other code and never fall; everything else is gathered in
    // order into tail.
    for (const Event &e : rec.events) {
        if (e.code == 2) {
            EXPECT_TRUE(tail.empty());
            EXPECT_GE(e.value, lastProgress);
            lastProgress = e.value;
        } else {
            tail.push_back(e.code);
        }
    }
    EXPECT_EQ(lastProgress, 100);
    EXPECT_EQ(tail, (std::vector<int>{3, 4, 5, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 1}));
    EXPECT_EQ(rec.events.back().value, 1);
    EXPECT_EQ(rec.foreignThread, 0);

    int sum = 0;
    for (const Event &e : rec.events) {
        if (e.code == 3) {
            EXPECT_EQ(e.value, frames);
        } else if (e.code == 4) {
            EXPECT_NEAR(e.value, 13107, 700);
        } else if (e.code >= 21 && e.code <= 30) {
            sum += e.value;
        }
    }
    EXPECT_EQ(sum, frames);
    // Each written file has exactly one byte per frame.
    EXPECT_EQ(QFile(base + QStringLiteral(".img")).size(), frames);
    EXPECT_EQ(QFile(base + QStringLiteral(".opt")).size(), frames);
}

TEST(ControlAnalysis, WaveformFailuresEndWithMinusThree)
{
    struct Case {
        QString audio, base;
    };
    const QString dir = tvl::test::freshDir();
    // A file that is not audio, a missing file and an unwritable picture folder must each end with
    // exactly one code 1 carrying -3, and with no code 3.
    for (const Case &c : {Case{fixture("notaudio.mp3"), dir + QStringLiteral("/a")},
                          Case{dir + QStringLiteral("/missing.mp3"), dir + QStringLiteral("/b")},
                          // pictures that cannot be written: their folder does not exist
                          Case{fixture("levels.mp3"), dir + QStringLiteral("/no/such/folder/imagetmp")}}) {
        GXMPlay3 player;
        Recorder rec(player);
        const int threads = threadCount();
        player.ComputeWaveform(c.audio, c.base, 100);
        ASSERT_TRUE(rec.waitFor(1)) << c.audio.toStdString();
        ASSERT_TRUE(quietAgain(threads));
        EXPECT_EQ(rec.events.back().code, 1);
        EXPECT_EQ(rec.events.back().value, -3);
        EXPECT_EQ(rec.count(1), 1);
        EXPECT_EQ(rec.count(3), 0);
    }
}

TEST(ControlAnalysis, TempoEventsAndOneEnd)
{
    GXMPlay3 player;
    Recorder rec(player);
    // The second half of the file, 140 BPM; an end beyond 100 % is the end.
    int threads = threadCount();
    // Exactly one code 144 must end the run, with no 145; code 143 carries the estimate, 14000 for
    // the 140 BPM half, and 146 is reported at least once.
    player.AnalyzeTempo(fixture("tempo100-140.mp3"), 90, 160, 1000, 15000, 150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.count(144) + rec.count(145) > 0; }, 60000));
    ASSERT_TRUE(quietAgain(threads));
    EXPECT_EQ(rec.count(144), 1);
    EXPECT_EQ(rec.count(145), 0);
    EXPECT_EQ(rec.events.back().code, 144);
    EXPECT_GE(rec.count(143), 1);
    EXPECT_GE(rec.count(146), 1);
    EXPECT_EQ(rec.foreignThread, 0);
    for (const Event &e : rec.events) {
        if (e.code == 143) {
            EXPECT_NEAR(e.value, 14000, 50);
        }
    }

    // rec stays connected to the same player and also records this run; only the counts of none
    // are checked.
    Recorder none(player);
    threads = threadCount();
    player.AnalyzeTempo(fixture("notaudio.mp3"), 80, 150, 500, 0, 50);
    ASSERT_TRUE(none.waitFor(145));
    ASSERT_TRUE(quietAgain(threads));
    EXPECT_EQ(none.count(145), 1);
    EXPECT_EQ(none.count(144) + none.count(143), 0);
}

TEST(ControlAnalysis, NewCallReplacesTheRunningOne)
{
    GXMPlay3 player;
    Recorder rec(player);
    const QString dir = tvl::test::freshDir();
    const int threads = threadCount();
    // The second tempo call replaces the first and the second waveform call replaces its first, so
    // exactly one end of each kind may arrive, the estimates must be near 10000, and two.img must
    // exist.
    player.AnalyzeTempo(fixture("tempo100-140.mp3"), 90, 160, 1000, 0, 100);
    player.AnalyzeTempo(fixture("tempo100-140.mp3"), 90, 160, 1000, 0, 50);
    player.ComputeWaveform(fixture("levels.mp3"), dir + QStringLiteral("/one"), 100);
    player.ComputeWaveform(fixture("levels.mp3"), dir + QStringLiteral("/two"), 100);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return rec.count(144) + rec.count(145) > 0 && rec.count(1) > 0; }, 60000));
    ASSERT_TRUE(quietAgain(threads));
    EXPECT_EQ(rec.count(144), 1);
    EXPECT_EQ(rec.count(145), 0);
    EXPECT_EQ(rec.count(1), 1);
    for (const Event &e : rec.events) {
        if (e.code == 143) {
            EXPECT_NEAR(e.value, 10000, 50); // only the first half's estimates
        }
    }
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/two.img")));

    // A control that goes while analysing ends its threads quietly.
    const int before = threadCount();
    // Destroying the player while both analyses run must let their threads end; quietAgain(before)
    // then shows that nothing they posted arrives, since the connections went with the player.
    auto gone = std::make_unique<GXMPlay3>();
    Recorder progress(*gone);
    gone->AnalyzeTempo(fixture("tempo100-140.mp3"), 90, 160, 1000, 0, 100);
    gone->ComputeWaveform(fixture("levels.mp3"), dir + QStringLiteral("/three"), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress.count(146) > 0; }, 60000)); // under way
    gone.reset();
    EXPECT_TRUE(quietAgain(before)); // what they posted goes nowhere
}

} // namespace
