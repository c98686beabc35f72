#pragma once
// Peak-level pictures of an audio file: one level per frame of 1152/44100 s.
//
// Levels are taken on the 16-bit scale: a frame's peak is the largest
// absolute sample of either channel times 32768, rounded and capped at 32767
// (so it fits the 16-bit normalize field of the station's record).
//   - normal picture:    code = round(peak * 255 / 32767), 0 .. 255
//   - optimised picture: code = round(peak * 255 / maximum level), so the
//                        loudest frame of any track, quiet or not, is 255
//   - maximum level:     the largest frame peak of the track (the normalize level)
//   - centre level:      the median frame peak over the frames that are not
//                        near silence (peak 1024 or more); over all frames
//                        when every frame is near silence
//   - level counts:      frames per peak band; the ten bands, in event order
//                        21 .. 30, are: below 1024, 1024 .. 2047, 2048 .. 4095,
//                        4096 .. 8191, 8192 .. 16383, 16384 .. 20479,
//                        20480 .. 24566, 24567 .. 28671, 28672 .. 32766, and
//                        32767 (full scale: the frame clips). They add up to
//                        the frame count.
#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <functional>

namespace tvl::gxmplay {

constexpr int kLevelBands = 10;
constexpr int kFullScale = 32767;

struct Waveform {
    bool ok = false;
    QByteArray normal;    // one code per frame
    QByteArray optimised; // one code per frame
    int frames = 0;
    int maxLevel = 0;
    int centreLevel = 0;
    std::array<int, kLevelBands> levelCounts{};
};

// The band (0 .. 9) of a frame peak, as documented above.
int levelBand(int peak);

// Builds the pictures and figures from the frame peaks (0 .. 32767 each).
Waveform waveformFromPeaks(const std::vector<int> &peaks);

// Decodes the file and measures it. progress gets the share done in percent
// (0 .. 100) now and then; a set cancel flag ends the work early with ok false.
// A file that holds no audio stream gives ok false. A stream that ends early
// (damage the frame scan could not see) keeps the frames it could not decode
// at level 0.
Waveform computeWaveform(const QString &audioPath, const std::function<void(int)> &progress = {},
                         const std::atomic_bool *cancel = nullptr);

// Writes base + ".img" (normal) and base + ".opt" (optimised), each replaced
// whole. False when either cannot be written.
bool writeWaveformFiles(const Waveform &waveform, const QString &base);

} // namespace tvl::gxmplay
