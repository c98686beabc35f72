#include "platform/gxmplay/TempoChooser.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tvl::gxmplay {

namespace {

constexpr int N = TempoChooser::kFeatures;
constexpr double kGridStep = 1.005;   // tempi weighed: 0.5 % apart
constexpr double kPreferredBpm = 110; // where the mild preference is strongest
constexpr double kMinSupport = 0.5;   // share of the best low-band support a tempo needs

// The weights were fitted on generated pieces (GrooveSignals.h, seeds 11 to
// 14: a coordinate search for the first, a logistic regression for the
// second), never on the bench's sets.
//
// Weights of the features below, for choosing among all tempi of the range.
constexpr double kWeights[N] = {0.8, 0.4, -0.1, 0.2, 0.7, 0.9,  0.3, 0.4, 0.1, -0.3, 0,
                                0.1, 0.6, -0.6, 0.2, 0.1, -0.1, 0.3, 0,   0,   0.4,  0,
                                0,   0,   0,    0,   0,   0,    0,   0,   0};
// Weights of the features of the faster and then of the slower tempo, and a
// bias, for choosing between a tempo and its double: above 0 the faster one.
constexpr double kOctaveWeights[2 * N + 1] = {
    4.42521,  -0.515364, -5.26354,  3.33279,  6.8196,    -0.223335,  2.32842,   3.89738,   3.23485,
    -12.6182, 0.897727,  -0.484567, -1.74419, 13.3136,   1.82371,    -6.83075,  0.0073306, 3.90588,
    -1.04334, 6.69532,   -4.98219,  -5.49427, -0.480016, -0.0263148, -0.144554, 4.88026,   -0.709844,
    2.12991,  -5.04446,  -5.8353,   1.39143,  -0.515364, 6.8196,     4.42521,   1.21263,   -5.7309,
    3.89738,  -0.223335, -1.74419,  1.5539,   3.33279,   2.32842,    -7.88061,  -1.82546,  3.53246,
    -3.50466, -12.6182,  3.90588,   2.12991,  -4.98219,  -5.49427,   -5.04446,  -5.8353,   -1.04334,
    6.69532,  -5.26354,  4.60143,   -8.02606, 1.97266,   -4.75223,   -6.62738,  -1.64686,  5.32837};

using Curve = std::vector<float>;

// Highest and lowest value of a curve over any span of lags in constant
// time (sparse tables), as every tempo of the range looks at many spans.
class Spans {
public:
    explicit Spans(const Curve &r) : size_(qint64(r.size()))
    {
        low_.push_back(r);
        high_.push_back(r);
        for (qint64 width = 2; width <= size_; width *= 2) {
            const Curve &lo = low_.back(), &hi = high_.back();
            Curve nextLow(size_t(size_ - width + 1)), nextHigh(nextLow.size());
            for (size_t i = 0; i < nextLow.size(); ++i) {
                nextLow[i] = std::min(lo[i], lo[i + size_t(width / 2)]);
                nextHigh[i] = std::max(hi[i], hi[i + size_t(width / 2)]);
            }
            low_.push_back(std::move(nextLow));
            high_.push_back(std::move(nextHigh));
        }
    }
    qint64 size() const { return size_; }
    // Over lags a .. b, both within the curve.
    float lowest(qint64 a, qint64 b) const
    {
        return query(low_, a, b, [](float x, float y) { return std::min(x, y); });
    }
    float highest(qint64 a, qint64 b) const
    {
        return query(high_, a, b, [](float x, float y) { return std::max(x, y); });
    }

private:
    template <class Pick> static float query(const std::vector<Curve> &t, qint64 a, qint64 b, Pick pick)
    {
        const int level = std::bit_width(quint64(b - a + 1)) - 1;
        return pick(t[size_t(level)][size_t(a)], t[size_t(level)][size_t(b - (qint64(1) << level) + 1)]);
    }
    qint64 size_;
    std::vector<Curve> low_, high_;
};

// Highest value within tol (a share) around lag x; 0 beyond the curve.
double peak(const Spans &r, double x, double tol)
{
    const qint64 a = std::max<qint64>(1, qint64(x * (1 - tol))), b = qint64(std::ceil(x * (1 + tol)));
    return b > r.size() - 1 ? 0 : r.highest(a, b);
}

// The peak near lag x, allowing for a couple of values of timing spread.
double peakNear(const Spans &r, double x)
{
    return peak(r, x, std::max(0.025, 2.0 / x));
}

// How far the peak near lag x stands above the lowest value around it
// (between 0.6 x and 1.4 x); 0 beyond the curve.
double prominence(const Spans &r, double x)
{
    const qint64 a = std::max<qint64>(1, qint64(x * 0.6)), b = qint64(std::ceil(x * 1.4));
    return b > r.size() - 1 ? 0 : peakNear(r, x) - r.lowest(a, b);
}

double interpolate(const Curve &r, double lag)
{
    const auto i = qint64(lag);
    if (i + 1 >= qint64(r.size()))
        return r.back();
    const double f = lag - double(i);
    return r[size_t(i)] * (1.0 - f) + r[size_t(i + 1)] * f;
}

// How well the multiples of a period line up in the low band: the mean of
// its autocorrelation at them, best within a share of timing spread.
double lowSupport(const Spans &low, double period)
{
    const int multiples = int(double(low.size() - 2) / (period * 1.03));
    if (multiples < 1)
        return 0;
    double sum = 0;
    for (int k = 1; k <= multiples; ++k)
        sum += std::max(0.0, peak(low, k * period, std::max(0.005, 3.0 / (k * period))));
    return sum / multiples;
}

// The four correlations of a window, ready for span look-ups.
struct Correlations {
    explicit Correlations(const OnsetCorrelation &c) : l(c.low), h(c.high), lh(c.lowHigh), hl(c.highLow) {}
    Spans l, h, lh, hl;
};

// What the music says about one tempo: how its period and its relatives
// (bar, half, off-beat fractions) show in each correlation, and where it
// lies against the preferred tempo.
void features(const Correlations &c, double envRate, double bpm, double *f)
{
    const double p = 60.0 * envRate / bpm;
    const Spans &l = c.l, &h = c.h, &lh = c.lh, &hl = c.hl;
    const double octaves = std::log2(bpm / kPreferredBpm);
    const double values[N] = {prominence(l, p),
                              prominence(l, 2 * p),
                              prominence(l, p / 2),
                              prominence(l, 3 * p),
                              prominence(l, 4 * p),
                              prominence(h, p),
                              prominence(h, p / 2),
                              prominence(h, 2 * p),
                              -octaves * octaves,
                              prominence(l, 1.5 * p),
                              prominence(h, p / 4),
                              prominence(l, p / 3),
                              prominence(h, 4 * p),
                              prominence(h, p / 3),
                              octaves,
                              prominence(l, 0.75 * p),
                              prominence(h, 0.75 * p),
                              prominence(h, 1.5 * p),
                              prominence(lh, p),
                              prominence(hl, p),
                              prominence(lh, 2 * p),
                              prominence(hl, 2 * p),
                              prominence(lh, p / 2),
                              prominence(hl, p / 2),
                              prominence(l, p / 4),
                              prominence(lh, 1.5 * p),
                              prominence(hl, 1.5 * p),
                              prominence(h, 3 * p),
                              prominence(lh, 4 * p),
                              prominence(hl, 4 * p),
                              peakNear(h, p / 2) - peakNear(h, p / 4)};
    std::copy(values, values + N, f);
}

} // namespace

