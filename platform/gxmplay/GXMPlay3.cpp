/*
 * Reads tags and stream info from files and plays the open MP3 stream on one background thread.
 * Public calls run on the control's thread, change Engine's shared fields under its mutex and wake
 * the thread; the thread takes a PlayJob, opens a sink and loops over chunks of 1152 frames,
 * reading, applying gains and writing, and checks between chunks for pause, seek, stop, loop and a
 * newer start. Each start bumps a generation number, so an older job sees it is no longer current
 * and ends without a report. Results go back as StatusEvent and PositionEvent, queued to the
 * control's thread.
 */
#include "platform/gxmplay/GXMPlay3.h"

#include "platform/gxmplay/AudioOutput.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tvl::gxmplay {

namespace {

// Frames read and written per pass; pause, seek, stop and changed settings are noticed only
// between such chunks.
constexpr int kChunkFrames = 1152;
using Clock = std::chrono::steady_clock;
constexpr auto kReportInterval = std::chrono::milliseconds(45);

// A snapshot of the settings, copied from the engine under the mutex once per chunk, so the gains
// are computed without holding it.
struct Params {
    int volume = 10000;
    int balance = 0;
    int fadeInMs = 0;
    int fadeOutMs = 0;
    int blendInMs = 0;
    int blendOutMs = 0;
    int talkLevel = 10000;
    bool talkover = false;
    bool loopOn = false;
    int loopStart = 0; // frames
    int loopEnd = 0;
    int loopCount = 0;
    int latencyUs = 0;
};

// The stream is shared, so Unload releasing open_ does not destroy it while the thread still reads
// it.
struct PlayJob {
    std::shared_ptr<Mp3Stream> stream;
    qint64 start = 0; // samples
    qint64 stop = 0;
    quint64 generation = 0;
    int device = 0;
};

// Natural is reported as ended, Stopped as stopped, Failed as a stop request followed by stopped;
// Superseded is not reported, since whoever superseded the job already posted.
enum class Ending { Natural, Stopped, Superseded, Failed };

} // namespace

// The playback thread and everything it shares with the control. Every event
// is posted with the mutex held, so the order of the events is the order of
// the state changes, whichever thread made them.
struct GXMPlay3::Engine {
    // thread is declared last, so the mutex, condition and flags exist before run starts.
    explicit Engine(GXMPlay3 *o) : owner(o), thread([this] { run(); }) {}

    // active is cleared so the job ending here posts nothing to a control that is going away.
    ~Engine()
    {
        {
            std::lock_guard lock(mutex);
            quit = true;
            active = false;
        }
        wake.notify_all();
        thread.join();
    }

    // ---- called with the mutex held ----
    void post(int code, int value = 0)
    {
        // Queued, so the signal is raised on the control's thread; posting under the mutex keeps
        // events in the order of the state changes.
        QMetaObject::invokeMethod(
            owner, [o = owner, code, value] { emit o->StatusEvent(code, QString(), value); },
            Qt::QueuedConnection);
    }

    // abortRequested makes current() false, so the thread leaves at its next chunk as Superseded;
    // Stopped is posted here, and run posts nothing more because active is false.
    void stopNow()
    {
        active = false;
        paused = false;
        stopRequested = false;
        abortRequested = true;
        post(StatusStopped);
        wake.notify_all();
    }

    bool current(const PlayJob &job) const
    {
        return !quit && generation == job.generation && !abortRequested;
    }

