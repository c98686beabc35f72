/*
 * Turns decoded mono samples into two onset curves and then tempo estimates, and drives this from
 * a file. addSamples filters each sample, smooths its energy, and every hop_ samples appends the
 * rise of the log energy to both curves; as soon as a full window of onsets is buffered,
 * emitWindow correlates it and asks TempoChooser for a tempo. finish must follow the last
 * addSamples to cover the tail. analyzeTempoFile decodes the requested stretch in chunks, mixes it
 * to mono, feeds the estimator, reports progress and checks for cancellation.
 */
#include "platform/gxmplay/TempoAnalysis.h"

#include "platform/gxmplay/Mp3Stream.h"
#include "platform/gxmplay/OnsetCorrelation.h"
#include "platform/gxmplay/TempoChooser.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace tvl::gxmplay {

namespace {

constexpr double kEnvelopeRate = 400.0; // onset values per second
constexpr double kWindowSeconds = 10.0;
constexpr double kStepSeconds = 5.0;
constexpr double kSmoothSeconds = 0.005;
constexpr double kMinBeats = 4.0; // a stretch must hold this many slowest beats
constexpr double kMinSeconds = 3.0;
constexpr double kHighHz = 3000.0;      // the high curve: above this
constexpr int kBassOnlyHz = 400;        // filters below this hear the bass alone
constexpr double kMaxLagSeconds = 5.74; // correlations reach the bar at 60 BPM and beyond

} // namespace

TempoEstimator::TempoEstimator(int sampleRate, int lowBpm, int highBpm, int filterHz)
{
    if (lowBpm > highBpm)
        std::swap(lowBpm, highBpm);
    low_ = std::clamp(lowBpm, 30, 400);
    high_ = std::clamp(highBpm, 30, 400);
    const double rate = std::max(sampleRate, 8000);
    // Samples per onset value, rounded: at 44100 Hz, 110.25 gives 110, so envRate_ is about 400.9,
    // a window 4009 values and a step 2004.
    hop_ = std::max(1, int(std::lround(rate / kEnvelopeRate)));
    envRate_ = rate / hop_;
    window_ = qint64(kWindowSeconds * envRate_);
    windowStep_ = qint64(kStepSeconds * envRate_);
    // One-pole smoother with a 5 ms time constant; at 44100 Hz about 0.9955.
    smoothCoef_ = std::exp(-1.0 / (kSmoothSeconds * rate));
    // A bass-only filter leaves the high curve silent.
    hearHigh_ = filterHz <= 0 || filterHz >= kBassOnlyHz;
    // Low-pass biquad with Q = 1/√2, used by both cascaded sections; at or above 45 % of the rate
    // b_ stays empty and the samples pass unfiltered.
    if (filterHz > 0 && filterHz < 0.45 * rate) {
        const double w0 = 2.0 * M_PI * filterHz / rate;
        const double alpha = std::sin(w0) / (2.0 * M_SQRT1_2);
        const double c = std::cos(w0);
        const double a0 = 1.0 + alpha;
        b_ = {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0};
        a_ = {-2.0 * c / a0, (1.0 - alpha) / a0};
    }
    // High-pass biquad with the same Q for the high curve; its state lives in hz_.
    const double w0 = 2.0 * M_PI * std::min(kHighHz, 0.4 * rate) / rate;
    const double alpha = std::sin(w0) / (2.0 * M_SQRT1_2);
    const double c = std::cos(w0);
    const double a0 = 1.0 + alpha;
    hb_[0] = hb_[2] = (1.0 + c) / 2.0 / a0;
    hb_[1] = -(1.0 + c) / a0;
    ha_[0] = -2.0 * c / a0;
    ha_[1] = (1.0 - alpha) / a0;
}

void TempoEstimator::addSamples(const float *mono, qint64 count)
{
    const bool filtered = !b_.empty();
    for (qint64 i = 0; i < count; ++i) {
        const double in = mono[i];
        // Transposed direct form II: one output and two state updates per sample.
        const double y = hb_[0] * in + hz_[0];
        hz_[0] = hb_[1] * in - ha_[0] * y + hz_[1];
        hz_[1] = hb_[2] * in - ha_[1] * y;
        smoothHigh_ = smoothCoef_ * smoothHigh_ + (1.0 - smoothCoef_) * y * y;
        double x = in;
        if (filtered) {
            for (auto &z : z_) {
                const double y = b_[0] * x + z[0];
                z[0] = b_[1] * x - a_[0] * y + z[1];
                z[1] = b_[2] * x - a_[1] * y;
                x = y;
            }
        }
        smooth_ = smoothCoef_ * smooth_ + (1.0 - smoothCoef_) * x * x;
        if (++inHop_ < hop_)
            continue;
        inHop_ = 0;
        // The 1e-9 keeps the log finite on silence; only rises count. The first value is 0 because
        // there is no earlier level.
        const double level = std::log(smooth_ + 1e-9), levelHigh = std::log(smoothHigh_ + 1e-9);
        onset_.push_back(first_ ? 0.f : float(std::max(0.0, level - lastLog_)));
        onsetHigh_.push_back(first_ || !hearHigh_ ? 0.f : float(std::max(0.0, levelHigh - lastLogHigh_)));
        lastLog_ = level;
        lastLogHigh_ = levelHigh;
        first_ = false;
    }
    // With a window of 4009 and a step of 2004, windows start at 0, 2004, 4008 and so on, each as
    // soon as its last onset arrives.
    while (nextWindow_ + window_ <= qint64(onset_.size())) {
        emitWindow(nextWindow_, window_);
        nextWindow_ += windowStep_;
    }
}

