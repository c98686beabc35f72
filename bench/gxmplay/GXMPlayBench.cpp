// The audio player control against the bare decoder.
//
// DecodeToNullBesideMpg123: a 5-minute 320 kbit/s file played through the
// control into the null device as fast as it can go, and `mpg123 -t` (decode,
// no output) on the same file in the same run. Their ratio is the overhead
// of the control over the decoder.
// ReadTagsOfLongFile: what the importer pays per file.
// EightRealTimeControls: the process's CPU share while eight controls play
// in real time into the null device.
//
// The test file is made once with sox and lame into the build tree.
#include "platform/gxmplay/AudioOutput.h"
#include "platform/gxmplay/GXMPlay3.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

using tvl::gxmplay::GXMPlay3;
namespace NullDevice = tvl::gxmplay::NullDevice;

namespace {

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString longFile()
{
    static const QString path = [] {
        const QString dir = QStringLiteral(TVL_BENCH_DATA_DIR);
        const QString mp3 = dir + QStringLiteral("/five-minutes-320.mp3");
        if (QFile::exists(mp3))
            return mp3;
        QDir().mkpath(dir);
        const QString wav = dir + QStringLiteral("/five-minutes.wav");
        const bool ok =
            run(QStringLiteral("sox"),
                {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                 QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), wav,
                 QStringLiteral("synth"), QStringLiteral("300"), QStringLiteral("pinknoise"),
                 QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("gain"),
                 QStringLiteral("-8")}) &&
            run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"),
                                         QStringLiteral("320"), QStringLiteral("--cbr"), wav, mp3});
        QFile::remove(wav);
        return ok ? mp3 : QString();
    }();
    return path;
}

QString longFile(benchmark::State &state)
{
    const QString file = longFile();
    if (file.isEmpty())
        state.SkipWithError("cannot make the test file (sox, lame)");
    return file;
}

// Waits (bounded) for a status code of the control.
bool waitFor(GXMPlay3 &player, int code, int timeoutMs)
{
    QEventLoop loop;
    bool seen = false;
    const auto c = QObject::connect(&player, &GXMPlay3::StatusEvent, &loop, [&](int got) {
        if (got == code) {
            seen = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return seen;
}

double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Each round plays the file through the control as fast as the null device
// takes it, then runs `mpg123 -t` on it; alternating keeps other load on the
// machine from favouring either side.
void DecodeToNullBesideMpg123(benchmark::State &state)
{
    const QString file = longFile(state);
    if (file.isEmpty())
        return;
    NullDevice::setRecording(false);
    NullDevice::setRealTime(false);
    GXMPlay3 player;
    if (!player.OpenFile(file) || !waitFor(player, GXMPlay3::StatusOpened, 5000)) {
        state.SkipWithError("cannot open the test file");
        return;
    }
    double controlWall = 0, controlCpu = 0, mpg123Wall = 0, mpg123Cpu = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        double cpu0 = cpuSeconds();
        player.PlayRange(0, player.FrameCount());
        if (!waitFor(player, GXMPlay3::StatusEnded, 120000)) {
            state.SkipWithError("playback did not end");
            break;
        }
        const double wall = timer.nsecsElapsed() / 1e9;
        controlWall += wall;
        controlCpu += cpuSeconds() - cpu0;
        state.SetIterationTime(wall);

        timer.restart();
        cpu0 = cpuSeconds(RUSAGE_CHILDREN);
        if (!run(QStringLiteral("mpg123"), {QStringLiteral("-t"), QStringLiteral("-q"), file})) {
            state.SkipWithError("mpg123 -t failed");
            break;
        }
        mpg123Wall += timer.nsecsElapsed() / 1e9;
        mpg123Cpu += cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    }
    const double n = double(state.iterations());
    state.counters["control_ms"] = controlWall * 1000 / n;
    state.counters["mpg123_t_ms"] = mpg123Wall * 1000 / n;
    state.counters["ratio"] = controlWall / mpg123Wall;
    // CPU of every thread of each side: less bent by other load than wall time.
    state.counters["cpu_ratio"] = controlCpu / mpg123Cpu;
    NullDevice::setRealTime(true);
}
BENCHMARK(DecodeToNullBesideMpg123)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Reading a file without playing it: tags, end record and the exact frame scan.
void ReadTagsOfLongFile(benchmark::State &state)
{
    const QString file = longFile(state);
    if (file.isEmpty())
        return;
    GXMPlay3 reader;
    for (auto _ : state) {
        reader.ReadTags(file);
        benchmark::DoNotOptimize(reader.DurationMs());
    }
}
BENCHMARK(ReadTagsOfLongFile)->Unit(benchmark::kMillisecond);

void EightRealTimeControls(benchmark::State &state)
{
    const QString file = longFile(state);
    if (file.isEmpty())
        return;
    NullDevice::setRecording(false);
    NullDevice::setRealTime(true);
    std::vector<std::unique_ptr<GXMPlay3>> players;
    for (int i = 0; i < 8; ++i) {
        players.push_back(std::make_unique<GXMPlay3>());
        if (!players.back()->OpenFile(file)) {
            state.SkipWithError("cannot open the test file");
            return;
        }
        players.back()->SetVolume(7000);
        players.back()->SetBalance(i * 500 - 2000);
    }
    double share = 0;
    for (auto _ : state) {
        for (auto &p : players)
            p->PlayRange(0, 400); // about 10 s
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        waitFor(*players.back(), GXMPlay3::StatusEnded, 30000);
        share = (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);
    }
    state.counters["cpu_share_of_one_core_pct"] = share * 100.0;
}
BENCHMARK(EightRealTimeControls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("TAVOLIER_AUDIO_DEVICE", "null");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