    // ---- playback thread ----
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            // quit is tested first, so a job still pending at destruction never plays.
            wake.wait(lock, [this] { return quit || pending.has_value(); });
            if (quit)
                return;
            PlayJob job = std::move(*pending);
            pending.reset();
            // Unlocked while playing, so the control's calls can change state meanwhile.
            lock.unlock();
            const Ending ending = play(job);
            lock.lock();
            // Only the latest job whose end nobody else reported posts; a restarted or stopNow-ed
            // job ends silently.
            if (generation == job.generation && active && !quit) {
                active = false;
                paused = false;
                stopRequested = false;
                if (ending == Ending::Failed)
                    post(StatusStopRequest);
                post(ending == Ending::Natural ? StatusEnded : StatusStopped);
            }
        }
    }

    Ending play(const PlayJob &job)
    {
        Mp3Stream &stream = *job.stream;
        const int rate = stream.info().sampleRate;
        const qint64 total = stream.info().samples;
        Params p;
        {
            std::lock_guard lock(mutex);
            p = params;
        }
        std::unique_ptr<AudioSink> sink = openAudioSink(job.device, rate, p.latencyUs, owner);
        // A failed sink or seek ends the job as Failed before anything is written.
        if (!sink || !stream.seek(job.start))
            return Ending::Failed;

        // A playback starting under talkover starts already lowered, without a ramp.
        talkGain = p.talkover ? p.talkLevel / 10000.0 : 1.0;
        rampTarget = talkGain;
        std::vector<float> buffer(size_t(kChunkFrames) * 2);
        qint64 pos = job.start;
        qint64 played = 0; // samples since the start, for the fade-in
        qint64 fadeOutTotal = 0;
        qint64 fadeOutLeft = -1; // samples left of the fade-out; -1 = none
        int passes = 0;
        bool loopDone = false;
        // A report position one second back and a zero time make the first chunk report at once.
        qint64 lastReport = -rate;
        Clock::time_point lastReportTime;

        for (;;) {
            bool stopping = false;
            {
                std::unique_lock lock(mutex);
                if (!current(job))
                    return Ending::Superseded;
                // Nothing is written while paused; continue re-reads all state after the wait, so
                // a seek made during the pause applies on resume.
                if (paused) {
                    sink->pause();
                    wake.wait(lock, [&] { return !current(job) || !paused; });
                    sink->resume();
                    continue;
                }
                // The report marks are reset so the new position is reported with the next chunk.
                if (seekTo >= 0) {
                    pos = qBound<qint64>(0, seekTo, total);
                    seekTo = -1;
                    lastReport = -rate;
                    lastReportTime = Clock::time_point();
                    if (!stream.seek(pos))
                        return Ending::Failed;
                }
                p = params;
                stopping = stopRequested;
            }
            // The fade length comes from the settings at the moment the stop is seen; with no fade
            // the job ends at once, without draining.
            if (stopping && fadeOutLeft < 0) {
                fadeOutTotal = msToSamples(qMax(0, p.fadeOutMs), rate);
                fadeOutLeft = fadeOutTotal;
                if (fadeOutTotal <= 0)
                    return Ending::Stopped;
            }

            const qint64 loopStart = unitsToSamples(qMax(0, p.loopStart), rate);
            // An end past the end of the file (a stop marker beyond the last
            // frame) loops at the end of the file.
            const qint64 loopEnd = qMin(total, unitsToSamples(p.loopEnd, rate));
            // Armed only before the region's end and until its passes are used up; an empty region
            // never loops.
            const bool loopArmed = p.loopOn && !loopDone && loopEnd > loopStart && pos < loopEnd;
            const qint64 limit = loopArmed ? qMin(job.stop, loopEnd) : job.stop;
            // pos 1000 and limit 1500 ask for 500 frames; a limit at or before pos asks for none
            // and ends the playback.
            const int want = int(qMin<qint64>(kChunkFrames, limit - pos));
            const int got = want > 0 ? stream.readStereo(buffer.data(), want) : 0;
            // A read giving nothing is taken as the end of the stream.
            if (got <= 0) {
                // The end: what the device still holds is played out before
                // the end is reported.
                sink->drain();
                return Ending::Natural;
            }
            // applyGains counts fadeOutLeft down as it goes, so the test below sees where the fade
            // stands.
            applyGains(buffer.data(), got, p, rate, played, fadeOutLeft, fadeOutTotal);
            if (!sink->write(buffer.data(), got)) {
                sink->abort();
                return Ending::Failed;
            }
            pos += got;
            played += got;

            if (fadeOutLeft == 0) {
                sink->drain();
                return Ending::Stopped;
            }
            // limit stops reading exactly at loopEnd, so pos equals it only at the region's end.
            // loopCount 3 plays the region three times; 0 or 1 play it once.
            if (loopArmed && pos == loopEnd) {
                if (++passes < qMax(1, p.loopCount)) {
                    pos = loopStart;
                    if (!stream.seek(pos))
                        return Ending::Failed;
                } else {
                    loopDone = true;
                }
            }
            // About every 50 ms of audio, and never faster than that in
            // real time, also when a device takes audio faster than it plays.
            if (pos - lastReport >= rate / 20 && Clock::now() - lastReportTime >= kReportInterval) {
                lastReport = pos;
                lastReportTime = Clock::now();
                std::lock_guard lock(mutex);
                if (current(job)) {
                    const int frame = int(samplesToUnits(pos, rate));
                    const int ms = int(samplesToMs(pos, rate));
                    // pos 22050 of 88200 gives 25.
                    const int percent = total > 0 ? int(pos * 100 / total) : 0;
                    QMetaObject::invokeMethod(
                        owner, [o = owner, frame, ms, percent] { emit o->PositionEvent(frame, ms, percent); },
                        Qt::QueuedConnection);
                }
            }
        }
        // not reached
    }

    // Volume, balance, fade-in, fade-out and talkover, each linear.
    void applyGains(float *buf, int frames, const Params &p, int rate, qint64 played, qint64 &fadeOutLeft,
                    qint64 fadeOutTotal)
    {
        const double volume = qBound(0, p.volume, 10000) / 10000.0;
        const int balance = qBound(-10000, p.balance, 10000);
        // Balance +5000 gives left 0.5 and right 1.0; -5000 the reverse.
        const double left = balance > 0 ? 1.0 - balance / 10000.0 : 1.0;
        const double right = balance < 0 ? 1.0 + balance / 10000.0 : 1.0;
        const qint64 fadeIn = msToSamples(qMax(0, p.fadeInMs), rate);
        const double level = qBound(0, p.talkLevel, 10000) / 10000.0;
        const double target = p.talkover ? level : 1.0;
        // The ramp covers the span between full gain and the level in the
        // blend time; a level changed while lowered is reached as well, in
        // the blend time from where the gain stood when the change came. The
        // step is taken once per ramp, so it stays a line to its end.
        if (target != rampTarget) {
            // Going down uses the blend-in time, going up the blend-out time. With level 0.2 the
            // span is 0.8, so a blend of 44100 samples steps 0.8/44100 per sample.
            const qint64 blend = msToSamples(qMax(0, target < talkGain ? p.blendInMs : p.blendOutMs), rate);
            const double span = std::max(1.0 - level, std::fabs(target - talkGain));
            // A blend of 0 gives a step larger than any span, so the gain jumps within one sample.
            rampStep = blend > 0 ? span / blend : 2.0;
            rampTarget = target;
        }
        const double step = rampStep;

        // Steady state: one gain per channel, or none at all.
        if (talkGain == target && played >= fadeIn && fadeOutLeft < 0) {
            const float gl = float(volume * talkGain * left);
            const float gr = float(volume * talkGain * right);
            // Unity gain on both channels leaves the buffer untouched.
            if (gl == 1.0f && gr == 1.0f)
                return;
            for (int i = 0; i < frames; ++i) {
                buf[2 * i] *= gl;
                buf[2 * i + 1] *= gr;
            }
            return;
        }
        for (int i = 0; i < frames; ++i) {
            if (talkGain > target)
                talkGain = qMax(target, talkGain - step);
            else if (talkGain < target)
                talkGain = qMin(target, talkGain + step);
            double g = volume * talkGain;
            // Linear from silence: the first sample of a fade-in has gain 0.
            if (played + i < fadeIn)
                g *= double(played + i) / fadeIn;
            if (fadeOutLeft >= 0) {
                // A fade of 4 samples gives gains 1, 0.75, 0.5, 0.25; once the count reaches 0,
                // the rest of the chunk gets gain 0 and the job ends after it.
                g *= fadeOutTotal > 0 ? double(fadeOutLeft) / fadeOutTotal : 0.0;
                if (fadeOutLeft > 0)
                    --fadeOutLeft;
            }
            buf[2 * i] = float(buf[2 * i] * g * left);
            buf[2 * i + 1] = float(buf[2 * i + 1] * g * right);
        }
    }

    GXMPlay3 *owner;
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    std::optional<PlayJob> pending;
    quint64 generation = 0;
    bool active = false; // a playback was started and its end not yet reported
    bool stopRequested = false;
    // Set by stopNow so the running job leaves; cleared by the next start.
    bool abortRequested = false;
    bool paused = false;
    // -1: no seek waiting; otherwise a sample position taken up by the thread.
    qint64 seekTo = -1;
    Params params;
    double talkGain = 1.0;   // playback thread only
    double rampTarget = 1.0; // the gain the current ramp goes to, and its step per sample
    double rampStep = 0.0;
    std::thread thread;
};

