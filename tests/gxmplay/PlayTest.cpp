// Playback through the null device: what each control delivers, sample by
// sample, and the events it raises on the way.
#include "platform/gxmplay/AudioOutput.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/gxmplay/Mp3Stream.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using tvl::gxmplay::GXMPlay3;
namespace NullDevice = tvl::gxmplay::NullDevice;

namespace {

QString fixture(const char *name)
{
    return tvl::test::sourcePath(QStringLiteral("tests/fixtures/") + name);
}

// Sample index of a frame (1152/44100 s) at a file's rate.
qint64 at(int frame, int rate)
{
    return std::llround(frame * 1152.0 * rate / 44100.0);
}

using tvl::test::Reference;

Reference decodeAll(const QString &path)
{
    return tvl::test::decodeReference(path);
}

QVector<float> scaled(QVector<float> v, double left, double right)
{
    for (qsizetype i = 0; i + 1 < v.size(); i += 2) {
        v[i] = float(v[i] * left);
        v[i + 1] = float(v[i + 1] * right);
    }
    return v;
}

::testing::AssertionResult sameSamples(const QVector<float> &got, const QVector<float> &want,
                                       double tolerance = 1e-6)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << "got " << got.size() / 2 << " sample frames, want " << want.size() / 2;
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (std::fabs(got[i] - want[i]) > tolerance)
            return ::testing::AssertionFailure() << "sample " << i / 2 << " channel " << i % 2 << ": got "
                                                 << got[i] << ", want " << want[i];
    }
    return ::testing::AssertionSuccess();
}

QList<int> codes(const QSignalSpy &spy)
{
    QList<int> list;
    for (const QList<QVariant> &args : spy)
        list << args.at(0).toInt();
    return list;
}

// Waits (bounded) until the control has raised a status code.
bool waitForCode(QSignalSpy &spy, int code, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!codes(spy).contains(code)) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        spy.wait(int(left));
    }
    return true;
}

// Waits (bounded) until a position event has reported at least that frame.
bool waitForFrame(QSignalSpy &positions, int frame, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (!positions.isEmpty() && positions.last().at(0).toInt() >= frame)
            return true;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        positions.wait(int(left));
    }
}

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        NullDevice::setRecording(true);
        NullDevice::setRealTime(true);
        NullDevice::setFailing(false);
    }
    void TearDown() override
    {
        NullDevice::setFailing(false);
        NullDevice::setRecording(false);
    }

    // A control with its file open (its 106 already delivered), the file
    // decoded for reference, and spies on the control's events.
    struct Rig {
        explicit Rig(const char *file)
            : ref(decodeAll(fixture(file))), p(std::make_unique<GXMPlay3>()),
              status(p.get(), &GXMPlay3::StatusEvent), positions(p.get(), &GXMPlay3::PositionEvent)
        {
            EXPECT_TRUE(p->OpenFile(fixture(file)));
            EXPECT_TRUE(waitForCode(status, GXMPlay3::StatusOpened));
            reset();
        }
        // Forgets what was recorded and the events seen so far.
        void reset()
        {
            NullDevice::clear(p.get());
            status.clear();
            positions.clear();
        }

        Reference ref;
        std::unique_ptr<GXMPlay3> p;
        QSignalSpy status;
        QSignalSpy positions;
    };
};

TEST_F(Playback, EventsComeInOrderOnTheGuiThread)
{
    GXMPlay3 p;
    QSignalSpy status(&p, &GXMPlay3::StatusEvent);
    QSignalSpy positions(&p, &GXMPlay3::PositionEvent);
    bool offThread = false;
    const auto check = [&] { offThread |= QThread::currentThread() != qApp->thread(); };
    QObject::connect(&p, &GXMPlay3::StatusEvent, check);
    QObject::connect(&p, &GXMPlay3::PositionEvent, check);

    // Devices are reported before the call returns; "null" is always there.
    p.EnumDevices();
    ASSERT_FALSE(status.isEmpty());
    bool nullListed = false;
    for (const QList<QVariant> &e : status) {
        EXPECT_EQ(e.at(0).toInt(), GXMPlay3::StatusDevice);
        nullListed |= e.at(1).toString() == QStringLiteral("null");
    }
    EXPECT_TRUE(nullListed);
    status.clear();

    // 106 only after OpenFile has returned.
    ASSERT_TRUE(p.OpenFile(fixture("cbr44.mp3")));
    EXPECT_TRUE(status.isEmpty());
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusOpened));

    QElapsedTimer clock;
    clock.start();
    p.PlayRange(10, 20);
    EXPECT_EQ(p.PlayState(), 1);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    // The null device plays in real time, and the end comes after the last sample.
    EXPECT_GE(clock.elapsed(), 261);
    EXPECT_EQ(codes(status), (QList<int>{106, 101, 136}));
    EXPECT_EQ(p.PlayState(), 0);
    EXPECT_FALSE(offThread);

    ASSERT_FALSE(positions.isEmpty());
    for (const QList<QVariant> &e : positions) {
        EXPECT_GE(e.at(0).toInt(), 10);
        EXPECT_LE(e.at(0).toInt(), 20);
    }
}

