// The jingle player on a fixture station, the station double as the mixer,
// the null sound device in real time.
//
// PlayCommandToFirstSamples: from the mixer's MsgJingleStart to the slot's
// first samples reaching the device, 100 times on an idle slot; median and worst.
// LoadAllSlots: LoadJingles with 33 slots (Jingle.Players = 32), each from
// its own entry and track of the jingle list.
// SixSlotsRealTime: the process's CPU share of one core while six slots play
// in real time.
#include "platform/gxmplay/AudioOutput.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "tests/jingles/JingleDeckFixture.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace {

namespace NullDevice = tvl::gxmplay::NullDevice;
using tvl::Stingerdeck;

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The test fixture's station, set up and taken down by hand.
class Station : public tvl::test::JingleDeckTest {
public:
    void TestBody() override {}
    void up(int players, int entries, const QVariantMap &entry)
    {
        SetUp();
        setting(QStringLiteral("Jingle.Players"), QString::number(players));
        const char *files[] = {"cbr44.mp3", "vbr44.mp3", "s48.mp3", "levels.mp3"};
        for (int i = 0; i < entries; ++i)
            addJingle(fixtureTrack(QString::fromLatin1(files[i % 4]),
                                   {{"Titel", QStringLiteral("Jingle %1").arg(i)}}),
                      entry);
        startDeck();
    }
    void down() { TearDown(); }

    using JingleDeckTest::deckSlots;
    using JingleDeckTest::sendFromMixer;
    using JingleDeckTest::station;
    using JingleDeckTest::waitForMixer;
};

void PlayCommandToFirstSamples(benchmark::State &state)
{
    Station s;
    s.up(5, 1, {{"FrameStart", 0}, {"FrameStop", 100}, {"Volume", 8000}});
    NullDevice::setRecording(true);
    tvl::gxmplay::GXMPlay3 *player = s.deckSlots().player(0);
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < 100; ++i) {
            NullDevice::clear(player);
            QElapsedTimer t;
            t.start();
            s.sendFromMixer(Stingerdeck::MsgJingleStart, 0, 0);
            // Polled every 50 us, so the poll does not crowd out the threads it waits for.
            while (NullDevice::recorded(player).isEmpty() && t.elapsed() < 5000) {
                QCoreApplication::processEvents();
                QThread::usleep(50);
            }
            ms.push_back(t.nsecsElapsed() / 1e6);
            player->Halt();
            s.station->clearReceived();
            s.waitForMixer(Stingerdeck::MsgJingleStopped, 0, 0, 5000);
            // The next command finds the slot idle, as a jingle's start usually
            // does: the halted playback's last write has been played out.
            tvl::test::waitUntil([] { return false; }, 100);
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = (ms[49] + ms[50]) / 2;
    state.counters["worst_ms"] = ms.back();
    s.down();
}
BENCHMARK(PlayCommandToFirstSamples)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void LoadAllSlots(benchmark::State &state)
{
    Station s;
    s.up(32, 33, {{"Command", "&balance=6000&loop=2"}});
    if (s.deckSlots().playerCount() != 34 || s.deckSlots().panel(32).PlayerInfo.isEmpty())
        state.SkipWithError("the 33 slots did not load");
    for (auto _ : state)
        s.deckSlots().LoadJingles();
    s.down();
}
BENCHMARK(LoadAllSlots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void SixSlotsRealTime(benchmark::State &state)
{
    Station s;
    // Each slot loops its whole jingle until it is stopped.
    s.up(
        5, 6,
        {{"FrameStart", 0}, {"FrameStop", 0}, {"Aktion", 2}, {"Volume", 7000}, {"Command", "&balance=4000"}});
    NullDevice::setRecording(false);
    NullDevice::setRealTime(true);
    double share = 0;
    for (auto _ : state) {
        for (int slot = 0; slot < 6; ++slot)
            s.sendFromMixer(Stingerdeck::MsgJingleStart, 0, slot);
        tvl::test::waitUntil([&] { return s.deckSlots().AnySlotPlaying(); }, 5000);
        QThread::msleep(200);
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // Ten seconds of playing, the event loop running as in the program.
        tvl::test::waitUntil([] { return false; }, 10000);
        share = (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);
        int playing = 0;
        for (int slot = 0; slot < 6; ++slot)
            playing += s.deckSlots().player(slot)->PlayState();
        state.counters["slots_playing"] = playing;
        s.deckSlots().StopAllJingles();
    }
    state.counters["cpu_share_of_one_core_pct"] = share * 100.0;
    s.down();
}
BENCHMARK(SixSlotsRealTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("TAVOLIER_AUDIO_DEVICE", "null");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
