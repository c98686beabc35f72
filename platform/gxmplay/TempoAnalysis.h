#pragma once
// Tempo estimation of decoded audio.
//
// Two onset curves (the rise of the log energy, 400 values a second) are
// taken: one of the signal low-passed at the filter frequency (so a low
// filter listens to the bass drum and bass line) and one of its high part
// (hi-hats, snare; not heard with a filter below 400 Hz, which asks for the
// bass alone). They are cut into windows of 10 s, one every 5 s, and
// each window gives one estimate: the beat a listener would tap, chosen by
// TempoChooser from the curves' correlations. Searching only inside the
// range keeps every estimate there: a track at 174 BPM analysed between 80
// and 150 gives 87; when the range holds both a tempo and its half, the one
// the music plays wins. A stretch shorter than a window gives one estimate
// over all of it, when it holds at least a few beats.
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

namespace tvl::gxmplay {

class TempoEstimator {
public:
    // Bounds in beats per minute (swapped when reversed, kept within 30 ..
    // 400); filterHz 0, or one at or above 45 % of the sample rate, means no
    // filter.
    TempoEstimator(int sampleRate, int lowBpm, int highBpm, int filterHz);

    // Called once per estimate, in beats per minute, as windows complete.
    std::function<void(double bpm)> onEstimate;

    void addSamples(const float *mono, qint64 count);
    // Ends the input: estimates what no window covered yet.
    void finish();

    int estimates() const { return estimates_; }
    double lowBpm() const { return low_; }
    double highBpm() const { return high_; }

private:
    void emitWindow(qint64 start, qint64 length);

    double low_, high_;
    int hop_;
    double envRate_;
    // Two cascaded second-order low-pass sections (none when b_ is empty),
    // and one high-pass section for the high curve.
    std::vector<double> b_, a_;
    double z_[2][2]{};
    double hb_[3]{}, ha_[2]{}, hz_[2]{};
    double smooth_ = 0.0, smoothHigh_ = 0.0, smoothCoef_ = 0.0, lastLog_ = 0.0, lastLogHigh_ = 0.0;
    int inHop_ = 0;
    bool first_ = true, hearHigh_ = true;
    std::vector<float> onset_, onsetHigh_;
    qint64 nextWindow_ = 0;
    qint64 window_, windowStep_;
    int estimates_ = 0;
};

// The tempo the callers settle on from a run of estimates: each rounded to a
// whole number, the value met most often wins, the earliest among equals;
// 0 without estimates.
int tempoVoteWinner(const std::vector<double> &estimates);

struct TempoRequest {
    QString path;
    int lowBpm = 80;
    int highBpm = 150;
    int filterHz = 500;
    qint64 startMs = 0;   // where the stretch starts
    int endPercent = 100; // where it ends, as a share of the whole file (capped at 100)
};

// Decodes the stretch of the file and estimates its tempo. estimate gets each
// estimate, progress the share of the stretch done in percent (0 .. 100).
// Returns the number of estimates; 0 when the file holds no audio stream, the
// stretch is empty or too short, or the cancel flag was set.
int analyzeTempoFile(const TempoRequest &request, const std::function<void(double)> &estimate,
                     const std::function<void(int)> &progress = {}, const std::atomic_bool *cancel = nullptr);

} // namespace tvl::gxmplay
