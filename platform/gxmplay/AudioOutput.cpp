/*
 * Lists the output devices once and opens sinks on them. deviceTable builds the list on first use:
 * PortAudio's output devices, found on a helper thread with a 5 s limit, then the null device,
 * with the default taken from TAVOLIER_AUDIO_DEVICE or PortAudio. openAudioSink gives a NullSink
 * for any entry without a PortAudio index, which paces writes to real time by sleeping against its
 * start clock, and a PortAudioSink otherwise. The NullDevice functions set flags in one
 * process-wide NullState, under its mutex, which NullSinks read as they write, keeping per-owner
 * recordings and pause counts there.
 */
#include "platform/gxmplay/AudioOutput.h"

#include <QHash>
#include <QtGlobal>

#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace tvl::gxmplay {

namespace {

using Clock = std::chrono::steady_clock;

// Both the null device's name and the variable's value that keeps PortAudio from being asked at
// all.
const QString kNullName = QStringLiteral("null");

// PortAudio's stream opening and closing are not safe from several threads.
std::mutex &portAudioMutex()
{
    static std::mutex m;
    return m;
}

// The sound libraries under PortAudio print every device they cannot open
// to stderr; the suite keeps only the logs it names, so they are hushed.
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}
void quietJack(const char *) {}

void hushSoundLibraries()
{
    using AlsaHandler = void (*)(const char *, int, const char *, int, const char *, ...);
    using JackHandler = void (*)(const char *);
    // Looked up at run time, so nothing links against ALSA or JACK; a library not loaded in the
    // process gives null and is left alone.
    if (auto set = reinterpret_cast<int (*)(AlsaHandler)>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
        set(quietAlsa);
    for (const char *name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<void (*)(JackHandler)>(dlsym(RTLD_DEFAULT, name)))
            set(quietJack);
    }
}

struct DeviceTable {
    QVector<AudioDevice> devices;
    // An index into devices, not a PortAudio device index.
    int defaultIndex = 0;
    qsizetype listed = 0; // devices of the sound system and null; the test seam's follow
};

// Lists PortAudio's output devices. Runs on a helper thread with a time
// limit, so a sound system that hangs cannot hang the program.
QVector<AudioDevice> listPortAudio(int *defaultOutput)
{
    struct Result {
        QVector<AudioDevice> devices;
        int defaultOutput = -1;
    };
    // Shared with the thread, so a thread still running after the caller gave up can still set its
    // value safely.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    std::thread([promise] {
        Result r;
        hushSoundLibraries();
        if (Pa_Initialize() == paNoError) {
            const int count = Pa_GetDeviceCount();
            const PaDeviceIndex def = Pa_GetDefaultOutputDevice();
            for (int i = 0; i < count; ++i) {
                const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
                if (!info || info->maxOutputChannels < 1)
                    continue;
                // The position in the list being built, so skipped input-only devices do not shift
                // it: devices 0 (input only), 1 and 2 with default 2 give 1.
                if (i == def)
                    r.defaultOutput = int(r.devices.size());
                r.devices.append({QString::fromUtf8(info->name), i});
            }
        }
        promise->set_value(std::move(r));
    }).detach();
    // After 5 s the caller goes on with no PortAudio devices and defaultOutput untouched; the
    // detached thread's late result is discarded.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return {};
    Result r = future.get();
    *defaultOutput = r.defaultOutput;
    return r.devices;
}

DeviceTable &deviceTable()
{
    static DeviceTable table = [] {
        DeviceTable t;
        const QString wanted = qEnvironmentVariable("TAVOLIER_AUDIO_DEVICE");
        int paDefault = -1;
        if (wanted != kNullName)
            t.devices = listPortAudio(&paDefault);
        t.devices.append({kNullName, -1});
        // Without a PortAudio default the last entry, the null device, is the default: no devices
        // found gives one entry and index 0.
        t.defaultIndex = paDefault >= 0 ? paDefault : int(t.devices.size()) - 1;
        // A name from the variable overrides that; with duplicate names the last match wins.
        for (int i = 0; i < t.devices.size(); ++i) {
            if (!wanted.isEmpty() && t.devices[i].name == wanted)
                t.defaultIndex = i;
        }
        // Where setExtraDevices cuts the list back before appending.
        t.listed = t.devices.size();
        return t;
    }();
    return table;
}

