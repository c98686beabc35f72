// Tempo estimation: generated click tracks and drum patterns, the range
// honoured without halving or doubling, the filter, and a file's stretch.
#include "platform/gxmplay/OnsetCorrelation.h"
#include "platform/gxmplay/TempoAnalysis.h"
#include "tests/gxmplay_analysis/GrooveSignals.h"
#include "tests/gxmplay_analysis/TestSignals.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using tvl::gxmplay::TempoEstimator;
using tvl::gxmplay::tempoVoteWinner;

namespace {

// Runs one estimator over the whole signal and returns every tempo it reported through onEstimate,
// in the order reported. The list may be empty, as the silence check at the end of the file
// expects. The fifth argument goes to the constructor unchanged; it is the value the filter test
// varies between 150 and 0.
std::vector<double> estimate(const std::vector<float> &signal, int rate, int low, int high, int filter)
{
    std::vector<double> out;
    TempoEstimator est(rate, low, high, filter);
    // The callback captures out by reference, which is sound because est is destroyed before this
    // function returns.
    est.onEstimate = [&](double bpm) { out.push_back(bpm); };
    // Fed in uneven pieces, as a decoder delivers them.
    for (size_t at = 0; at < signal.size(); at += 3001)
        est.addSamples(signal.data() + at, qint64(std::min<size_t>(3001, signal.size() - at)));
    // finish() comes after the last piece so that estimates the estimator still holds are reported
    // through the callback before out is returned.
    est.finish();
    return out;
}

QString fixture(const char *name)
{
    return tvl::test::sourcePath(QStringLiteral("tests/fixtures/") + name);
}

// Every case's tempo lies inside its own range (60 in 60 - 110 up to 174 in 100 - 190), so no
// halving or doubling is expected here.
struct TempoCase {
    double bpm;
    int low, high; // a range the beat finder offers
};

// The bool parameter chooses a drum pattern (true) or a click track (false); Combine crosses it
// with the six tempo cases for 12 runs.
class Tempo : public ::testing::TestWithParam<std::tuple<TempoCase, bool>> {};

TEST_P(Tempo, FoundWithinHalfABeatPerMinute)
{
    const auto [c, drums] = GetParam();
    tvl::test::Rhythm r;
    r.bpm = c.bpm;
    r.drums = drums;
    r.seconds = 30;
    // A 30 s signal at 44100 Hz with filter 500, the value the other generated-signal tests also
    // use.
    const auto estimates = estimate(tvl::test::rhythm(44100, r), 44100, c.low, c.high, 500);
    // At least four estimates are required, so the vote below has several values to choose from
    // and the per-estimate loop cannot pass while empty.
    ASSERT_GE(estimates.size(), 4u);
    EXPECT_NEAR(tempoVoteWinner(estimates), c.bpm, 0.5);
    // Each single estimate must be within 0.5 BPM, not only the winner of the vote.
    for (double e : estimates)
        EXPECT_NEAR(e, c.bpm, 0.5);

    // Swung hi-hats and noise as loud as the snare.
    r.swing = 0.3;
    r.noise = 0.15;
    // A fixed seed makes the noisy signal identical on every run, so a pass or a failure can be
    // reproduced.
    r.seed = 5;
    // The second signal is rendered at 48000 Hz with the same range, so the rate passed to the
    // estimator is exercised as well; only the vote winner is checked for this harder signal.
    EXPECT_NEAR(tempoVoteWinner(estimate(tvl::test::rhythm(48000, r), 48000, c.low, c.high, 500)), c.bpm,
                0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Tempos, Tempo,
    ::testing::Combine(::testing::Values(TempoCase{60, 60, 110}, TempoCase{87, 80, 150},
                                         TempoCase{120, 80, 150}, TempoCase{128, 80, 150},
                                         TempoCase{140, 90, 160}, TempoCase{174, 100, 190}),
                       ::testing::Bool()));

TEST(Tempo, ResultIsFoldedIntoTheRange)
{
    // expected is the tempo doubled or halved into the range: 174 in 80 - 150 gives 87, 60 in 100
    // - 190 gives 120, 70 in 120 - 230 gives 140, and 140 in 60 - 110 gives 70.
    struct Fold {
        double bpm;
        int low, high;
        double expected;
    };
    for (const Fold f :
         {Fold{174, 80, 150, 87}, Fold{60, 100, 190, 120}, Fold{70, 120, 230, 140}, Fold{140, 60, 110, 70}}) {
        tvl::test::Rhythm r;
        r.bpm = f.bpm;
        r.drums = true;
        r.seconds = 20;
        const auto estimates = estimate(tvl::test::rhythm(44100, r), 44100, f.low, f.high, 500);
        // Without this check an empty result would pass the loop below.
        ASSERT_FALSE(estimates.empty()) << f.bpm;
        for (double e : estimates)
            EXPECT_NEAR(e, f.expected, 0.5) << f.bpm << " in " << f.low << " - " << f.high;
    }
}

TEST(Tempo, GroovesAtTheTempoAListenerTaps)
{
    // Grooves that pull a plain period search to half, double, two thirds
    // or three quarters of their tempo: snare on three, syncopated kicks,
    // three beats to the bar, shuffled triplets. Each at the beat finder's
    // default range and at 60 - 200 BPM; where the tempo lies outside the
    // range, its double or half that lies inside is the answer.
    using tvl::test::GrooveKind;
    // expected equals bpm where bpm lies inside low - high; otherwise it is the double or half
    // that does, for example HalfTime at 168.6 in 80 - 150 gives 84.3, and OneDrop at 72.4 in 80 -
    // 150 gives 144.8.
    struct Case {
        GrooveKind kind;
        double bpm;
        int low, high;
        double expected;
    };
    const Case cases[] = {
        {GrooveKind::HalfTime, 141.3, 80, 150, 141.3},  {GrooveKind::HalfTime, 141.3, 60, 200, 141.3},
        {GrooveKind::HalfTime, 168.6, 80, 150, 84.3},   {GrooveKind::Breakbeat, 126.4, 80, 150, 126.4},
        {GrooveKind::Breakbeat, 87.7, 80, 150, 87.7},   {GrooveKind::Breakbeat, 87.7, 60, 200, 87.7},
        {GrooveKind::Breakbeat, 172.5, 60, 200, 172.5}, {GrooveKind::ThreeFour, 92.4, 80, 150, 92.4},
        {GrooveKind::ThreeFour, 92.4, 60, 200, 92.4},   {GrooveKind::Shuffle, 118.2, 80, 150, 118.2},
        {GrooveKind::Shuffle, 74.6, 60, 200, 74.6},     {GrooveKind::HipHop, 88.3, 60, 200, 88.3},
        {GrooveKind::OneDrop, 72.4, 80, 150, 144.8},
    };
    for (const Case &c : cases) {
        tvl::test::Groove g;
        g.kind = c.kind;
        g.bpm = c.bpm;
        g.seconds = 25;
        g.snrDb = 25;
        // The seed follows from the tempo, so two cases at the same tempo (141.3 gives 1413)
        // render the same signal and differ only in the range.
        g.seed = unsigned(c.bpm * 10);
        const auto estimates = estimate(tvl::test::render(44100, g), 44100, c.low, c.high, 500);
        const int found = tempoVoteWinner(estimates);
        // The tolerance is 2 % of the expected tempo, for example 84.3 allows about 1.69 BPM,
        // which is wider than the 0.5 BPM the generated rhythms must meet.
        EXPECT_NEAR(found, c.expected, 0.02 * c.expected)
            << qPrintable(tvl::test::grooveName(c.kind)) << " at " << c.bpm << " in " << c.low << " - "
            << c.high;
        // Every estimate, not only the winner, must lie inside the requested range.
        for (double e : estimates)
            EXPECT_TRUE(e >= c.low && e <= c.high) << e;
    }
}

TEST(Tempo, OnsetCorrelationsMatchTheirDefinition)
{
    // The FFT route against the plain sums, for odd lengths and a lag
    // limit beyond the curves.
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    for (const qint64 length : {37, 1000, 4011}) {
        std::vector<float> low(static_cast<size_t>(length)), high(static_cast<size_t>(length));
        for (qint64 i = 0; i < length; ++i) {
            // Spikes every 7 samples, at phase 0 in low and at phase 3 in high, give the curves
            // structure at lag 7 and a lead of one band over the other.
            low[size_t(i)] = u(gen) + (i % 7 == 0 ? 2.f : 0.f);
            high[size_t(i)] = u(gen) + (i % 7 == 3 ? 1.f : 0.f);
        }
        // The lag limit is 42 for length 37, which is beyond the curve, and 900 for the two longer
        // lengths.
        const qint64 maxLag = std::min<qint64>(length + 5, 900);
        const auto c = tvl::gxmplay::correlateOnsets(low.data(), high.data(), length, maxLag);
        // The curves stop at the last lag that still has one pair: 37 samples give 37 entries
        // (lags 0 - 36), 1000 samples give 901.
        ASSERT_EQ(qint64(c.low.size()), std::min(maxLag, length - 1) + 1);
        const auto centred = [&](const std::vector<float> &v) {
            double m = 0;
            for (float x : v)
                m += x;
            m /= double(v.size());
            std::vector<double> out;
            for (float x : v)
                out.push_back(x - m);
            return out;
        };
        const auto l = centred(low), h = centred(high);
        // The average is taken over the length - lag pairs that overlap, so the last lag checked
        // rests on a single product.
        const auto mean = [&](const std::vector<double> &a, const std::vector<double> &b, qint64 lag) {
            double s = 0;
            for (qint64 i = 0; i + lag < length; ++i)
                s += a[size_t(i)] * b[size_t(i + lag)];
            return s / double(length - lag);
        };
        // The zero-lag powers normalise the curves, so each auto-correlation is expected to be 1
        // at lag 0.
        const double pl = mean(l, l, 0), ph = mean(h, h, 0);
        for (const qint64 lag : {qint64(0), qint64(1), qint64(7), qint64(c.low.size()) - 1}) {
            EXPECT_NEAR(c.low[size_t(lag)], mean(l, l, lag) / pl, 1e-4) << length << " " << lag;
            EXPECT_NEAR(c.high[size_t(lag)], mean(h, h, lag) / ph, 1e-4) << length << " " << lag;
            // lowHigh pairs low[i] with high[i + lag] and highLow pairs high[i] with low[i + lag];
            // both are scaled by the geometric mean of the two powers.
            EXPECT_NEAR(c.lowHigh[size_t(lag)], mean(l, h, lag) / std::sqrt(pl * ph), 1e-4)
                << length << " " << lag;
            EXPECT_NEAR(c.highLow[size_t(lag)], mean(h, l, lag) / std::sqrt(pl * ph), 1e-4)
                << length << " " << lag;
        }
    }
    const std::vector<float> silent(500, 0.f);
    // Silent input has zero power in both bands, and the expected result is an empty set of
    // curves.
    EXPECT_TRUE(tvl::gxmplay::correlateOnsets(silent.data(), silent.data(), 500, 100).empty());
}

TEST(Tempo, FilterFrequencyChoosesWhatIsHeard)
{
    // Quiet bass thumps at 100 BPM under loud high ticks at 130 BPM: the
    // low filter hears only the bass, no filter mostly the ticks.
    const int rate = 44100;
    std::vector<float> s(size_t(20 * rate), 0.f);
    // Bass thumps every 0.6 s (100 BPM): a 55 Hz sine at 0.15, lasting 0.25 s. The last one starts
    // at 19.2 s and ends at 19.45 s, inside the 20 s buffer.
    for (double t = 0; t < 19.5; t += 0.6)
        for (int i = 0; i < int(0.25 * rate); ++i)
            s[size_t(t * rate) + i] +=
                float(0.15 * std::exp(-i / (0.08 * rate)) * std::sin(2 * M_PI * 55 * i / rate));
    // Ticks every 60 / 130 s, about 0.46 s, starting at 0.2 s: 4000 Hz at 0.5, 30 ms each.
    for (double t = 0.2; t < 19.5; t += 60.0 / 130)
        for (int i = 0; i < int(0.03 * rate); ++i)
            s[size_t(t * rate) + i] +=
                float(0.5 * std::exp(-i / (0.004 * rate)) * std::sin(2 * M_PI * 4000 * i / rate));

    // Both checks demand the exact integer tempo; the range 80 - 150 contains both 100 and 130, so
    // neither is folded.
    EXPECT_EQ(tempoVoteWinner(estimate(s, rate, 80, 150, 150)), 100);
    EXPECT_EQ(tempoVoteWinner(estimate(s, rate, 80, 150, 0)), 130);
}

TEST(Tempo, StretchOfAFile)
{
    // 100 BPM for the first 15 s, 140 BPM for the last 15 s.
    struct Stretch {
        qint64 startMs;
        int endPercent;
        int expected;
    };
    // The fixture is 30 s long, so endPercent 50 ends at 15 s; 150 % still yields only the 140 BPM
    // half, and 1 ms to 40 % (12 s) lies wholly in the 100 BPM part.
    for (const Stretch st : {Stretch{0, 50, 100}, Stretch{15000, 100, 140}, Stretch{15000, 150, 140},
                             Stretch{1, 40, 100}, Stretch{20000, 95, 140}}) {
        std::vector<double> estimates;
        std::vector<int> progress;
        tvl::gxmplay::TempoRequest request;
        request.path = fixture("tempo100-140.mp3");
        request.lowBpm = 90;
        request.highBpm = 160;
        request.filterHz = 1000;
        request.startMs = st.startMs;
        request.endPercent = st.endPercent;
        const int n = tvl::gxmplay::analyzeTempoFile(
            request, [&](double bpm) { estimates.push_back(bpm); }, [&](int p) { progress.push_back(p); });
        // The returned count must equal the number of estimates delivered through the callback.
        EXPECT_EQ(n, int(estimates.size()));
        ASSERT_FALSE(estimates.empty()) << st.startMs << " " << st.endPercent;
        for (double e : estimates)
            EXPECT_NEAR(e, st.expected, 0.5) << st.startMs << " " << st.endPercent;
        ASSERT_FALSE(progress.empty());
        // Progress may repeat a value but must never go back, and it must end at 100.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), 100);
    }
}

TEST(Tempo, NothingToAnalyse)
{
    tvl::gxmplay::TempoRequest request;
    request.path = fixture("tempo100-140.mp3");
    const auto count = [](const tvl::gxmplay::TempoRequest &r) {
        // Uses the call without a progress callback; only the returned count is checked.
        return tvl::gxmplay::analyzeTempoFile(r, [](double) {});
    };
    request.startMs = 20000;
    request.endPercent = 50; // ends before it starts
    EXPECT_EQ(count(request), 0);
    request.startMs = 0;
    request.endPercent = 5; // 1.5 s: too short to hold a few beats
    EXPECT_EQ(count(request), 0);
    request.endPercent = 100;
    request.path = fixture("notaudio.mp3");
    EXPECT_EQ(count(request), 0);
    // Twelve seconds of silence must produce no estimate at all.
    EXPECT_EQ(estimate(std::vector<float>(44100 * 12, 0.f), 44100, 80, 150, 500).size(), 0u); // silence
}

} // namespace