TempoChooser::TempoChooser(double envRate, double lowBpm, double highBpm)
    : envRate_(envRate), low_(lowBpm), high_(highBpm)
{
}

double TempoChooser::choose(const OnsetCorrelation &c) const
{
    if (c.empty())
        return 0.0;
    const Correlations spans(c);
    // Only tempi the low band plays take part: the filter decides what is
    // heard, the high band only helps to tell the beat from its relatives.
    std::vector<double> tempi, support;
    double most = 0;
    for (double t = low_; t <= high_; t *= kGridStep) {
        tempi.push_back(t);
        const double p = 60.0 * envRate_ / t;
        // The beat, or the half or whole bar of it, as the bass drum may
        // leave beats out.
        support.push_back(
            std::max({lowSupport(spans.l, p), lowSupport(spans.l, 2 * p), lowSupport(spans.l, 4 * p)}));
        most = std::max(most, support.back());
    }
    double f[N];
    double best = -1e300, bpm = low_;
    for (size_t i = 0; i < tempi.size(); ++i) {
        if (support[i] < kMinSupport * most)
            continue;
        features(spans, envRate_, tempi[i], f);
        double score = 0;
        for (int k = 0; k < N; ++k)
            score += kWeights[k] * f[k];
        if (score > best) {
            best = score;
            bpm = tempi[i];
        }
    }
    // The winner against its double or half, when the range holds it.
    for (const double factor : {2.0, 0.5}) {
        const double other = bpm * factor;
        if (other < low_ || other > high_)
            continue;
        const double fast = std::max(other, bpm);
        double a[N], b[N];
        features(spans, envRate_, fast, a);
        features(spans, envRate_, fast / 2, b);
        double z = kOctaveWeights[2 * N];
        for (int k = 0; k < N; ++k)
            z += kOctaveWeights[k] * a[k] + kOctaveWeights[N + k] * b[k];
        bpm = z > 0 ? fast : fast / 2;
        break;
    }
    return std::clamp(refine(c, bpm), low_, high_);
}

// The exact period near the chosen one: where the multiples of the period
// line up best with both bands' autocorrelations.
double TempoChooser::refine(const OnsetCorrelation &c, double bpm) const
{
    const double centre = 60.0 * envRate_ / bpm;
    const auto maxLag = double(c.low.size() - 2);
    double best = centre, bestScore = -1e300;
    for (double p = centre * 0.97; p <= centre * 1.03; p += 0.01) {
        const int multiples = int(maxLag / p);
        if (multiples < 1)
            break;
        double sum = 0;
        for (int k = 1; k <= multiples; ++k)
            sum += interpolate(c.low, k * p) + interpolate(c.high, k * p);
        if (sum / multiples > bestScore) {
            bestScore = sum / multiples;
            best = p;
        }
    }
    return 60.0 * envRate_ / best;
}

} // namespace tvl::gxmplay