void TempoEstimator::finish()
{
    const auto total = qint64(onset_.size());
    // The longer of 3 s and four beats at the low bound: at 80 BPM both are 3 s, and at 40 BPM it
    // is 6 s.
    const qint64 minimum = qint64(std::max(kMinSeconds * envRate_, kMinBeats * 60.0 * envRate_ / low_));
    if (nextWindow_ == 0) {
        // Shorter than a window: one estimate over all of it.
        if (total >= minimum)
            emitWindow(0, total);
    } else if (total - (nextWindow_ - windowStep_ + window_) > windowStep_ / 2) {
        // The end that no window reached gets a last window of its own.
        emitWindow(total - window_, window_);
    }
    // Moved past the end of the onsets, so a further addSamples adds no window until the buffer
    // grows past it.
    nextWindow_ = total + 1;
}

void TempoEstimator::emitWindow(qint64 start, qint64 length)
{
    const OnsetCorrelation c =
        correlateOnsets(onset_.data() + start, onsetHigh_.data() + start, length,
                        std::min(qint64(std::lround(kMaxLagSeconds * envRate_)), length * 3 / 4));
    // A result of 0 or less is not counted and not reported.
    const double bpm = TempoChooser(envRate_, low_, high_).choose(c);
    if (bpm <= 0.0)
        return;
    ++estimates_;
    if (onEstimate)
        onEstimate(bpm);
}

int tempoVoteWinner(const std::vector<double> &estimates)
{
    // QMap iterates in key order, so order keeps first appearance. Only a strictly larger count
    // replaces the leader, so 120, 121, 121, 120 is a 2–2 tie, and 120, met first, wins.
    QList<int> order;
    QMap<int, int> votes;
    for (const double e : estimates) {
        const int bpm = int(std::nearbyint(e));
        if (!votes.contains(bpm))
            order.append(bpm);
        ++votes[bpm];
    }
    int winner = 0, most = 0;
    for (const int bpm : order) {
        if (votes[bpm] > most) {
            most = votes[bpm];
            winner = bpm;
        }
    }
    return winner;
}

int analyzeTempoFile(const TempoRequest &request, const std::function<void(double)> &estimate,
                     const std::function<void(int)> &progress, const std::atomic_bool *cancel)
{
    Mp3Stream stream;
    if (!stream.open(request.path))
        return 0;
    const StreamInfo info = stream.info();
    const qint64 start = std::clamp<qint64>(
        msToSamples(std::max<qint64>(0, request.startMs), info.sampleRate), 0, info.samples);
    // The end is a share of all samples; a share over 100 is capped at the stream's end and a
    // negative one gives 0.
    const qint64 end = std::min<qint64>(info.samples, info.samples * std::max(0, request.endPercent) / 100);
    if (end <= start || !stream.seek(start))
        return 0;

    TempoEstimator estimator(info.sampleRate, request.lowBpm, request.highBpm, request.filterHz);
    int found = 0;
    estimator.onEstimate = [&](double bpm) {
        ++found;
        if (estimate)
            estimate(bpm);
    };
    constexpr int kChunk = 8192;
    std::vector<float> stereo(size_t(kChunk) * 2), mono(kChunk);
    qint64 pos = start;
    int lastPercent = -1;
    while (pos < end) {
        // Returns 0 without calling finish, though estimate may already have received values.
        if (cancel && cancel->load(std::memory_order_relaxed))
            return 0;
        const int got = stream.readStereo(stereo.data(), int(std::min<qint64>(kChunk, end - pos)));
        if (got <= 0)
            break;
        // readStereo doubles mono, so a mono file passes through unchanged.
        for (int i = 0; i < got; ++i)
            mono[size_t(i)] = 0.5f * (stereo[size_t(2 * i)] + stereo[size_t(2 * i + 1)]);
        estimator.addSamples(mono.data(), got);
        pos += got;
        // Whole percent of the stretch done; progress is called only when it changes.
        const int percent = int((pos - start) * 100 / (end - start));
        if (progress && percent != lastPercent) {
            lastPercent = percent;
            progress(percent);
        }
    }
    estimator.finish();
    return found;
}

} // namespace tvl::gxmplay