// The playback thread starts here and waits for a job.
GXMPlay3::GXMPlay3(QObject *parent) : QObject(parent), engine_(std::make_unique<Engine>(this)) {}

GXMPlay3::~GXMPlay3()
{
    // The playback thread ends before anything it may still post to goes.
    engine_.reset();
}

// ---- reading ----

GXMPlay3::FileReading GXMPlay3::readFile(const QString &path)
{
    // Reads tags and scans the stream without touching the control's state; ReadTags(reading) then
    // stores both.
    FileReading reading;
    reading.tags = readFileTags(path);
    reading.info = Mp3Stream::scan(path);
    return reading;
}

void GXMPlay3::ReadTags(const FileReading &reading)
{
    tags_ = reading.tags;
    info_ = reading.info;
}

void GXMPlay3::readInfo(const QString &path)
{
    ReadTags(readFile(path));
}

void GXMPlay3::ReadTags(const QString &path)
{
    readInfo(path);
}

int GXMPlay3::ReadFileFull(const QString &path)
{
    readInfo(path);
    // A valid file gives at least 1 even when it has 0 units; an invalid one gives 0.
    return info_.valid ? int(qMax<qint64>(1, info_.units())) : 0;
}

int GXMPlay3::BitRate() const
{
    return info_.valid ? info_.bitRate : 0;
}
int GXMPlay3::SampleRate() const
{
    return info_.valid ? info_.sampleRate : 0;
}
int GXMPlay3::DurationMs() const
{
    return int(info_.durationMs());
}