class RangeOfFile : public Playback, public ::testing::WithParamInterface<const char *> {};

TEST_P(RangeOfFile, DeliversExactlyItsSamples)
{
    Rig rig(GetParam());
    auto &[ref, p, status, positions] = rig;

    p->PlayRange(10, 20);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_EQ(NullDevice::recordedRate(p.get()), ref.rate);
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()), ref.slice(at(10, ref.rate), at(20, ref.rate))));

    // A range past the end stops at the end.
    rig.reset();
    const int frames = p->FrameCount();
    p->PlayRange(frames - 5, frames + 50);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()), ref.slice(at(frames - 5, ref.rate), ref.count())));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RangeOfFile,
                         ::testing::Values("cbr44.mp3", "vbr44.mp3", "s48.mp3", "mono22.mp3",
                                           "truncated.mp3"));

TEST_F(Playback, LoopRegionPlaysItsCount)
{
    Rig rig("cbr44.mp3");
    auto &[ref, p, status, positions] = rig;

    p->LoopSetup(1, 1);
    p->LoopMode(1);
    p->SetLoopRegion(1, 15, 12, 3, 107);
    p->PlayRange(10, 20);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    const int r = ref.rate;
    QVector<float> want = ref.slice(at(10, r), at(12, r));
    for (int i = 0; i < 3; ++i)
        want += ref.slice(at(12, r), at(15, r));
    want += ref.slice(at(15, r), at(20, r));
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()), want));

    // A region whose end lies past the end of the file (a stop marker beyond
    // the last frame) loops at the end of the file.
    rig.reset();
    const int frames = p->FrameCount();
    p->SetLoopRegion(1, frames + 99, frames - 6, 2, 107);
    p->PlayRange(frames - 8, frames + 99);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()), ref.slice(at(frames - 8, r), ref.count()) +
                                                               ref.slice(at(frames - 6, r), ref.count())));

    // Loop mode off: the range plays straight through.
    rig.reset();
    p->LoopMode(0);
    p->PlayRange(10, 20);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()), ref.slice(at(10, r), at(20, r))));
}

TEST_F(Playback, VolumeAndBalanceScaleTheSamples)
{
    struct Case {
        int volume, balance;
        double left, right;
    };
    const Case cases[] = {
        {10000, 0, 1.0, 1.0},      {5000, 0, 0.5, 0.5},      {0, 0, 0.0, 0.0},
        {10000, -5000, 1.0, 0.5},  {10000, 10000, 0.0, 1.0}, {2500, 2500, 0.1875, 0.25},
        {10000, -2500, 1.0, 0.75},
    };
    Rig rig("cbr44.mp3");
    auto &[ref, p, status, positions] = rig;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "volume " << c.volume << " balance " << c.balance);
        rig.reset();
        p->SetVolume(c.volume);
        p->SetBalance(c.balance);
        p->PlayRange(30, 34);
        ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
        EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()),
                                scaled(ref.slice(at(30, ref.rate), at(34, ref.rate)), c.left, c.right)));
    }
}

TEST_F(Playback, FadeInRampsUpFromSilence)
{
    Rig rig("cbr44.mp3");
    auto &[ref, p, status, positions] = rig;
    p->SetFades(50, 0);
    p->PlayRange(10, 20);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));

    QVector<float> want = ref.slice(at(10, 44100), at(20, 44100));
    const int ramp = 2205; // 50 ms
    for (int i = 0; i < ramp; ++i) {
        want[2 * i] *= float(double(i) / ramp);
        want[2 * i + 1] *= float(double(i) / ramp);
    }
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()), want));
}