// ---- null device ----

struct Recording {
    int rate = 0;
    int device = -1;
    QVector<float> samples;
};

struct NullState {
    std::mutex mutex;
    bool recording = false;
    std::atomic<bool> realTime{true};
    std::atomic<bool> failing{false};
    QHash<const void *, Recording> recordings;
    QHash<const void *, int> paused; // sinks of each owner held at a pause
};

NullState &nullState()
{
    static NullState s;
    return s;
}

class NullSink final : public AudioSink {
public:
    NullSink(int device, int rate, const void *owner) : rate_(rate), owner_(owner), start_(Clock::now())
    {
        NullState &s = nullState();
        std::lock_guard lock(s.mutex);
        // The entry is created here so recordedDevice reports this device even before anything is
        // written.
        if (s.recording) {
            s.recordings[owner_].rate = rate;
            s.recordings[owner_].device = device;
        }
    }

    ~NullSink() override
    {
        // A sink destroyed while paused leaves its owner's count, so paused() does not stay true.
        if (pausedAt_)
            holdPaused(-1);
    }

    bool write(const float *stereo, int frames) override
    {
        NullState &s = nullState();
        if (s.failing.load())
            return false;
        {
            std::lock_guard lock(s.mutex);
            if (s.recording) {
                Recording &r = s.recordings[owner_];
                r.rate = rate_;
                const qsizetype old = r.samples.size();
                r.samples.resize(old + qsizetype(frames) * 2);
                std::copy(stereo, stereo + qsizetype(frames) * 2, r.samples.begin() + old);
            }
        }
        written_ += frames;
        // Like a device with a small buffer: the writer runs ahead of the
        // played position by at most that buffer.
        waitUntilPlayed(written_ - bufferFrames());
        return true;
    }

    void drain() override { waitUntilPlayed(written_); }
    void abort() override {}
    void pause() override
    {
        if (pausedAt_)
            return;
        pausedAt_ = Clock::now();
        holdPaused(1);
    }
    void resume() override
    {
        if (!pausedAt_)
            return;
        // Shifting the start by the time spent paused keeps the played position continuous: a 2 s
        // pause makes everything due 2 s later.
        start_ += Clock::now() - *pausedAt_;
        pausedAt_.reset();
        holdPaused(-1);
    }

private:
    qint64 bufferFrames() const { return rate_ / 20; } // 50 ms

    // Counts this sink among its owner's sinks held at a pause (change 1) or
    // no longer (-1).
    void holdPaused(int change)
    {
        NullState &s = nullState();
        std::lock_guard lock(s.mutex);
        // A count at zero or below is removed, so paused() is true only while at least one sink is
        // held.
        if ((s.paused[owner_] += change) <= 0)
            s.paused.remove(owner_);
    }

    void waitUntilPlayed(qint64 frames)
    {
        // With real time off writes return at once; nothing is due before the buffer has filled
        // either.
        if (frames <= 0 || !nullState().realTime.load())
            return;
        const auto due = start_ + std::chrono::microseconds(frames * 1000000 / rate_);
        std::this_thread::sleep_until(due);
    }

    int rate_;
    const void *owner_;
    Clock::time_point start_;
    std::optional<Clock::time_point> pausedAt_;
    qint64 written_ = 0;
};

// ---- PortAudio ----

