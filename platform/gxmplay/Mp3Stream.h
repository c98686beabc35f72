#pragma once
// One MPEG audio file as a stream of samples: an exact scan of its frames
// (CBR and VBR alike) and sample-exact seeking and decoding through libmpg123.
#include <QString>
#include <QtGlobal>

struct mpg123_handle_struct;

namespace tvl::gxmplay {

// The time unit callers count positions in: 1152 samples at 44.1 kHz,
// whatever the file's own sample rate.
constexpr int kUnitSamples = 1152;
constexpr int kUnitRate = 44100;

// Positions in units <-> sample frames at a file's own rate (nearest, halves up).
qint64 unitsToSamples(qint64 units, int rate);
qint64 samplesToUnits(qint64 samples, int rate);
qint64 msToSamples(qint64 ms, int rate);
qint64 samplesToMs(qint64 samples, int rate);

struct StreamInfo {
    bool valid = false;
    int sampleRate = 0; // Hz
    int channels = 0;   // 1 or 2
    int bitRate = 0;    // kbit/s, the mean over all frames
    qint64 mpegFrames = 0;
    qint64 samples = 0; // sample frames per channel, every frame counted whole

    qint64 durationMs() const { return valid ? samplesToMs(samples, sampleRate) : 0; }
    qint64 units() const { return valid ? samplesToUnits(samples, sampleRate) : 0; }
};

class Mp3Stream {
public:
    Mp3Stream();
    ~Mp3Stream();
    Mp3Stream(const Mp3Stream &) = delete;
    Mp3Stream &operator=(const Mp3Stream &) = delete;

    // Opens the file and counts its frames. False when it holds no MPEG
    // audio stream; info() then reports no stream data.
    bool open(const QString &path);

    // The stream data open() finds, without keeping the file open: a clean
    // layer III stream is counted straight from its frame headers, anything
    // else (damage, junk, cut frames, other layers) by the decoder's walk.
    static StreamInfo scan(const QString &path);
    // The header count alone: false when the stream is not clean enough for it.
    static bool quickScan(const QString &path, StreamInfo &info);
    const StreamInfo &info() const { return info_; }

    // Moves the read position to a sample frame (clamped to the stream).
    bool seek(qint64 sample);
    qint64 position() const { return pos_; }

    // Decodes up to maxFrames sample frames as interleaved stereo floats
    // (mono is doubled). Returns the frames written; 0 at the end or on error.
    int readStereo(float *out, int maxFrames);

private:
    void close();

    mpg123_handle_struct *mh_ = nullptr;
    StreamInfo info_;
    qint64 pos_ = 0;
};

} // namespace tvl::gxmplay