TEST_F(Playback, StopFadesOutWhileHaltCutsAtOnce)
{
    Rig rig("cbr44.mp3");
    auto &[ref, p, status, positions] = rig;
    p->SetFades(0, 100);

    p->PlayRange(0, 100);
    ASSERT_TRUE(waitForFrame(positions, 8));
    p->Stop();
    EXPECT_EQ(p->PlayState(), 0);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusStopped));
    EXPECT_EQ(codes(status), (QList<int>{101, 100}));

    const QVector<float> got = NullDevice::recorded(p.get());
    const QVector<float> full = ref.slice(0, got.size() / 2);
    qint64 first = 0; // first sample frame the fade changed
    while (first < got.size() / 2 && std::fabs(got[2 * first] - full[2 * first]) <= 1e-6 &&
           std::fabs(got[2 * first + 1] - full[2 * first + 1]) <= 1e-6)
        ++first;
    const int ramp = 4410; // 100 ms
    const qint64 start = first - 1;
    ASSERT_GT(start, 0);
    ASSERT_GE(got.size() / 2, start + ramp);
    for (int k = 0; k < ramp; ++k) {
        const double g = double(ramp - k) / ramp;
        ASSERT_NEAR(got[2 * (start + k)], full[2 * (start + k)] * g, 5e-4) << k;
    }
    for (qint64 i = (start + ramp) * 2; i < got.size(); ++i)
        ASSERT_EQ(got[i], 0.0f);

    // Halt ignores the fade-out: what was delivered is the plain audio.
    rig.reset();
    p->PlayRange(0, 100);
    ASSERT_TRUE(waitForFrame(positions, 8));
    p->Halt();
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusStopped));
    const QVector<float> cut = NullDevice::recorded(p.get());
    EXPECT_LT(cut.size() / 2, at(100, 44100));
    EXPECT_TRUE(sameSamples(cut, ref.slice(0, cut.size() / 2)));
}

// The gain of each sample frame played, where the reference's left channel
// is loud enough to tell.
std::vector<std::pair<qint64, double>> gainsOf(const QVector<float> &played, const Reference &ref)
{
    std::vector<std::pair<qint64, double>> gains;
    for (qint64 i = 0; i < played.size() / 2; ++i) {
        if (std::fabs(ref.samples[2 * i]) > 0.1)
            gains.emplace_back(i, played[2 * i] / ref.samples[2 * i]);
    }
    return gains;
}

// The first of the gains from index `from` on that meets the test; their
// count when none does.
template <typename Test>
size_t firstGain(const std::vector<std::pair<qint64, double>> &gains, size_t from, Test test)
{
    for (size_t k = from; k < gains.size(); ++k)
        if (test(gains[k].second))
            return k;
    return gains.size();
}

