// Waveform analysis speed.
//
// Waveform: the peak pictures of a 5-minute 320 kbit/s file beside plain
// decoding of the same file (the same decoder, samples thrown away), both
// timed in each round; the ratio is what measuring the peaks adds.
// (Tempo accuracy: TempoBench.cpp.)
//
// The file is made once (lame) into the build tree.
#include "bench/gxmplay_analysis/TempoSet.h"
#include "platform/gxmplay/Mp3Stream.h"
#include "platform/gxmplay/WaveformAnalysis.h"
#include "tests/gxmplay_analysis/TestSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace tvl::gxmplay;

namespace {

QString dataDir()
{
    return QStringLiteral(TVL_BENCH_DATA_DIR);
}

QByteArray runOutput(const QString &program, const QStringList &args, bool *ok)
{
    QProcess p;
    p.start(program, args);
    *ok = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}

// Writes mono 16-bit PCM as a WAV file and encodes it with lame.
bool encode(const std::vector<float> &samples, int rate, const QString &mp3, const QStringList &lameOptions)
{
    const QString wav = mp3 + QStringLiteral(".wav");
    if (!tvl::bench::writeWav(wav, samples, rate))
        return false;
    bool ok = false;
    runOutput(QStringLiteral("lame"),
              QStringList{QStringLiteral("--quiet")} + lameOptions + QStringList{wav, mp3}, &ok);
    QFile::remove(wav);
    return ok;
}

QString longFile()
{
    static const QString path = [] {
        const QString mp3 = dataDir() + QStringLiteral("/drums-five-minutes-320.mp3");
        if (QFile::exists(mp3))
            return mp3;
        QDir().mkpath(dataDir());
        tvl::test::Rhythm r;
        r.bpm = 126;
        r.drums = true;
        r.noise = 0.05;
        r.seconds = 300;
        const bool ok = encode(tvl::test::rhythm(44100, r), 44100, mp3,
                               {QStringLiteral("-b"), QStringLiteral("320"), QStringLiteral("--cbr"),
                                QStringLiteral("-m"), QStringLiteral("j")});
        return ok ? mp3 : QString();
    }();
    return path;
}

qint64 plainDecode(const QString &file)
{
    Mp3Stream stream;
    if (!stream.open(file))
        return 0;
    std::vector<float> buffer(8192 * 2);
    qint64 total = 0;
    for (int got; (got = stream.readStereo(buffer.data(), 8192)) > 0;)
        total += got;
    benchmark::DoNotOptimize(buffer.data());
    return total;
}

void Waveform(benchmark::State &state)
{
    const QString file = longFile();
    if (file.isEmpty()) {
        state.SkipWithError("cannot make the test file (lame)");
        return;
    }
    // The two alternate in each round; the best round of each is the figure
    // least bent by other load on the machine.
    double decodeSeconds = 0, waveformSeconds = 0, bestDecode = 1e9, bestWaveform = 1e9;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(plainDecode(file));
        const double decode = t.nsecsElapsed() / 1e9;
        t.restart();
        const auto w = computeWaveform(file);
        const double waveform = t.nsecsElapsed() / 1e9;
        if (!w.ok) {
            state.SkipWithError("waveform failed");
            break;
        }
        decodeSeconds += decode;
        waveformSeconds += waveform;
        bestDecode = std::min(bestDecode, decode);
        bestWaveform = std::min(bestWaveform, waveform);
    }
    const double n = double(state.iterations());
    state.counters["decode_ms"] = decodeSeconds * 1000 / n;
    state.counters["waveform_ms"] = waveformSeconds * 1000 / n;
    state.counters["ratio"] = waveformSeconds / decodeSeconds;
    state.counters["ratio_of_best"] = bestWaveform / bestDecode;
}
BENCHMARK(Waveform)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
