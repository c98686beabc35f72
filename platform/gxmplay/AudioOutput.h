#pragma once
// Sound devices and the sinks a player writes into: PortAudio output devices
// plus the device named "null", which is always listed and consumes audio in
// real time without sound.
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace tvl::gxmplay {

struct AudioDevice {
    QString name;
    int portAudioIndex = -1; // -1: the null device
};

// The devices of this process, listed once. TAVOLIER_AUDIO_DEVICE=null
// lists only the null device; a PortAudio failure (or a machine without
// sound) leaves only the null device as well.
const QVector<AudioDevice> &audioDevices();

// The device a new player uses: the one named by TAVOLIER_AUDIO_DEVICE,
// else PortAudio's default output, else the null device.
int defaultAudioDevice();

// Where a player's decoded audio goes: interleaved stereo floats.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Blocks while the device's buffer is full.
    virtual bool write(const float *stereo, int frames) = 0;
    // Waits until everything written has been played.
    virtual void drain() = 0;
    // Drops what is still buffered.
    virtual void abort() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
};

// Opens a sink on a device at a sample rate. owner keys what the null
// device records; latencyUs is the wished output latency (0 = default).
std::unique_ptr<AudioSink> openAudioSink(int device, int sampleRate, int latencyUs, const void *owner);

// Test and benchmark seam of the null device.
namespace NullDevice {
// Keep what each player writes into the null device (off by default).
void setRecording(bool on);
// false: consume as fast as written instead of in real time.
void setRealTime(bool on);
// true: every write fails, as a device that went away.
void setFailing(bool on);
// What the player keyed by owner has written since the last clear:
// interleaved stereo samples, and the sample rate they were written at.
QVector<float> recorded(const void *owner);
int recordedRate(const void *owner);
// The device the player keyed by owner last wrote to; -1 when none.
int recordedDevice(const void *owner);
// Whether a sink of the player keyed by owner is held at a pause: its writer
// has stopped writing and waits.
bool paused(const void *owner);
// Lists further devices after the others, each consuming audio as the null
// device does, so a choice among devices can be followed; an empty list
// removes them. Only while no player plays.
void setExtraDevices(const QStringList &names);
void clear(const void *owner);
} // namespace NullDevice

} // namespace tvl::gxmplay