TEST_F(Playback, TalkoverBlendsDownAndBackUp)
{
    Rig rig("cbr44.mp3");
    auto &[ref, p, status, positions] = rig;
    p->SetTalkover(100, 200, 5000);

    // Switched on before the start: the playback starts at the talkover level.
    p->Talkover(1);
    p->PlayRange(10, 14);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()),
                            scaled(ref.slice(at(10, 44100), at(14, 44100)), 0.5, 0.5)));

    // Switched during playback: linear blends of 100 ms down and 200 ms up.
    p->Talkover(0);
    rig.reset();
    p->PlayRange(0, 100);
    ASSERT_TRUE(waitForFrame(positions, 20));
    p->Talkover(1);
    ASSERT_TRUE(waitForFrame(positions, 50));
    p->Talkover(0);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));

    const QVector<float> got = NullDevice::recorded(p.get());
    ASSERT_EQ(got.size(), at(100, 44100) * 2);
    const std::vector<std::pair<qint64, double>> gains = gainsOf(got, ref);
    const size_t downStart = firstGain(gains, 0, [](double g) { return g < 0.99999; });
    const size_t downEnd = firstGain(gains, downStart, [](double g) { return g < 0.50001; });
    const size_t upStart = firstGain(gains, downEnd, [](double g) { return g > 0.50001; });
    const size_t upEnd = firstGain(gains, upStart, [](double g) { return g > 0.99999; });
    ASSERT_LT(upEnd, gains.size());
    EXPECT_NEAR(double(gains[downEnd].first - gains[downStart].first), 4410, 30);
    EXPECT_NEAR(double(gains[upEnd].first - gains[upStart].first), 8820, 30);
    for (size_t k = downEnd; k < upStart; ++k)
        ASSERT_NEAR(gains[k].second, 0.5, 1e-4);
    for (size_t k = upEnd; k < gains.size(); ++k)
        ASSERT_NEAR(gains[k].second, 1.0, 1e-4);

    // A level changed while talkover is on is blended to as well, in a line
    // over its own 100 ms, also when the new level is full: from the old
    // level to the new, then held. Where in the range the change lands is up
    // to the machine; the range leaves it more than a second.
    rig.reset();
    p->Talkover(1);
    p->PlayRange(0, 100);
    ASSERT_TRUE(waitForFrame(positions, 10));
    p->SetTalkover(100, 100, 10000);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    const QVector<float> raised = NullDevice::recorded(p.get());
    ASSERT_EQ(raised.size(), at(100, 44100) * 2);
    const std::vector<std::pair<qint64, double>> raisedGains = gainsOf(raised, ref);
    const size_t riseStart = firstGain(raisedGains, 0, [](double g) { return g > 0.50001; });
    const size_t riseEnd = firstGain(raisedGains, riseStart, [](double g) { return g > 0.99999; });
    ASSERT_LT(riseEnd, raisedGains.size());
    EXPECT_NEAR(double(raisedGains[riseEnd].first - raisedGains[riseStart].first), 4410, 30);
    for (size_t k = 0; k < riseStart; ++k)
        ASSERT_NEAR(raisedGains[k].second, 0.5, 1e-4);
    for (size_t k = riseEnd; k < raisedGains.size(); ++k)
        ASSERT_NEAR(raisedGains[k].second, 1.0, 1e-4);
}

TEST_F(Playback, StopRestartAndPause)
{
    Rig rig("cbr44.mp3");
    auto &[ref, p, status, positions] = rig;

    p->PlayRange(0, 100);
    ASSERT_TRUE(waitForFrame(positions, 4));
    p->Stop();
    EXPECT_EQ(p->PlayState(), 0);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusStopped));
    p->Stop(); // nothing left to stop: no further event

    // A new start while playing reports the end of the old playback first.
    status.clear();
    positions.clear();
    p->PlayRange(0, 100);
    ASSERT_TRUE(waitForFrame(positions, 4));
    NullDevice::clear(p.get());
    p->PlayRange(10, 20);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_EQ(codes(status), (QList<int>{101, 100, 101, 136}));
    const QVector<float> got = NullDevice::recorded(p.get());
    const QVector<float> want = ref.slice(at(10, 44100), at(20, 44100));
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(sameSamples(got.mid(got.size() - want.size()), want));

    // Pause holds the playback; Play continues it where it was.
    rig.reset();
    p->PlayRange(10, 40);
    ASSERT_TRUE(waitForFrame(positions, 14));
    p->PauseResume(1);
    EXPECT_EQ(p->PlayState(), 0);
    // The write under way finishes, then the writer holds at the pause.
    ASSERT_TRUE(QTest::qWaitFor([&] { return NullDevice::paused(p.get()); }, 10000));
    const qsizetype held = NullDevice::recorded(p.get()).size();
    {
        // Meanwhile another control plays a range to its end in real time: the
        // paused one has written nothing in that time.
        Rig other("cbr44.mp3");
        other.p->PlayRange(0, 12);
        ASSERT_TRUE(waitForCode(other.status, GXMPlay3::StatusEnded));
        EXPECT_FALSE(NullDevice::recorded(other.p.get()).isEmpty());
    }
    EXPECT_EQ(NullDevice::recorded(p.get()).size(), held);
    p->Play();
    p->PauseResume(2);
    EXPECT_EQ(p->PlayState(), 1);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_EQ(codes(status), (QList<int>{101, 136}));
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()), ref.slice(at(10, 44100), at(40, 44100))));
}

