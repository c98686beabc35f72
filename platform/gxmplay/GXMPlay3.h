#pragma once
// The audio player control: reads a file's tags and stream data without
// playing it, and plays MPEG audio files on a chosen sound device with
// ranges, loops, volume, balance, fades and talkover.
//
// Positions are counted in frames of 1152/44100 s (26.12245 ms) whatever the
// file's sample rate. Decoding and output run on the control's own thread;
// the events are delivered on the thread the control lives in (the GUI
// thread), in the order the control promises:
//   EnumDevices        138 per device, all before the call returns
//   OpenFile           106 once the call has returned and the file is open
//   PlayRange / Play   101, later 136 (played to the end) or 100 (stopped);
//                      a new start while playing first reports 100
//   device failure     139 (a request to stop this player), then 100
//   ComputeWaveform    WaveformEvent 2 (progress) ..., then 3, 4, 5, 21 .. 30
//                      and 1 with 1; or, on failure, 1 with -3
//   AnalyzeTempo       TempoEvent 146 (progress) and 143 (estimates) as they
//                      come, then exactly one of 144 (estimates found) or 145
// The analyses run on threads of their own, one of each kind at a time: a
// new call drops the running one of its kind, whose later events never arrive.
#include "platform/gxmplay/FileTags.h"
#include "platform/gxmplay/Mp3Stream.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tvl::gxmplay {

class GXMPlay3 : public QObject {
    Q_OBJECT
public:
    enum StatusCode {
        StatusStopped = 100,
        StatusStarted = 101,
        StatusOpened = 106,
        StatusEnded = 136,
        StatusDevice = 138,
        StatusStopRequest = 139,
    };

    explicit GXMPlay3(QObject *parent = nullptr);
    ~GXMPlay3() override;

    // ---- reading without playing ----
    // Afterwards every getter below reports that file.
    void ReadTags(const QString &path);
    // What ReadTags reads, taken apart so that files can be read on other
    // threads (readFile holds no state) and handed in here afterwards.
    struct FileReading {
        FileTags tags;
        StreamInfo info;
    };
    static FileReading readFile(const QString &path);
    void ReadTags(const FileReading &reading);
    // The same; returns above 0 (the length in frames) when the file holds
    // an audio stream, 0 when it does not.
    int ReadFileFull(const QString &path);

    int BitRate() const;    // kbit/s, mean over all frames; 0 = no stream
    int SampleRate() const; // Hz; 0 = no stream
    int DurationMs() const; // 0 = no stream

    int BlockVersion() const; // 300 for a file carrying a current record
    QString StoredFid() const;
    int StoredRating() const; // character code
    QString StoredBpm() const;
    int StoredFrameStart() const;
    int StoredFrameStop() const;
    int StoredNormalize() const;

    QString V1Title() const;
    QString V1Artist() const;
    QString V1Album() const;
    QString V1Year() const;
    QString V1Comment() const;
    QString V1Track() const;
    int V1GenreNumber() const;

    QString V2Title() const;
    QString V2Artist() const;
    QString V2Album() const;
    QString V2Year() const;
    QString V2Genre() const;
    QString V2Category() const;
    QString V2Track() const;
    QString V2Bpm() const;
    QString V2Comments() const;  // "lang ÿþ description ÿþ text" entries joined by "<NEXTTAG>"
    QString V2UserTexts() const; // "ÿþ description ÿþ text" entries joined by "<NEXTTAG>"
    int PictureCount() const;    // pictures within the size limit of Id3v2Reader.h
    // The largest picture above that limit, in bytes; 0 when none was skipped.
    qint64 SkippedPictureBytes() const;

    // ---- devices ----
    void EnumDevices();
    void SelectDevice(int index);

    // ---- the open file ----
    // False (and no 106) when the file holds no audio stream.
    bool OpenFile(const QString &path);
    void OpenSetting(int setting); // accepted; opening needs no setting
    int FrameCount() const;        // length of the open file in frames
    void Unload();

    // ---- playback ----
    // Plays from the start position to the end; resumes a paused playback.
    void Play();
    // Where the next Play starts, in milliseconds (unit 1).
    void SetStartPosition(int position, int unit);
    // Plays frames start (inclusive) to stop (exclusive), clamped to the file.
    void PlayRange(int startFrame, int stopFrame);
    // Moves the running playback (or the next Play) to a time in milliseconds.
    void SetPosition(int milliseconds, int unit);
    // Stops, with the fade-out when one is set.
    void Stop();
    // Stops at once, without a fade.
    void Halt();
    void PauseResume(int mode); // 1 pause, 2 resume
    int PlayState() const;      // 1 playing, 0 idle, stopping or paused

    void SetVolume(int volume);   // 0 .. 10000, linear gain, 10000 = unity
    void SetBalance(int balance); // -10000 (left only) .. 0 .. 10000 (right only), linear
    // Every start fades in over fadeInMs; Stop fades out over fadeOutMs
    // (a range that plays to its end is not faded, Halt never is).
    void SetFades(int fadeInMs, int fadeOutMs);
    // Talkover lowers the gain to level (0 .. 10000) over blendInMs and
    // raises it back over blendOutMs; a start while it is on starts lowered.
    void SetTalkover(int blendInMs, int blendOutMs, int level);
    void Talkover(int on);
    // Output latency wished for the following playbacks, in microseconds.
    void PlaySetting(int latencyUs);

    void LoopSetup(int a, int b); // accepted; looping needs no setup
    void LoopMode(int on);
    // While loop mode is on, frames start (inclusive) to end (exclusive)
    // are played count times before the playback goes on past end.
    void SetLoopRegion(int a, int endFrame, int startFrame, int count, int b);

    // ---- analysis (WaveformAnalysis.h, TempoAnalysis.h) ----
    // Writes imageBase + ".img" and ".opt", one level code per frame, and
    // reports the figures. The setting is accepted; it changes nothing.
    void ComputeWaveform(const QString &audioPath, const QString &imageBase, int setting);
    // Estimates the tempo between lowBpm and highBpm of the stretch from
    // startMs to endPercent of the file (beyond 100 means the end); the
    // filter frequency in Hz keeps the analysis to what lies below it.
    void AnalyzeTempo(const QString &path, int lowBpm, int highBpm, int filterHz, int startMs,
                      int endPercent);

    enum AnalysisCode {
        WaveformDone = 1,
        WaveformProgress = 2,
        WaveformFrames = 3,
        WaveformMaxLevel = 4,
        WaveformCentreLevel = 5,
        WaveformFirstBand = 21, // .. 30, the level counts of WaveformAnalysis.h
        WaveformFailed = -3,    // the value of WaveformDone on failure
        TempoEstimate = 143,    // value: tempo times 100
        TempoFinished = 144,
        TempoNothingFound = 145,
        TempoProgress = 146,
    };

signals:
    void StatusEvent(int code, const QString &text, int value);
    void WaveformEvent(int code, int value);
    void TempoEvent(int code, const QString &text, int value);
    // frame, milliseconds, and the share of the file played in percent.
    void PositionEvent(int frame, int milliseconds, int percent);

private:
    struct Engine;

    void startPlayback(qint64 startSample, qint64 stopSample);
    void readInfo(const QString &path);

    std::unique_ptr<Engine> engine_;
    FileTags tags_;
    StreamInfo info_;
    std::shared_ptr<Mp3Stream> open_;
    int device_ = -1; // -1: the default device, looked up on the first playback
    int startPositionMs_ = 0;
    struct Analyses;
    std::shared_ptr<Analyses> analyses_; // created on first use; ends its threads when it goes
};

} // namespace tvl::gxmplay
