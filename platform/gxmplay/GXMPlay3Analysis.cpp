// The control's waveform and tempo analyses: each runs on a thread of its
// own and reports through events posted to the control's thread.
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/gxmplay/TempoAnalysis.h"
#include "platform/gxmplay/WaveformAnalysis.h"

#include <QMetaObject>

#include <atomic>
#include <cmath>
#include <thread>

namespace tvl::gxmplay {

namespace {

// One analysis kind: at most one running job; starting another cancels and
// joins the running one, and events of an earlier job are dropped.
class Runner {
public:
    // Destroying the runner sets the cancel flag and joins the running job, so the work has ended
    // before the runner's members go.
    ~Runner() { stop(); }

    // Stops and joins the previous job first, then gives the new one a fresh flag and the next
    // generation; if job 3 is replaced by job 4, events job 3 queued earlier reach current(3)
    // after generation_ became 4 and are dropped.
    template <class Work> void start(Work work)
    {
        stop();
        cancel_ = std::make_shared<std::atomic_bool>(false);
        const quint64 generation = ++generation_;
        thread_ = std::thread(
            [work = std::move(work), cancel = cancel_, generation] { work(*cancel, generation); });
    }

    // Called on the control's thread when an event arrives.
    bool current(quint64 generation) const { return generation == generation_; }

private:
    // Only sets the flag; the work must check it itself, and join blocks the calling thread until
    // that job returns.
    void stop()
    {
        if (cancel_)
            cancel_->store(true);
        if (thread_.joinable())
            thread_.join();
    }

    // Shared with the job's lambda, so the flag the job checks stays alive even after start()
    // replaces it with a new one.
    std::shared_ptr<std::atomic_bool> cancel_;
    std::thread thread_;
    std::atomic<quint64> generation_{0};
};

} // namespace

struct GXMPlay3::Analyses {
    Runner waveform;
    Runner tempo;
};

void GXMPlay3::ComputeWaveform(const QString &audioPath, const QString &imageBase, int)
{
    if (!analyses_)
        analyses_ = std::make_shared<Analyses>();
    Runner *runner = &analyses_->waveform;
    // The job keeps runner as a raw pointer into Analyses and hands it to every queued lambda,
    // which checks the generation on the control's thread.
    runner->start([this, runner, audioPath, imageBase](const std::atomic_bool &cancel, quint64 generation) {
        // Queued to the control's thread, so every WaveformEvent is emitted there in the order the
        // job posted it.
        const auto post = [&](int code, int value) {
            QMetaObject::invokeMethod(
                this,
                [this, runner, generation, code, value] {
                    if (runner->current(generation))
                        emit WaveformEvent(code, value);
                },
                Qt::QueuedConnection);
        };
        const Waveform w = computeWaveform(
            audioPath, [&](int percent) { post(WaveformProgress, percent); }, &cancel);
        // A cancelled job posts nothing more, not even the failure code.
        if (cancel.load())
            return;
        // A failed analysis and a failed write both end as WaveformDone with the value -3.
        if (!w.ok || !writeWaveformFiles(w, imageBase)) {
            post(WaveformDone, WaveformFailed);
            return;
        }
        post(WaveformFrames, w.frames);
        post(WaveformMaxLevel, w.maxLevel);
        post(WaveformCentreLevel, w.centreLevel);
        // Band i goes out as code 21 + i, one event per band.
        for (int i = 0; i < kLevelBands; ++i)
            post(WaveformFirstBand + i, w.levelCounts[size_t(i)]);
        // Posted last, so the receiver has every figure before the completion event.
        post(WaveformDone, 1);
    });
}

void GXMPlay3::AnalyzeTempo(const QString &path, int lowBpm, int highBpm, int filterHz, int startMs,
                            int endPercent)
{
    if (!analyses_)
        analyses_ = std::make_shared<Analyses>();
    Runner *runner = &analyses_->tempo;
    TempoRequest request;
    request.path = path;
    request.lowBpm = lowBpm;
    request.highBpm = highBpm;
    request.filterHz = filterHz;
    request.startMs = startMs;
    request.endPercent = endPercent;
    runner->start([this, runner, request](const std::atomic_bool &cancel, quint64 generation) {
        const auto post = [&](int code, int value) {
            QMetaObject::invokeMethod(
                this,
                [this, runner, generation, code, value] {
                    if (runner->current(generation))
                        emit TempoEvent(code, QString(), value);
                },
                Qt::QueuedConnection);
        };
        // Each estimate goes out as tempo times 100, rounded: 128.456 bpm becomes 12846.
        const int found = analyzeTempoFile(
            request, [&](double bpm) { post(TempoEstimate, int(std::lround(bpm * 100.0))); },
            [&](int percent) { post(TempoProgress, percent); }, &cancel);
        // Exactly one closing event: 144 with the count when found is above 0, otherwise 145.
        if (!cancel.load())
            post(found > 0 ? TempoFinished : TempoNothingFound, found);
    });
}

} // namespace tvl::gxmplay