TEST_F(Playback, PositionsMoveThePlayback)
{
    Rig rig("cbr44.mp3");
    auto &[ref, p, status, positions] = rig;

    // Jump during playback: the rest of the range follows from the new place.
    p->PlayRange(0, 60);
    ASSERT_TRUE(waitForFrame(positions, 4));
    p->SetPosition(1045, 1);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    const QVector<float> got = NullDevice::recorded(p.get());
    const QVector<float> tail = ref.slice(46085, at(60, 44100)); // 1045 ms at 44.1 kHz
    ASSERT_LT(got.size(), at(60, 44100) * 2);
    EXPECT_TRUE(sameSamples(got.mid(got.size() - tail.size()), tail));

    // Play starts at the start position and runs to the end of the file.
    rig.reset();
    p->SetStartPosition(2000, 1);
    p->Play();
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_TRUE(sameSamples(NullDevice::recorded(p.get()), ref.slice(88200, ref.count())));
}

TEST_F(Playback, FailuresAreReportedAndNeverPlay)
{
    GXMPlay3 p;
    QSignalSpy status(&p, &GXMPlay3::StatusEvent);
    EXPECT_FALSE(p.OpenFile(fixture("notaudio.mp3")));
    EXPECT_EQ(p.FrameCount(), 0);
    p.PlayRange(0, 10);
    p.Play();
    EXPECT_EQ(p.PlayState(), 0);
    EXPECT_TRUE(status.isEmpty());

    // An output device that fails asks to be stopped, then reports the stop.
    // The control's events come in order: any of the calls above would be
    // among them.
    ASSERT_TRUE(p.OpenFile(fixture("cbr44.mp3")));
    NullDevice::setFailing(true);
    p.PlayRange(0, 10);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusStopped));
    EXPECT_EQ(codes(status), (QList<int>{106, 101, 139, 100}));
    NullDevice::setFailing(false);

    // After Unload nothing is open and nothing plays.
    status.clear();
    p.Unload();
    EXPECT_EQ(p.FrameCount(), 0);
    EXPECT_EQ(p.DurationMs(), 0);
    p.PlayRange(0, 10);
    EXPECT_EQ(p.PlayState(), 0);
    // The next file's events are the first since the unload.
    ASSERT_TRUE(p.OpenFile(fixture("cbr44.mp3")));
    p.PlayRange(0, 2);
    ASSERT_TRUE(waitForCode(status, GXMPlay3::StatusEnded));
    EXPECT_EQ(codes(status), (QList<int>{106, 101, 136}));
}

TEST_F(Playback, EightControlsPlayAtOnce)
{
    const char *files[] = {"cbr44.mp3", "vbr44.mp3", "s48.mp3", "mono22.mp3"};
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < 8; ++i) {
        rigs.push_back(std::make_unique<Rig>(files[i % 4]));
        rigs.back()->p->SetVolume(10000 - i * 1000);
    }
    for (auto &r : rigs)
        r->p->PlayRange(5, 45);
    for (auto &r : rigs)
        EXPECT_EQ(r->p->PlayState(), 1);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(waitForCode(rigs[i]->status, GXMPlay3::StatusEnded)) << i;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const Rig &r = *rigs[i];
        EXPECT_EQ(codes(r.status), (QList<int>{101, 136}));
        const double g = (10000 - i * 1000) / 10000.0;
        EXPECT_TRUE(sameSamples(NullDevice::recorded(r.p.get()),
                                scaled(r.ref.slice(at(5, r.ref.rate), at(45, r.ref.rate)), g, g)));
    }
}

} // namespace

namespace {

TEST_F(Playback, UnloadOrDestroyWhilePlayingEndsCleanly)
{
    {
        Rig rig("vbr44.mp3");
        rig.p->SetFades(0, 500);
        rig.p->PlayRange(0, 100);
        ASSERT_TRUE(waitForFrame(rig.positions, 4));
        rig.p->Unload(); // at once, whatever fade-out is set
        EXPECT_EQ(rig.p->PlayState(), 0);
        EXPECT_EQ(rig.p->FrameCount(), 0);
        ASSERT_TRUE(waitForCode(rig.status, GXMPlay3::StatusStopped));
        EXPECT_EQ(codes(rig.status), (QList<int>{101, 100}));
    }
    // Controls that go away in the middle of playing, paused, or fading out.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        Rig rig("cbr44.mp3");
        rig.p->SetFades(0, 500);
        rig.p->PlayRange(0, 100);
        ASSERT_TRUE(waitForFrame(rig.positions, 4));
        if (mode == 1)
            rig.p->PauseResume(1);
        else if (mode == 2)
            rig.p->Stop();
        rig.p.reset(); // joins the playback thread; must neither hang nor crash
    }
}

} // namespace