class PortAudioSink final : public AudioSink {
public:
    ~PortAudioSink() override
    {
        if (stream_) {
            std::lock_guard lock(portAudioMutex());
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
    }

    bool open(int paIndex, int rate, int latencyUs)
    {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(paIndex);
        if (!info)
            return false;
        PaStreamParameters out{};
        out.device = paIndex;
        out.channelCount = 2;
        out.sampleFormat = paFloat32;
        // A wished latency below what the device manages would only underrun.
        out.suggestedLatency = latencyUs > 0 ? qMax(latencyUs / 1e6, info->defaultLowOutputLatency)
                                             : info->defaultHighOutputLatency;
        std::lock_guard lock(portAudioMutex());
        // No callback: the stream is in blocking mode, so Pa_WriteStream waits while the device's
        // buffer is full.
        if (Pa_OpenStream(&stream_, nullptr, &out, rate, paFramesPerBufferUnspecified, paClipOff, nullptr,
                          nullptr) != paNoError) {
            stream_ = nullptr;
            return false;
        }
        // On a start failure stream_ stays set, so the destructor of the sink that openAudioSink
        // drops still closes it.
        if (Pa_StartStream(stream_) != paNoError)
            return false;
        return true;
    }

    bool write(const float *stereo, int frames) override
    {
        const PaError e = Pa_WriteStream(stream_, stereo, frames);
        // An underflow only means a gap was heard; the audio was still taken.
        return e == paNoError || e == paOutputUnderflowed;
    }
    // Pa_StopStream plays out what is buffered before stopping, so pause does too; Pa_AbortStream
    // drops it.
    void drain() override { Pa_StopStream(stream_); }
    void abort() override { Pa_AbortStream(stream_); }
    void pause() override { Pa_StopStream(stream_); }
    void resume() override { Pa_StartStream(stream_); }

private:
    PaStream *stream_ = nullptr;
};

} // namespace

const QVector<AudioDevice> &audioDevices()
{
    return deviceTable().devices;
}

int defaultAudioDevice()
{
    return deviceTable().defaultIndex;
}

std::unique_ptr<AudioSink> openAudioSink(int device, int sampleRate, int latencyUs, const void *owner)
{
    const QVector<AudioDevice> &devices = audioDevices();
    // An out-of-range device or a rate of zero or below gives no sink.
    if (device < 0 || device >= devices.size() || sampleRate <= 0)
        return nullptr;
    if (devices[device].portAudioIndex < 0)
        return std::make_unique<NullSink>(device, sampleRate, owner);
    auto sink = std::make_unique<PortAudioSink>();
    if (!sink->open(devices[device].portAudioIndex, sampleRate, latencyUs))
        return nullptr;
    return sink;
}

namespace NullDevice {

void setRecording(bool on)
{
    NullState &s = nullState();
    std::lock_guard lock(s.mutex);
    s.recording = on;
    if (!on)
        s.recordings.clear();
}

void setRealTime(bool on)
{
    nullState().realTime.store(on);
}

void setFailing(bool on)
{
    nullState().failing.store(on);
}

QVector<float> recorded(const void *owner)
{
    NullState &s = nullState();
    std::lock_guard lock(s.mutex);
    // An owner never recorded gives the default Recording: no samples, rate 0, device -1.
    return s.recordings.value(owner).samples;
}

int recordedRate(const void *owner)
{
    NullState &s = nullState();
    std::lock_guard lock(s.mutex);
    return s.recordings.value(owner).rate;
}

int recordedDevice(const void *owner)
{
    NullState &s = nullState();
    std::lock_guard lock(s.mutex);
    return s.recordings.value(owner).device;
}

bool paused(const void *owner)
{
    NullState &s = nullState();
    std::lock_guard lock(s.mutex);
    return s.paused.contains(owner);
}

void setExtraDevices(const QStringList &names)
{
    DeviceTable &t = deviceTable();
    // Cutting back to the listed devices first means each call replaces the previous extras
    // instead of adding to them.
    t.devices.resize(t.listed);
    for (const QString &name : names)
        t.devices.append({name, -1});
}

void clear(const void *owner)
{
    NullState &s = nullState();
    std::lock_guard lock(s.mutex);
    s.recordings.remove(owner);
}

} // namespace NullDevice

} // namespace tvl::gxmplay
