#pragma once
// Generated pieces of music at a known tempo for the tempo tests and the
// accuracy bench: drum grooves of several kinds (straight, syncopated,
// half-time, shuffled, clave, three-four, one-drop), with bass lines, chord
// pads, swing, a drumless intro, noise and any loudness from quiet to
// clipped. The tempo is the quarter note of the groove, the beat a listener
// taps along with the bass line and the chords.
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace tvl::test {

enum class GrooveKind {
    Rock,
    HalfTime,
    Breakbeat,
    HipHop,
    FourOnTheFloor,
    Shuffle,
    Clave,
    ThreeFour,
    OneDrop
};

inline constexpr std::array<GrooveKind, 9> kGrooveKinds{
    GrooveKind::Rock,   GrooveKind::HalfTime,       GrooveKind::Breakbeat,
    GrooveKind::HipHop, GrooveKind::FourOnTheFloor, GrooveKind::Shuffle,
    GrooveKind::Clave,  GrooveKind::ThreeFour,      GrooveKind::OneDrop};

inline QString grooveName(GrooveKind k)
{
    static const char *names[] = {"rock",    "half-time", "breakbeat",  "hip-hop", "four-on-the-floor",
                                  "shuffle", "clave",     "three-four", "one-drop"};
    return QString::fromLatin1(names[int(k)]);
}

struct Groove {
    GrooveKind kind = GrooveKind::Rock;
    double bpm = 120.0;
    double seconds = 20.0;
    double swing = 0.0;   // delay of the off-beat eighths (sixteenths for hip-hop), share of their step
    bool bass = true;     // a bass line
    bool pad = true;      // chord pads
    double intro = 0.0;   // seconds of pad alone before the drums and bass come in
    double snrDb = 60.0;  // white noise this far below the music's level
    double gainDb = -6.0; // level of the music's peaks; above 0 the sum is clipped
    unsigned seed = 1;
};

namespace groove {

// One bar of a groove on a grid of steps: per step the strength of each
// instrument (0 = silent).
struct Pattern {
    int steps;        // steps in a bar
    int stepsPerBeat; // 4: sixteenths, 3: triplet eighths
    std::vector<float> kick, snare, hat, bass, stab;
};

inline std::vector<float> at(int steps, std::initializer_list<std::pair<int, float>> hits)
{
    std::vector<float> v(size_t(steps), 0.f);
    for (const auto &[s, a] : hits)
        v[size_t(s)] = a;
    return v;
}

inline std::vector<float> every(int steps, int step, float a, int from = 0)
{
    std::vector<float> v(size_t(steps), 0.f);
    for (int s = from; s < steps; s += step)
        v[size_t(s)] = a;
    return v;
}

inline Pattern pattern(GrooveKind kind, int bar)
{
    const bool second = bar % 2 == 1;
    switch (kind) {
    case GrooveKind::Rock:
        return {16,
                4,
                at(16, {{0, 1.f}, {8, 1.f}, {10, second ? 0.8f : 0.f}}),
                at(16, {{4, 1.f}, {12, 1.f}}),
                every(16, 2, 0.8f),
                every(16, 2, 0.9f),
                {}};
    case GrooveKind::HalfTime:
        return {16,
                4,
                at(16, {{0, 1.f}, {6, 0.7f}, {11, second ? 0.8f : 0.f}}),
                at(16, {{8, 1.f}, {14, 0.25f}}),
                every(16, 2, 0.8f),
                at(16, {{0, 1.f}, {4, 0.8f}, {6, 0.7f}, {8, 0.8f}, {12, 0.8f}}),
                {}};
    case GrooveKind::Breakbeat:
        return {16,
                4,
                at(16, {{0, 1.f}, {2, 0.9f}, {10, 1.f}, {11, second ? 0.9f : 0.f}}),
                at(16, {{4, 1.f}, {7, 0.35f}, {9, 0.35f}, {12, 1.f}, {15, second ? 0.35f : 0.f}}),
                every(16, 2, 0.8f),
                at(16, {{0, 1.f}, {3, 0.8f}, {6, 0.8f}, {10, 0.9f}, {13, 0.7f}}),
                {}};
    case GrooveKind::HipHop:
        return {16,
                4,
                at(16, {{0, 1.f}, {3, 0.7f}, {7, 0.8f}, {10, 1.f}}),
                at(16, {{4, 1.f}, {12, 1.f}}),
                every(16, 1, 0.5f),
                at(16, {{0, 1.f}, {3, 0.7f}, {7, 0.8f}, {10, 0.9f}}),
                at(16, {{4, 0.6f}, {12, 0.6f}})};
    case GrooveKind::FourOnTheFloor:
        return {16,
                4,
                every(16, 4, 1.f),
                at(16, {{4, 0.9f}, {12, 0.9f}}),
                every(16, 4, 0.9f, 2),
                every(16, 4, 0.9f, 2),
                at(16, {{0, 0.5f}, {6, 0.4f}, {10, 0.4f}})};
    case GrooveKind::Shuffle:
        return {
            12,
            3,
            at(12, {{0, 1.f}, {5, second ? 0.6f : 0.f}, {6, 1.f}}),
            at(12, {{3, 1.f}, {9, 1.f}}),
            at(12, {{0, 0.8f}, {2, 0.6f}, {3, 0.8f}, {5, 0.6f}, {6, 0.8f}, {8, 0.6f}, {9, 0.8f}, {11, 0.6f}}),
            at(12, {{0, 1.f}, {2, 0.6f}, {3, 0.9f}, {5, 0.6f}, {6, 0.9f}, {8, 0.6f}, {9, 0.9f}, {11, 0.6f}}),
            {}};
    case GrooveKind::Clave:
        // Son clave over two bars, tumbao bass on the anticipations, soft
        // kick on the beats.
        return {16,
                4,
                every(16, 4, 0.45f),
                second ? at(16, {{4, 0.8f}, {8, 0.8f}}) : at(16, {{0, 0.8f}, {6, 0.8f}, {12, 0.8f}}),
                every(16, 2, 0.7f),
                at(16, {{6, 1.f}, {12, 1.f}, {14, 0.6f}}),
                at(16, {{2, 0.5f}, {6, 0.4f}, {10, 0.5f}, {14, 0.4f}})};
    case GrooveKind::ThreeFour:
        return {12,
                4,
                at(12, {{0, 1.f}}),
                at(12, {{4, 0.7f}, {8, 0.7f}}),
                every(12, 2, 0.7f),
                at(12, {{0, 1.f}, {8, second ? 0.6f : 0.f}}),
                at(12, {{4, 0.8f}, {8, 0.8f}})};
    case GrooveKind::OneDrop:
        return {16,
                4,
                at(16, {{8, 1.f}}),
                at(16, {{8, 0.9f}}),
                every(16, 2, 0.6f),
                at(16, {{0, 1.f}, {3, 0.7f}, {6, 0.8f}, {10, 0.9f}, {14, 0.7f}}),
                at(16, {{4, 0.9f}, {12, 0.9f}})};
    }
    return {16, 4, {}, {}, {}, {}, {}};
}

} // namespace groove

// Renders a groove, mono at rate, peaks at gainDb (clipped above 0 dB).
inline std::vector<float> render(int rate, const Groove &g)
{
    std::mt19937 gen(g.seed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    std::normal_distribution<double> jitter(0.0, 0.004);
    const auto n = size_t(g.seconds * rate);
    std::vector<float> drums(n, 0.f), tonal(n, 0.f);

    // Each piece has its own sounds.
    const double kickDecay = 0.12 + 0.15 * uni(gen), kickLow = 42 + 15 * uni(gen);
    const double snareTone = 170 + 60 * uni(gen), snareDecay = 0.08 + 0.1 * uni(gen);
    const double hatLevel = 0.1 + 0.15 * uni(gen), bassLevel = 0.25 + 0.2 * uni(gen);
    const double padLevel = 0.06 + 0.08 * uni(gen), stabLevel = 0.08 + 0.08 * uni(gen);
    const double root = 41.2 * std::pow(2.0, std::floor(uni(gen) * 8) / 12.0); // E1 .. B1
    static const int progression[4][4] = {{0, 5, 7, 5}, {0, 8, 3, 10}, {0, 3, 5, 7}, {0, 7, 9, 5}};
    const int prog = int(uni(gen) * 4) % 4;

    const auto add = [&](std::vector<float> &out, double time, double seconds, auto &&shape) {
        const auto first = qint64(std::llround(time * rate));
        const auto len = qint64(seconds * rate);
        for (qint64 i = std::max<qint64>(0, -first); i < len && first + i < qint64(n); ++i)
            out[size_t(first + i)] += float(shape(double(i) / rate));
    };
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    double hp = 0.0;

    // Chord pads: a slow swell per bar over the whole piece.
    const double beat = 60.0 / g.bpm;
    const int beatsPerBar = g.kind == GrooveKind::ThreeFour ? 3 : 4;
    const double bar = beat * beatsPerBar;
    for (int b = 0; b * bar < g.seconds; ++b) {
        const double f0 = root * 4 * std::pow(2.0, progression[prog][b % 4] / 12.0);
        if (g.pad) {
            const double ratios[] = {1.0, 1.26, 1.498, 2.0};
            add(tonal, b * bar, bar + 0.3, [&](double s) {
                const double env =
                    std::min(1.0, s / 0.25) * std::min(1.0, std::max(0.0, (bar + 0.3 - s) / 0.3));
                double v = 0;
                for (double r : ratios)
                    v += std::sin(2 * M_PI * f0 * r * s) + 0.3 * std::sin(4 * M_PI * f0 * r * s);
                return padLevel * env * v / 4;
            });
        }
    }

    const double grooveStart = g.intro;
    for (int b = 0; grooveStart + b * bar < g.seconds; ++b) {
        const groove::Pattern p = groove::pattern(g.kind, b);
        const double stepLen = beat / p.stepsPerBeat;
        const double f0 = root * std::pow(2.0, progression[prog][b % 4] / 12.0);
        for (int s = 0; s < p.steps; ++s) {
            double t = grooveStart + b * bar + s * stepLen;
            // Swing delays the off-beat eighths (sixteenths in hip-hop).
            if (p.stepsPerBeat == 4) {
                if (g.kind == GrooveKind::HipHop ? s % 2 == 1 : s % 4 == 2)
                    t += g.swing * (g.kind == GrooveKind::HipHop ? stepLen : 2 * stepLen);
            }
            t += jitter(gen);
            const double vel = 0.85 + 0.15 * uni(gen);
            if (!p.kick.empty() && p.kick[size_t(s)] > 0) {
                const double a = p.kick[size_t(s)] * vel;
                add(drums, t, 0.5, [&](double x) {
                    const double phase = kickLow * x + 100.0 * 0.03 * (1 - std::exp(-x / 0.03));
                    return a * 0.9 * std::exp(-x / kickDecay) * std::sin(2 * M_PI * phase);
                });
            }
            if (!p.snare.empty() && p.snare[size_t(s)] > 0) {
                const double a = p.snare[size_t(s)] * vel;
                add(drums, t, 0.35, [&](double x) {
                    return a * std::exp(-x / snareDecay) *
                           (0.3 * std::sin(2 * M_PI * snareTone * x) + 0.45 * white(gen));
                });
            }
            if (!p.hat.empty() && p.hat[size_t(s)] > 0) {
                const double a = p.hat[size_t(s)] * vel * hatLevel;
                const double decay = g.kind == GrooveKind::FourOnTheFloor ? 0.08 : 0.025;
                add(drums, t, 6 * decay, [&](double x) {
                    const double w = white(gen);
                    const double v = w - hp; // high-passed noise
                    hp = w;
                    return a * std::exp(-x / decay) * v;
                });
            }
            if (g.bass && !p.bass.empty() && p.bass[size_t(s)] > 0) {
                const double a = p.bass[size_t(s)] * vel * bassLevel;
                const double len = std::min(2.0 * beat / 2, 0.6);
                const double f = f0 * (s % 8 == 6 && g.kind != GrooveKind::FourOnTheFloor ? 1.5 : 1.0);
                add(tonal, t, len, [&](double x) {
                    const double env =
                        std::min(1.0, x / 0.004) * std::exp(-x / 0.35) * std::min(1.0, (len - x) / 0.02);
                    return a * env *
                           (std::sin(2 * M_PI * f * x) + 0.4 * std::sin(4 * M_PI * f * x) +
                            0.15 * std::sin(6 * M_PI * f * x));
                });
            }
            if (g.pad && !p.stab.empty() && p.stab[size_t(s)] > 0) {
                const double a = p.stab[size_t(s)] * vel * stabLevel;
                const double f = root * 8 * std::pow(2.0, progression[prog][b % 4] / 12.0);
                add(tonal, t, 0.15, [&](double x) {
                    const double env = std::min(1.0, x / 0.003) * std::exp(-x / 0.05);
                    return a * env *
                           (std::sin(2 * M_PI * f * x) + std::sin(2 * M_PI * f * 1.26 * x) +
                            std::sin(2 * M_PI * f * 1.5 * x));
                });
            }
        }
    }

    std::vector<float> out(n);
    double peak = 1e-9, power = 0.0;
    for (size_t i = 0; i < n; ++i) {
        out[i] = drums[i] + tonal[i];
        peak = std::max(peak, double(std::fabs(out[i])));
        power += double(out[i]) * out[i];
    }
    const double rms = std::sqrt(power / double(std::max<size_t>(n, 1)));
    const double noise = rms * std::pow(10.0, -g.snrDb / 20.0) * std::sqrt(3.0); // uniform noise of that RMS
    const double gain = std::pow(10.0, g.gainDb / 20.0) / peak;
    for (size_t i = 0; i < n; ++i)
        out[i] = float(std::clamp((out[i] + noise * white(gen)) * gain, -1.0, 1.0));
    return out;
}

// A varied set of pieces: the kinds in turn, each at tempi where it is
// played (together 61 .. 199 BPM, none at a whole number), with or without
// bass and pads, swing, intros, noise and loudness drawn from the seed.
inline std::vector<Groove> grooveSet(int count, unsigned seed, double seconds)
{
    static const double lowest[] = {61, 120, 80, 61, 100, 61, 80, 61, 61};
    static const double highest[] = {199, 180, 180, 105, 150, 170, 199, 199, 100};
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    std::vector<Groove> out;
    for (int i = 0; i < count; ++i) {
        Groove g;
        g.kind = kGrooveKinds[size_t(i) % kGrooveKinds.size()];
        const int k = int(g.kind);
        double bpm = lowest[k] * std::pow(highest[k] / lowest[k], uni(gen));
        if (std::fabs(bpm - std::round(bpm)) < 0.1)
            bpm += 0.27;
        g.bpm = bpm;
        g.seconds = seconds;
        g.swing = uni(gen) < 0.3 ? 0.1 + 0.25 * uni(gen) : 0.0;
        g.bass = uni(gen) < 0.85;
        g.pad = uni(gen) < 0.7;
        g.intro = uni(gen) < 0.3 ? 2.0 + 6.0 * uni(gen) : 0.0;
        g.snrDb = 8.0 + 27.0 * uni(gen);
        g.gainDb = -30.0 + 42.0 * uni(gen); // -30 dB quiet .. +12 dB clipped
        g.seed = seed * 1000u + unsigned(i);
        out.push_back(g);
    }
    return out;
}

} // namespace tvl::test
