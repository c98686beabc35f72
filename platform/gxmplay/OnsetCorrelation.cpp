/*
 * Computes the correlations of two onset curves with one complex FFT: both curves, with their
 * means removed, go into the real and imaginary parts of one zero-padded vector, are transformed
 * once and split into their two spectra, and the power and cross spectra are transformed back.
 * Each lag is then divided by its overlap and the curves' power.
 */
#include "platform/gxmplay/OnsetCorrelation.h"

#include <cmath>
#include <complex>

namespace tvl::gxmplay {

namespace {

using Complex = std::complex<double>;

// In-place radix-2 FFT; size a power of two. inverse leaves the 1/n out.
void fft(std::vector<Complex> &a, bool inverse)
{
    const size_t n = a.size();
    // Bit-reversal reordering: j follows the bit-reversed value of i, and swapping only when i < j
    // exchanges each pair once. For n = 8, i = 1 gives j = 4.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        // The forward transform turns by e^(-2πi/len) and the inverse by e^(+2πi/len); the missing
        // 1/n is divided out later, in overlap.
        const double angle = 2 * M_PI / double(len) * (inverse ? 1 : -1);
        const Complex step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            Complex w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

} // namespace

OnsetCorrelation correlateOnsets(const float *low, const float *high, qint64 length, qint64 maxLag)
{
    OnsetCorrelation out;
    maxLag = std::min(maxLag, length - 1);
    if (maxLag < 1)
        return out;
    // n is the smallest power of two of at least length + maxLag + 1, so the products at any lag
    // up to maxLag never wrap onto the start. For length 4009 and maxLag 2301, 6311 gives n =
    // 8192.
    size_t n = 1;
    while (n < size_t(length + maxLag + 1))
        n <<= 1;

    // Both curves without their mean, as the real and imaginary part of one
    // transform; their spectra are separated afterwards.
    double meanLow = 0, meanHigh = 0;
    for (qint64 i = 0; i < length; ++i) {
        meanLow += low[i];
        meanHigh += high[i];
    }
    meanLow /= double(length);
    meanHigh /= double(length);
    double powerLow = 0, powerHigh = 0;
    std::vector<Complex> x(n);
    for (qint64 i = 0; i < length; ++i) {
        x[size_t(i)] = Complex(low[i] - meanLow, high[i] - meanHigh);
        powerLow += x[size_t(i)].real() * x[size_t(i)].real();
        powerHigh += x[size_t(i)].imag() * x[size_t(i)].imag();
    }
    powerLow /= double(length);
    powerHigh /= double(length);
    if (powerLow <= 0)
        return out;
    fft(x, false);

    // Spectra of each curve: L = (X(k) + conj X(n-k)) / 2, H = (X(k) - conj X(n-k)) / 2i.
    std::vector<Complex> autoLow(n), autoHigh(n), cross(n);
    for (size_t k = 0; k < n; ++k) {
        const Complex a = x[k], b = std::conj(x[(n - k) % n]);
        const Complex l = (a + b) * 0.5, h = (a - b) * Complex(0, -0.5);
        autoLow[k] = std::norm(l);
        autoHigh[k] = std::norm(h);
        // At index lag this is the sum of low[i] * high[i + lag]; negative lags sit at n - lag,
        // which is where highLow is read.
        cross[k] = std::conj(l) * h; // low at i, high at i + lag
    }
    fft(autoLow, true);
    fft(autoHigh, true);
    fft(cross, true);

    // A silent high curve is divided by 1, so its values come out 0 rather than a division by
    // zero.
    const double scaleHigh = powerHigh > 0 ? powerHigh : 1.0;
    const double scaleCross = std::sqrt(powerLow * scaleHigh);
    for (auto *v : {&out.low, &out.high, &out.lowHigh, &out.highLow})
        v->resize(size_t(maxLag + 1));
    for (qint64 lag = 0; lag <= maxLag; ++lag) {
        // n undoes the unscaled inverse transform, and length - lag is the number of products at
        // that lag, so each value is a mean product. At lag 0 the low value is n * Σx² / (n *
        // length) / powerLow = 1.
        const double overlap = double(n) * double(length - lag);
        out.low[size_t(lag)] = float(autoLow[size_t(lag)].real() / overlap / powerLow);
        out.high[size_t(lag)] = float(autoHigh[size_t(lag)].real() / overlap / scaleHigh);
        out.lowHigh[size_t(lag)] = float(cross[size_t(lag)].real() / overlap / scaleCross);
        out.highLow[size_t(lag)] = float(cross[(n - size_t(lag)) % n].real() / overlap / scaleCross);
    }
    return out;
}

} // namespace tvl::gxmplay
