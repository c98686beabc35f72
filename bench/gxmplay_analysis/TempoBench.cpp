// Tempo accuracy at the ranges a user gives, beside two peer tools.
//
// Two generated sets of 72 pieces of 40 s each (TempoSet.h: nine groove
// kinds, 61 to 199 BPM, bass lines, pads, swing, intros, noise, quiet to
// clipped): TempoBenchSet (seed 2026) and TempoHeldOut (seed 7331, never
// looked at while tuning). Every file is analysed whole with the fixed ranges
// 60-200 and 80-150 and the beat finder's default filter of 500 Hz; the answer
// is the vote winner of its estimates, as the beat finder takes it. In the
// same run, on the same files: Debian's bpm-tools (`bpm -m MIN -x MAX`, fed
// the samples our decoder gives, as raw mono 32-bit floats at 44.1 kHz) and
// aubio-tools (`aubio tempo FILE`, which takes no range: its result is
// folded into the range by x2, /2, x4, /4, which only helps it).
//
// Expected: the true tempo when it lies in the range, otherwise the first of
// x2, /2, x4, /4 of it that does. Right: strictly within 4 % of that. Files
// none of whose octaves lies in the range (75-80 and 150-160 BPM at 80-150)
// are left out of that range's share and counted. Printed
// per tool and range, for the tempo bands 61-100, 100-130 and 130-200, with
// the seconds each tool takes per minute of audio, wall clock and CPU (ours
// with decoding; bpm's without it, aubio's with its own decoding and process
// start).
//
// Run by hand; needs Debian's lame, bpm-tools and aubio-tools
// (apt-get install lame bpm-tools aubio-tools). The sets are made once into
// the build tree. TVL_TEMPO_PEERS=0 leaves the peers out, TVL_TEMPO_VERBOSE=1
// lists our misses.
#include "bench/gxmplay_analysis/TempoSet.h"
#include "platform/gxmplay/Mp3Stream.h"
#include "platform/gxmplay/TempoAnalysis.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <map>

using namespace tvl::gxmplay;