int GXMPlay3::BlockVersion() const
{
    return tags_.blockVersion;
}
QString GXMPlay3::StoredFid() const
{
    return tags_.storedFid;
}
int GXMPlay3::StoredRating() const
{
    return tags_.storedRating;
}
QString GXMPlay3::StoredBpm() const
{
    return tags_.storedBpm;
}
int GXMPlay3::StoredFrameStart() const
{
    return tags_.storedFrameStart;
}
int GXMPlay3::StoredFrameStop() const
{
    return tags_.storedFrameStop;
}
int GXMPlay3::StoredNormalize() const
{
    return tags_.storedNormalize;
}

QString GXMPlay3::V1Title() const
{
    return tags_.v1Title;
}
QString GXMPlay3::V1Artist() const
{
    return tags_.v1Artist;
}
QString GXMPlay3::V1Album() const
{
    return tags_.v1Album;
}
QString GXMPlay3::V1Year() const
{
    return tags_.v1Year;
}
QString GXMPlay3::V1Comment() const
{
    return tags_.v1Comment;
}
QString GXMPlay3::V1Track() const
{
    return tags_.v1Track;
}
int GXMPlay3::V1GenreNumber() const
{
    return tags_.v1GenreNumber;
}

QString GXMPlay3::V2Title() const
{
    return tags_.v2Title;
}
QString GXMPlay3::V2Artist() const
{
    return tags_.v2Artist;
}
QString GXMPlay3::V2Album() const
{
    return tags_.v2Album;
}
QString GXMPlay3::V2Year() const
{
    return tags_.v2Year;
}
QString GXMPlay3::V2Genre() const
{
    return tags_.v2Genre;
}
QString GXMPlay3::V2Category() const
{
    return tags_.v2Category;
}
QString GXMPlay3::V2Track() const
{
    return tags_.v2Track;
}
QString GXMPlay3::V2Bpm() const
{
    return tags_.v2Bpm;
}
QString GXMPlay3::V2Comments() const
{
    return tags_.v2Comments;
}
QString GXMPlay3::V2UserTexts() const
{
    return tags_.v2UserTexts;
}
int GXMPlay3::PictureCount() const
{
    return tags_.pictureCount;
}

