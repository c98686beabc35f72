/*
 * Measures an audio file frame by frame. computeWaveform decodes stereo samples in chunks, keeps
 * the largest absolute sample within each frame's span of samples and stores it on the 16-bit
 * scale. waveformFromPeaks turns those peaks into the two code pictures, the maximum and centre
 * level and the band counts, and writeWaveformFiles stores the pictures. The frame count is taken
 * from the stream info before decoding, so frames a short stream never reaches keep level 0.
 */
#include "platform/gxmplay/WaveformAnalysis.h"

#include "platform/gxmplay/Mp3Stream.h"
#include "platform/safewrite/SafeFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tvl::gxmplay {

namespace {

// Lower bounds of the bands 1 .. 9 (band 0 lies below the first).
constexpr int kBandFloor[kLevelBands - 1] = {1024, 2048, 4096, 8192, 16384, 20480, 24567, 28672, kFullScale};

char code(int peak, int scaleTop)
{
    // The optimised picture passes maxLevel here, which is 0 when every peak is 0; each code is
    // then 0.
    if (scaleTop <= 0)
        return 0;
    // Adding scaleTop before dividing by 2 * scaleTop rounds half up: peak 16384 on 32767 gives
    // (8355840 + 32767) / 65534 = 128.
    const int c = int((qint64(peak) * 255 * 2 + scaleTop) / (2 * qint64(scaleTop)));
    return char(qBound(0, c, 255));
}

// The largest absolute value. The magnitudes of floats compare like their
// bits without the sign, which lets the compiler vectorise the loop.
float absMax(const float *p, int n)
{
    quint32 most = 0;
    for (int i = 0; i < n; ++i) {
        quint32 bits;
        std::memcpy(&bits, p + i, sizeof bits);
        // Clearing the sign bit leaves the magnitude's bits, which order like the magnitudes
        // themselves.
        most = std::max(most, bits & 0x7fffffffu);
    }
    float result;
    std::memcpy(&result, &most, sizeof result);
    return result;
}

bool writeWhole(const QString &path, const QByteArray &data)
{
    return safewrite::writeWholeFile(path, data);
}

} // namespace

int levelBand(int peak)
{
    int band = 0;
    // Counts the floors the peak reaches: 3000 passes 1024 and 2048, so band 2; only 32767 reaches
    // band 9.
    while (band < kLevelBands - 1 && peak >= kBandFloor[band])
        ++band;
    return band;
}

Waveform waveformFromPeaks(const std::vector<int> &peaks)
{
    Waveform w;
    w.ok = true;
    w.frames = int(peaks.size());
    w.normal.resize(w.frames);
    w.optimised.resize(w.frames);
    std::vector<int> audible;
    for (const int p : peaks) {
        w.maxLevel = std::max(w.maxLevel, p);
        ++w.levelCounts[size_t(levelBand(p))];
        if (p >= kBandFloor[0])
            audible.push_back(p);
    }
    for (int i = 0; i < w.frames; ++i) {
        w.normal[i] = code(peaks[size_t(i)], kFullScale);
        w.optimised[i] = code(peaks[size_t(i)], w.maxLevel);
    }
    std::vector<int> sorted = audible.empty() ? peaks : std::move(audible);
    if (!sorted.empty()) {
        const auto mid = sorted.begin() + sorted.size() / 2;
        // With an even count this takes the upper of the two middle values: of four peaks, the
        // third smallest.
        std::nth_element(sorted.begin(), mid, sorted.end());
        w.centreLevel = *mid;
    }
    return w;
}

Waveform computeWaveform(const QString &audioPath, const std::function<void(int)> &progress,
                         const std::atomic_bool *cancel)
{
    Mp3Stream stream;
    if (!stream.open(audioPath))
        return {};
    const StreamInfo info = stream.info();
    const qint64 frames = info.units();
    std::vector<int> peaks(size_t(std::max<qint64>(frames, 0)), 0);

    constexpr int kChunk = 8192;
    std::vector<float> buffer(size_t(kChunk) * 2);
    qint64 pos = 0;
    qint64 frame = 0;
    qint64 frameEnd = std::min(unitsToSamples(1, info.sampleRate), info.samples);
    float peak = 0.f;
    int lastPercent = -1;
    const auto flush = [&] {
        if (frame < frames)
            peaks[size_t(frame)] = int(std::min<double>(kFullScale, std::lround(double(peak) * 32768.0)));
        ++frame;
        frameEnd = std::min(unitsToSamples(frame + 1, info.sampleRate), info.samples);
        peak = 0.f;
    };
    while (frame < frames) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return {};
        const int got = stream.readStereo(buffer.data(), kChunk);
        if (got <= 0)
            break; // damage: the frames left stay silent
        const float *s = buffer.data();
        int i = 0;
        while (i < got && frame < frames) {
            // Stops at the frame's end, so one absMax call never mixes two frames.
            const int n = int(std::min<qint64>(got - i, frameEnd - pos));
            // Samples are interleaved left and right, so frame offsets and counts are doubled.
            peak = std::max(peak, absMax(s + 2 * i, 2 * n));
            i += n;
            pos += n;
            if (pos >= frameEnd)
                flush();
        }
        if (progress && info.samples > 0) {
            const int percent = int(pos * 100 / info.samples);
            if (percent != lastPercent) {
                lastPercent = percent;
                progress(percent);
            }
        }
    }
    // A stream that ends inside a frame still gives that frame the peak found so far.
    if (frame < frames && peak > 0.f)
        flush();
    return waveformFromPeaks(peaks);
}

bool writeWaveformFiles(const Waveform &waveform, const QString &base)
{
    // Both files are attempted, even when the first write fails.
    const bool img = writeWhole(base + QStringLiteral(".img"), waveform.normal);
    const bool opt = writeWhole(base + QStringLiteral(".opt"), waveform.optimised);
    return img && opt;
}

} // namespace tvl::gxmplay
