#pragma once
// Correlations of two onset curves over one analysis window: each curve with
// itself and the two with each other in both directions, for lags 0 ..
// maxLag, computed through the FFT so that long windows stay cheap.
#include <QtGlobal>

#include <vector>

namespace tvl::gxmplay {

struct OnsetCorrelation {
    // Each normalised: the mean product at that lag over the curves' mean
    // power (so an autocorrelation is 1 at lag 0). Empty when the low curve
    // is silent.
    std::vector<float> low;     // low with itself
    std::vector<float> high;    // high with itself
    std::vector<float> lowHigh; // a low onset followed by a high one, lag later
    std::vector<float> highLow; // a high onset followed by a low one
    bool empty() const { return low.empty(); }
};

// The curves hold length values each; maxLag is cut to length - 1.
OnsetCorrelation correlateOnsets(const float *low, const float *high, qint64 length, qint64 maxLag);

} // namespace tvl::gxmplay