qint64 GXMPlay3::SkippedPictureBytes() const
{
    return tags_.largestSkippedPicture;
}

// ---- devices ----

void GXMPlay3::EnumDevices()
{
    // Emitted directly, one StatusDevice per device with its index, before this call returns.
    const QVector<AudioDevice> &devices = audioDevices();
    for (int i = 0; i < devices.size(); ++i)
        emit StatusEvent(StatusDevice, devices[i].name, i);
}

void GXMPlay3::SelectDevice(int index)
{
    // An out-of-range index is ignored and the previous choice stays.
    if (index >= 0 && index < audioDevices().size())
        device_ = index;
}

// ---- the open file ----

bool GXMPlay3::OpenFile(const QString &path)
{
    // After a failed open no file is open, yet tags_ holds the new file's tags and info_ the
    // defaults.
    Unload();
    tags_ = readFileTags(path);
    auto stream = std::make_shared<Mp3Stream>();
    if (!stream->open(path))
        return false;
    info_ = stream->info();
    open_ = std::move(stream);
    // Posted under the mutex so this event keeps its place among the thread's events.
    std::lock_guard lock(engine_->mutex);
    engine_->post(StatusOpened, int(open_->info().units()));
    return true;
}

void GXMPlay3::OpenSetting(int) {}

int GXMPlay3::FrameCount() const
{
    return open_ ? int(open_->info().units()) : 0;
}

void GXMPlay3::Unload()
{
    Halt();
    open_.reset();
    tags_ = FileTags();
    info_ = StreamInfo();
}

// ---- playback ----

void GXMPlay3::startPlayback(qint64 startSample, qint64 stopSample)
{
    Engine &e = *engine_;
    std::lock_guard lock(e.mutex);
    // A restart while playing reports Stopped for the old playback, then Started; the generation
    // bump makes the old job end as Superseded.
    if (e.active)
        e.post(StatusStopped);
    ++e.generation;
    e.active = true;
    e.stopRequested = false;
    e.abortRequested = false;
    e.paused = false;
    e.seekTo = -1;
    // A control that only reads files never asks the sound system.
    if (device_ < 0)
        device_ = defaultAudioDevice();
    // A job the thread has not yet taken is replaced, never played.
    e.pending = PlayJob{open_, startSample, stopSample, e.generation, device_};
    e.post(StatusStarted, int(samplesToUnits(startSample, open_->info().sampleRate)));
    e.wake.notify_all();
}

void GXMPlay3::Play()
{
    if (!open_)
        return;
    {
        std::lock_guard lock(engine_->mutex);
        // Play on a paused playback resumes it instead of starting over.
        if (engine_->active && engine_->paused) {
            engine_->paused = false;
            engine_->wake.notify_all();
            return;
        }
    }
    const StreamInfo &info = open_->info();
    const qint64 start = qBound<qint64>(0, msToSamples(startPositionMs_, info.sampleRate), info.samples);
    startPlayback(start, info.samples);
}

void GXMPlay3::SetStartPosition(int position, int)
{
    startPositionMs_ = qMax(0, position);
}

