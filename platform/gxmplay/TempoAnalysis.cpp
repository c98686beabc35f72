#include "platform/gxmplay/TempoAnalysis.h"

#include "platform/gxmplay/Mp3Stream.h"

#include <QMap>

#include <algorithm>
#include <cmath>

namespace tvl::gxmplay {

namespace {

constexpr double kEnvelopeRate = 400.0; // onset values per second
constexpr double kWindowSeconds = 10.0;
constexpr double kStepSeconds = 5.0;
constexpr double kSmoothSeconds = 0.005;
constexpr double kRangeMargin = 0.03; // searched beyond the bounds, then clamped
constexpr double kMinBeats = 4.0;     // a stretch must hold this many slowest beats
constexpr double kMinSeconds = 3.0;

double interpolate(const std::vector<double> &r, double lag)
{
    const auto i = qint64(lag);
    if (i + 1 >= qint64(r.size()))
        return r.back();
    const double f = lag - double(i);
    return r[size_t(i)] * (1.0 - f) + r[size_t(i + 1)] * f;
}

// How well a beat period lines up with the autocorrelation: the mean over
// all its multiples that the autocorrelation reaches.
double periodScore(const std::vector<double> &r, double period)
{
    const int multiples = int(double(r.size() - 2) / period);
    if (multiples < 1)
        return -1e300;
    double sum = 0.0;
    for (int k = 1; k <= multiples; ++k)
        sum += interpolate(r, k * period);
    return sum / multiples;
}

} // namespace

TempoEstimator::TempoEstimator(int sampleRate, int lowBpm, int highBpm, int filterHz)
{
    if (lowBpm > highBpm)
        std::swap(lowBpm, highBpm);
    low_ = std::clamp(lowBpm, 30, 400);
    high_ = std::clamp(highBpm, 30, 400);
    const double rate = std::max(sampleRate, 8000);
    hop_ = std::max(1, int(std::lround(rate / kEnvelopeRate)));
    envRate_ = rate / hop_;
    window_ = qint64(kWindowSeconds * envRate_);
    windowStep_ = qint64(kStepSeconds * envRate_);
    smoothCoef_ = std::exp(-1.0 / (kSmoothSeconds * rate));
    if (filterHz > 0 && filterHz < 0.45 * rate) {
        const double w0 = 2.0 * M_PI * filterHz / rate;
        const double alpha = std::sin(w0) / (2.0 * M_SQRT1_2);
        const double c = std::cos(w0);
        const double a0 = 1.0 + alpha;
        b_ = {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0};
        a_ = {-2.0 * c / a0, (1.0 - alpha) / a0};
    }
}

void TempoEstimator::addSamples(const float *mono, qint64 count)
{
    const bool filtered = !b_.empty();
    for (qint64 i = 0; i < count; ++i) {
        double x = mono[i];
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
        const double level = std::log(smooth_ + 1e-9);
        onset_.push_back(first_ ? 0.f : float(std::max(0.0, level - lastLog_)));
        lastLog_ = level;
        first_ = false;
    }
    while (nextWindow_ + window_ <= qint64(onset_.size())) {
        emitWindow(nextWindow_, window_);
        nextWindow_ += windowStep_;
    }
}

void TempoEstimator::finish()
{
    const auto total = qint64(onset_.size());
    const qint64 minimum =
        qint64(std::max(kMinSeconds * envRate_, kMinBeats * 60.0 * envRate_ / (low_ * (1.0 - kRangeMargin))));
    if (nextWindow_ == 0) {
        // Shorter than a window: one estimate over all of it.
        if (total >= minimum)
            emitWindow(0, total);
    } else if (total - (nextWindow_ - windowStep_ + window_) > windowStep_ / 2) {
        // The end that no window reached gets a last window of its own.
        emitWindow(total - window_, window_);
    }
    nextWindow_ = total + 1;
}

void TempoEstimator::emitWindow(qint64 start, qint64 length)
{
    const double bpm = windowTempo(onset_.data() + start, length);
    if (bpm <= 0.0)
        return;
    ++estimates_;
    if (onEstimate)
        onEstimate(bpm);
}

double TempoEstimator::windowTempo(const float *onset, qint64 length) const
{
    const double minPeriod = 60.0 * envRate_ / (high_ * (1.0 + kRangeMargin));
    const double maxPeriod = 60.0 * envRate_ / (low_ * (1.0 - kRangeMargin));
    const qint64 maxLag = std::min(length - 1, std::max(qint64(maxPeriod * 2) + 2, qint64(length * 0.6)));
    if (maxLag < qint64(maxPeriod) + 2)
        return 0.0;

    double mean = 0.0;
    for (qint64 i = 0; i < length; ++i)
        mean += onset[i];
    mean /= double(length);
    std::vector<float> x(static_cast<size_t>(length));
    for (qint64 i = 0; i < length; ++i)
        x[size_t(i)] = float(onset[i] - mean);

    std::vector<double> r(size_t(maxLag + 1));
    for (qint64 lag = 0; lag <= maxLag; ++lag) {
        float sum = 0.f;
        const float *a = x.data();
        const float *b = x.data() + lag;
        const qint64 n = length - lag;
        for (qint64 i = 0; i < n; ++i)
            sum += a[i] * b[i];
        r[size_t(lag)] = double(sum) / double(n);
    }
    if (r[0] <= 0.0)
        return 0.0;

    double best = minPeriod, bestScore = -1e300;
    for (double p = minPeriod; p <= maxPeriod; p += 0.1) {
        const double s = periodScore(r, p);
        if (s > bestScore) {
            bestScore = s;
            best = p;
        }
    }
    const double from = best - 0.15, to = best + 0.15;
    for (double p = from; p <= to; p += 0.005) {
        const double s = periodScore(r, p);
        if (s > bestScore) {
            bestScore = s;
            best = p;
        }
    }
    if (bestScore <= 0.0)
        return 0.0;
    return std::clamp(60.0 * envRate_ / best, low_, high_);
}

int tempoVoteWinner(const std::vector<double> &estimates)
{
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
        if (cancel && cancel->load(std::memory_order_relaxed))
            return 0;
        const int got = stream.readStereo(stereo.data(), int(std::min<qint64>(kChunk, end - pos)));
        if (got <= 0)
            break;
        for (int i = 0; i < got; ++i)
            mono[size_t(i)] = 0.5f * (stereo[size_t(2 * i)] + stereo[size_t(2 * i + 1)]);
        estimator.addSamples(mono.data(), got);
        pos += got;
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
