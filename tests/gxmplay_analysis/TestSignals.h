#pragma once
// Generated rhythm signals for the tempo tests and benchmarks: click tracks
// and drum patterns at a known tempo, with optional swing and noise.
#include <QtGlobal>

#include <cmath>
#include <random>
#include <vector>

namespace tvl::test {

struct Rhythm {
    double bpm = 120.0;
    bool drums = false; // a drum pattern instead of a click track
    double swing = 0.0; // delay of the off-beat eighths, share of an eighth
    double noise = 0.0; // white noise amplitude (the hits peak near 0.5)
    double seconds = 30.0;
    double offset = 0.0; // time of the first beat
    unsigned seed = 1;
};

// Adds hits and noise of a rhythm into out (mono, at rate), from sample at on.
inline void addRhythm(std::vector<float> &out, int rate, const Rhythm &r, qint64 at = 0)
{
    const qint64 n = qint64(r.seconds * rate);
    if (qint64(out.size()) < at + n)
        out.resize(size_t(at + n), 0.f);
    std::mt19937 gen(r.seed);
    std::uniform_real_distribution<float> white(-1.f, 1.f);
    const auto hit = [&](double time, auto &&shape, double seconds) {
        const qint64 first = at + qint64(std::llround(time * rate));
        const qint64 len = qint64(seconds * rate);
        for (qint64 i = 0; i < len && first + i < at + n; ++i)
            if (first + i >= at)
                out[size_t(first + i)] += float(shape(double(i) / rate));
    };
    const double beat = 60.0 / r.bpm;
    for (int b = 0; r.offset + b * beat < r.seconds; ++b) {
        const double t = r.offset + b * beat;
        if (!r.drums) {
            // Metronome: a higher, louder tick on the first beat of a bar.
            const double f = b % 4 == 0 ? 1600.0 : 1000.0;
            const double a = b % 4 == 0 ? 0.5 : 0.35;
            hit(
                t,
                [&](double s) {
                    return a * std::exp(-s / 0.012) * (std::sin(2 * M_PI * f * s) + 0.3 * white(gen));
                },
                0.08);
            continue;
        }
        if (b % 2 == 0) // bass drum on 1 and 3: a falling sine
            hit(
                t,
                [&](double s) {
                    return 0.5 * std::exp(-s / 0.12) *
                           std::sin(2 * M_PI * (50.0 * s + 60.0 * (1 - std::exp(-s / 0.03)) * 0.03 * 2));
                },
                0.4);
        else // snare on 2 and 4: tone and noise
            hit(
                t,
                [&](double s) {
                    return std::exp(-s / 0.08) * (0.25 * std::sin(2 * M_PI * 190.0 * s) + 0.3 * white(gen));
                },
                0.3);
        for (int e = 0; e < 2; ++e) { // hi-hat eighths, the second one swung
            const double ht = t + e * beat / 2 * (1.0 + r.swing);
            hit(
                ht,
                [&](double s) {
                    static float prev = 0.f;
                    const float w = white(gen);
                    const float hp = w - prev; // a crude high-pass
                    prev = w;
                    return 0.15 * std::exp(-s / 0.02) * hp;
                },
                0.06);
        }
    }
    if (r.noise > 0.0)
        for (qint64 i = at; i < at + n; ++i)
            out[size_t(i)] += float(r.noise * white(gen));
}

inline std::vector<float> rhythm(int rate, const Rhythm &r)
{
    std::vector<float> out;
    addRhythm(out, rate, r);
    return out;
}

} // namespace tvl::test