void GXMPlay3::PlayRange(int startFrame, int stopFrame)
{
    if (!open_)
        return;
    const StreamInfo &info = open_->info();
    const qint64 start = qBound<qint64>(0, unitsToSamples(startFrame, info.sampleRate), info.samples);
    // A stop at or before the start makes the playback end at once as Natural.
    const qint64 stop = qBound<qint64>(0, unitsToSamples(stopFrame, info.sampleRate), info.samples);
    startPlayback(start, stop);
}

void GXMPlay3::SetPosition(int milliseconds, int)
{
    std::lock_guard lock(engine_->mutex);
    // While a playback is active this seeks, even when paused; otherwise it sets where the next
    // Play starts.
    if (engine_->active && open_)
        engine_->seekTo = msToSamples(qMax(0, milliseconds), open_->info().sampleRate);
    else
        startPositionMs_ = qMax(0, milliseconds);
}

void GXMPlay3::Stop()
{
    Engine &e = *engine_;
    std::lock_guard lock(e.mutex);
    // A second Stop during a fade-out is ignored; Halt still ends it at once.
    if (!e.active || e.stopRequested)
        return;
    // A paused playback cannot fade, since the thread writes nothing while paused.
    if (e.paused || e.params.fadeOutMs <= 0) {
        e.stopNow();
        return;
    }
    // The thread fades out and reports Stopped when the fade has played.
    e.stopRequested = true;
    e.wake.notify_all();
}

void GXMPlay3::Halt()
{
    std::lock_guard lock(engine_->mutex);
    if (engine_->active)
        engine_->stopNow();
}

void GXMPlay3::PauseResume(int mode)
{
    Engine &e = *engine_;
    std::lock_guard lock(e.mutex);
    // Mode 1 pauses and is ignored during a fade-out; mode 2 resumes; other modes do nothing. The
    // thread pauses the sink at its next chunk.
    if (mode == 1 && e.active && !e.stopRequested) {
        e.paused = true;
    } else if (mode == 2 && e.paused) {
        e.paused = false;
        e.wake.notify_all();
    }
}

int GXMPlay3::PlayState() const
{
    std::lock_guard lock(engine_->mutex);
    // 1 only while playing without a pause or a fade-out.
    return engine_->active && !engine_->paused && !engine_->stopRequested ? 1 : 0;
}

void GXMPlay3::SetVolume(int volume)
{
    std::lock_guard lock(engine_->mutex);
    // Stored as given; applyGains clamps it to 0 through 10000.
    engine_->params.volume = volume;
}

void GXMPlay3::SetBalance(int balance)
{
    std::lock_guard lock(engine_->mutex);
    engine_->params.balance = balance;
}

void GXMPlay3::SetFades(int fadeInMs, int fadeOutMs)
{
    std::lock_guard lock(engine_->mutex);
    engine_->params.fadeInMs = fadeInMs;
    engine_->params.fadeOutMs = fadeOutMs;
}

void GXMPlay3::SetTalkover(int blendInMs, int blendOutMs, int level)
{
    std::lock_guard lock(engine_->mutex);
    engine_->params.blendInMs = blendInMs;
    engine_->params.blendOutMs = blendOutMs;
    engine_->params.talkLevel = level;
}

void GXMPlay3::Talkover(int on)
{
    std::lock_guard lock(engine_->mutex);
    engine_->params.talkover = on != 0;
}

void GXMPlay3::PlaySetting(int latencyUs)
{
    std::lock_guard lock(engine_->mutex);
    // Read only when a sink is opened, so a change takes effect at the next start.
    engine_->params.latencyUs = qMax(0, latencyUs);
}

void GXMPlay3::LoopSetup(int, int) {}

void GXMPlay3::LoopMode(int on)
{
    std::lock_guard lock(engine_->mutex);
    engine_->params.loopOn = on != 0;
}

void GXMPlay3::SetLoopRegion(int, int endFrame, int startFrame, int count, int)
{
    std::lock_guard lock(engine_->mutex);
    // Only the end, start and count are used; the thread reads them at its next chunk.
    engine_->params.loopStart = startFrame;
    engine_->params.loopEnd = endFrame;
    engine_->params.loopCount = count;
}

} // namespace tvl::gxmplay