namespace {

constexpr int kFilterHz = 500;
constexpr std::pair<int, int> kRanges[] = {{60, 200}, {80, 150}};
constexpr int kBands = 3;
const char *const kBandNames[kBands] = {"61-100", "100-130", "130-200"};

int bandOf(double bpm)
{
    return bpm < 100 ? 0 : bpm < 130 ? 1 : 2;
}

double expected(double truth, int low, int high)
{
    for (const double f : {1.0, 2.0, 0.5, 4.0, 0.25})
        if (truth * f >= low && truth * f <= high)
            return truth * f;
    return 0.0;
}

bool right(double found, double want)
{
    return want > 0 && std::fabs(found - want) < 0.04 * want;
}

double fold(double bpm, int low, int high)
{
    for (int i = 0; i < 4 && bpm > 0 && bpm > high; ++i)
        bpm /= 2;
    for (int i = 0; i < 4 && bpm > 0 && bpm < low; ++i)
        bpm *= 2;
    return bpm;
}

QByteArray run(const QString &program, const QStringList &args, const QByteArray &input, bool *ok)
{
    QProcess p;
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    *ok = p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}

QByteArray rawMono(const QString &file)
{
    Mp3Stream stream;
    QByteArray out;
    if (!stream.open(file))
        return out;
    std::vector<float> buffer(8192 * 2);
    for (int got; (got = stream.readStereo(buffer.data(), 8192)) > 0;)
        for (int i = 0; i < got; ++i) {
            const float m = 0.5f * (buffer[size_t(2 * i)] + buffer[size_t(2 * i + 1)]);
            out.append(reinterpret_cast<const char *>(&m), sizeof m);
        }
    return out;
}

struct Score {
    int right[kBands]{}, total[kBands]{};
    double seconds = 0, cpuSeconds = 0;
};

// CPU seconds of the finished child processes so far.
double childCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State &state, const QString &setName, const std::vector<tvl::bench::TempoFile> &files,
            bool peers)
{
    const bool verbose = qEnvironmentVariableIntValue("TVL_TEMPO_VERBOSE") == 1;
    // Tool name, with a trailing blank for the second range.
    std::map<std::string, Score> scores;
    double audioMinutes = 0;
    int unanswerable[std::size(kRanges)]{};
    for (const auto &f : files) {
        audioMinutes += f.groove.seconds / 60.0;
        const int band = bandOf(f.groove.bpm);
        const QByteArray raw = peers ? rawMono(f.mp3) : QByteArray();
        double aubio = -1;
        if (peers) {
            bool ok = false;
            QElapsedTimer t;
            t.start();
            const double cpu = childCpuSeconds();
            const QByteArray out = run(QStringLiteral("aubio"), {QStringLiteral("tempo"), f.mp3}, {}, &ok);
            // One run serves both ranges; each row shows its whole time.
            for (const char *key : {"aubio", "aubio "}) {
                scores[key].seconds += t.nsecsElapsed() / 1e9;
                scores[key].cpuSeconds += childCpuSeconds() - cpu;
            }
            const auto m = QRegularExpression(QStringLiteral("([0-9.]+) bpm")).match(QString::fromUtf8(out));
            aubio = ok && m.hasMatch() ? m.captured(1).toDouble() : 0.0;
        }
        for (size_t r = 0; r < std::size(kRanges); ++r) {
            const auto [low, high] = kRanges[r];
            const double want = expected(f.groove.bpm, low, high);
            const std::string suffix = r == 0 ? "" : " ";
            if (want <= 0) {
                // 80-150 is less than an octave wide: for tempi just outside
                // it no octave lies within, so no answer can be right.
                ++unanswerable[r];
                continue;
            }

            TempoRequest request;
            request.path = f.mp3;
            request.lowBpm = low;
            request.highBpm = high;
            request.filterHz = kFilterHz;
            std::vector<double> estimates;
            QElapsedTimer t;
            t.start();
            const std::clock_t cpu = std::clock();
            analyzeTempoFile(request, [&](double bpm) { estimates.push_back(bpm); });
            const int ours = tempoVoteWinner(estimates);
            Score &o = scores["ours" + suffix];
            o.seconds += t.nsecsElapsed() / 1e9;
            o.cpuSeconds += double(std::clock() - cpu) / CLOCKS_PER_SEC;
            o.total[band]++;
            o.right[band] += right(ours, want);
            if (verbose && !right(ours, want))
                std::fprintf(stderr, "  miss %s %3d-%3d %-18s %6.2f want %6.2f ours %3d\n",
                             qPrintable(setName), low, high, qPrintable(tvl::test::grooveName(f.groove.kind)),
                             f.groove.bpm, want, ours);
            if (!peers)
                continue;

            bool ok = false;
            t.restart();
            const double childCpu = childCpuSeconds();
            const QByteArray out =
                run(QStringLiteral("bpm"),
                    {QStringLiteral("-m"), QString::number(low), QStringLiteral("-x"), QString::number(high)},
                    raw, &ok);
            Score &b = scores["bpm" + suffix];
            b.seconds += t.nsecsElapsed() / 1e9;
            b.cpuSeconds += childCpuSeconds() - childCpu;
            b.total[band]++;
            b.right[band] += ok && right(out.trimmed().toDouble(), want);

            Score &a = scores["aubio" + suffix];
            a.total[band]++;
            a.right[band] += right(fold(aubio, low, high), want);
        }
    }

    std::fprintf(stderr, "\n%s: %zu files, %.1f min of audio, filter %d Hz; share strictly within 4 %%\n",
                 qPrintable(setName), files.size(), audioMinutes, kFilterHz);
    std::fprintf(stderr, "%-7s %-8s %8s %8s %8s %8s %10s %10s\n", "tool", "range", kBandNames[0],
                 kBandNames[1], kBandNames[2], "all", "s/min", "cpu s/min");
    for (const char *tool : {"ours", "bpm", "aubio"}) {
        for (size_t r = 0; r < std::size(kRanges); ++r) {
            const std::string key = std::string(tool) + (r == 0 ? "" : " ");
            if (!scores.count(key))
                continue;
            const Score &s = scores[key];
            int right = 0, total = 0;
            std::fprintf(stderr, "%-7s %3d-%-4d", tool, kRanges[r].first, kRanges[r].second);
            for (int b = 0; b < kBands; ++b) {
                std::fprintf(stderr, " %7.1f%%", s.total[b] ? 100.0 * s.right[b] / s.total[b] : 0.0);
                right += s.right[b];
                total += s.total[b];
            }
            const double share = 100.0 * right / std::max(total, 1);
            std::fprintf(stderr, " %7.1f%% %10.3f %10.3f", share, s.seconds / audioMinutes,
                         s.cpuSeconds / audioMinutes);
            if (unanswerable[r])
                std::fprintf(stderr, "  (%d files with no octave of their tempo in the range left out)",
                             unanswerable[r]);
            std::fprintf(stderr, "\n");
            const std::string counter = std::string(tool) + "_" + std::to_string(kRanges[r].first) + "_" +
                                        std::to_string(kRanges[r].second);
            state.counters[counter + "_pct"] = share;
            state.counters[counter + "_s_per_min"] = s.seconds / audioMinutes;
        }
    }
}

void tempoSet(benchmark::State &state, const char *name, unsigned seed)
{
    QString error;
    const auto files = tvl::bench::makeTempoSet(QStringLiteral(TVL_BENCH_DATA_DIR "/tempo-%1").arg(seed),
                                                seed, 72, 40.0, false, &error);
    if (files.empty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const bool peers = qEnvironmentVariable("TVL_TEMPO_PEERS") != QStringLiteral("0");
    for (auto _ : state)
        report(state, QString::fromLatin1(name), files, peers);
}

void TempoBenchSet(benchmark::State &state)
{
    tempoSet(state, "bench set", 2026);
}
BENCHMARK(TempoBenchSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void TempoHeldOut(benchmark::State &state)
{
    tempoSet(state, "held-out set", 7331);
}
BENCHMARK(TempoHeldOut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
