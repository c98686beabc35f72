// Waveform and tempo analysis.
//
// Waveform: the peak pictures of a 5-minute 320 kbit/s file beside plain
// decoding of the same file (the same decoder, samples thrown away), both
// timed in each round; the ratio is what measuring the peaks adds.
// TempoAccuracy: 40 generated files (click tracks and drum patterns, 60 to
// 200 BPM, swing and noise), each analysed over its whole length with the
// beat finder's range that suits it, beside `aubio tempo` (Debian's
// aubio-tools) on the same files in the same run. A result counts as right
// within 4 % of the true tempo; aubio's result is folded into the same range
// by halving or doubling, which only helps it. Also the seconds our analysis
// takes per minute of audio, decoding included.
//
// The files are made once (lame) into the build tree.
#include "platform/gxmplay/Mp3Stream.h"
#include "platform/gxmplay/TempoAnalysis.h"
#include "platform/gxmplay/WaveformAnalysis.h"
#include "tests/gxmplay_analysis/TestSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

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
    QByteArray pcm;
    pcm.reserve(int(samples.size() * 2));
    for (float s : samples) {
        const auto v = qint16(std::clamp(std::lround(s * 32768.0), -32768L, 32767L));
        pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
    }
    const auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    const auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    QByteArray head = "RIFF" + le32(quint32(36 + pcm.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                      le32(quint32(rate)) + le32(quint32(rate * 2)) + le16(2) + le16(16) + "data" +
                      le32(quint32(pcm.size()));
    QFile f(wav);
    if (!f.open(QIODevice::WriteOnly) || f.write(head + pcm) != head.size() + pcm.size())
        return false;
    f.close();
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

struct Case {
    QString file;
    double bpm;
    int low, high;
    double seconds;
};

// The beat finder's ranges; each file gets the one centred nearest its tempo.
std::pair<int, int> rangeFor(double bpm)
{
    static const std::pair<int, int> ranges[] = {{60, 110},  {70, 130},  {80, 150}, {90, 160},
                                                 {100, 190}, {110, 210}, {120, 230}};
    std::pair<int, int> best = ranges[0];
    double bestDistance = 1e9;
    for (const auto &r : ranges) {
        if (bpm < r.first || bpm > r.second)
            continue;
        const double d = std::fabs(std::log(bpm / std::sqrt(double(r.first) * r.second)));
        if (d < bestDistance) {
            bestDistance = d;
            best = r;
        }
    }
    return best;
}

std::vector<Case> tempoSet()
{
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        QDir().mkpath(dataDir());
        std::mt19937 gen(2026);
        std::uniform_real_distribution<double> swing(0.0, 0.33), noise(0.02, 0.15), offset(0.0, 1.0);
        for (int i = 0; i < 40; ++i) {
            tvl::test::Rhythm r;
            r.bpm = 60.0 + i * 140.0 / 39.0;
            r.drums = i % 2 == 1;
            r.swing = r.drums ? swing(gen) : 0.0;
            r.noise = noise(gen);
            r.offset = offset(gen);
            r.seconds = 30;
            r.seed = unsigned(100 + i);
            const QString mp3 = dataDir() + QStringLiteral("/tempo-%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
            if (!QFile::exists(mp3) && !encode(tvl::test::rhythm(44100, r), 44100, mp3,
                                               {QStringLiteral("-b"), QStringLiteral("128")}))
                return std::vector<Case>();
            const auto [low, high] = rangeFor(r.bpm);
            out.push_back({mp3, r.bpm, low, high, r.seconds});
        }
        return out;
    }();
    return cases;
}

double fold(double bpm, int low, int high)
{
    if (bpm <= 0)
        return 0;
    while (bpm > high && bpm / 2 >= low)
        bpm /= 2;
    while (bpm < low && bpm * 2 <= high)
        bpm *= 2;
    return bpm;
}

bool right(double found, double truth)
{
    return std::fabs(found - truth) <= 0.04 * truth;
}

void TempoAccuracy(benchmark::State &state)
{
    const std::vector<Case> cases = tempoSet();
    if (cases.empty()) {
        state.SkipWithError("cannot make the test files (lame)");
        return;
    }
    int ours = 0, theirs = 0, oursExact = 0;
    double seconds = 0, audioMinutes = 0, aubioSeconds = 0;
    for (auto _ : state) {
        ours = theirs = oursExact = 0;
        seconds = audioMinutes = aubioSeconds = 0;
        for (const Case &c : cases) {
            TempoRequest request;
            request.path = c.file;
            request.lowBpm = c.low;
            request.highBpm = c.high;
            request.filterHz = 500;
            std::vector<double> estimates;
            QElapsedTimer t;
            t.start();
            analyzeTempoFile(request, [&](double bpm) { estimates.push_back(bpm); });
            seconds += t.nsecsElapsed() / 1e9;
            audioMinutes += c.seconds / 60.0;
            const int winner = tempoVoteWinner(estimates);

            bool ok = false;
            t.restart();
            const QByteArray out = runOutput(QStringLiteral("aubio"), {QStringLiteral("tempo"), c.file}, &ok);
            aubioSeconds += t.nsecsElapsed() / 1e9;
            const auto m = QRegularExpression(QStringLiteral("([0-9.]+) bpm")).match(QString::fromUtf8(out));
            const double aubio = ok && m.hasMatch() ? fold(m.captured(1).toDouble(), c.low, c.high) : 0.0;

            ours += right(winner, c.bpm);
            oursExact += std::fabs(winner - c.bpm) <= 0.5;
            theirs += right(aubio, c.bpm);
            std::fprintf(stderr, "%6.2f BPM in %3d-%3d: ours %3d, aubio %7.2f\n", c.bpm, c.low, c.high,
                         winner, aubio);
        }
    }
    const double n = double(cases.size());
    state.counters["ours_within_4pct"] = ours / n * 100;
    state.counters["ours_within_half_bpm"] = oursExact / n * 100;
    state.counters["aubio_within_4pct"] = theirs / n * 100;
    state.counters["ours_s_per_audio_min"] = seconds / audioMinutes;
    state.counters["aubio_s_per_audio_min"] = aubioSeconds / audioMinutes;
}
BENCHMARK(TempoAccuracy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
