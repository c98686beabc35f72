#pragma once
// The beat finder window's logic: finds the track, opens its file, runs the
// tempo analysis on the player control, counts the estimates as votes,
// keeps the tempo (from the vote or the tap button), stores it and announces
// it to the station's library program and player, and watches that the
// station is still there.
//
// Announcements on a save, in this order: to the library program
// (Message/Handle.DB) MsgBpmSaved (tempo, entry) and MsgBpmSavedText (tempo,
// FID), then to the player (Message/Handle.DJ) MsgBpmSaved (tempo, entry).
//
// Ending: the logic never closes a window. When the program must end at once
// (a save done, the track missing, the station gone) it raises programEnded
// with the exit code and ignores everything after; nothing more is written.
#include "beatfinder/BPMPanelModel.h"
#include "beatfinder/BeatFinderPrompts.h"
#include "beatfinder/PlayerControl.h"
#include "beatfinder/PulsemeterProgram.h"
#include "foundation/ProgramContext.h"
#include "foundation/TVLMessage.h"
#include "library/TVLFunction.h"
#include "library/TvlPlaylistDetail.h"
#include "platform/gxmessage/GXMessage.h"
#include "platform/vbrt/Dictionary.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace tvl {

class BPMFinder : public QObject {
    Q_OBJECT
public:
    static constexpr qint32 MsgBpmSaved = 1069;
    static constexpr qint32 MsgBpmSavedText = 3078;

    // Exit codes of an end at once.
    enum ExitCode { ExitDone = 0, ExitFailed = 1 };

    enum class LoadResult {
        Ended,  // the program ends (track missing); programEnded was raised
        Hidden, // automatic mode: the analysis starts once the file is open
        Show,   // window mode: place the window and show it
    };

    // Subscribes to the program's bus; the window's skin comes before LoadTrack.
    BPMFinder(ProgramContext &context, PulsemeterProgram &program, BPMPanelModel &panel,
              PlayerControl &player, BeatFinderPrompts &prompts, QObject *parent = nullptr);

    // Starts the station watch, finds the track and opens its file; in window
    // mode also shows the stored tempo and chooses the monitor sound card.
    // Errors reach the caller (the window shows them and ends the program).
    LoadResult LoadTrack();

    void SelectMonitorCard();
    void StartAnalysis();
    // The analysis with the bounds of the last "button.bpm" message.
    void StartAnalysisFromMessage();
    void CountEstimate(qint32 tempo);
    void EvaluateEstimates();
    void ApplyBPM(const QString &tempo);
    void SaveAndNotify();
    // The user closed the window: the settings are kept, no tempo is stored.
    void Unload();
    // The station watch: ends the program when none of the station's
    // programs is alive.
    void TimerCloseWindow_Timer();
    // Ends the program at once: raises programEnded, nothing more is done.
    void EndAtOnce(int exitCode);

    QString Caption() const { return m_caption; }
    const TvlPlaylistDetail &TrackRecord() const { return m_track; }
    QString TrackFile() const { return m_trackFile; }
    const vbrt::Dictionary<qint32> &EstimateVotes() const { return m_votes; }
    QString MonitorCardName() const { return m_monitorCardName; }
    bool HasEnded() const { return m_ended; }
    int ExitCodeOfEnd() const { return m_exitCode; }

signals:
    void captionChanged(const QString &caption);
    void programEnded(int exitCode);

private:
    void onStatusEvent(int code, const QString &text, int value);
    void onTempoEvent(int code, const QString &text, int value);
    void onBusMessage(TVLMessage &message);
    void analyze(int low, int high, int filterHz, int startMs, int endPercent);
    // Automatic mode when the file cannot be analysed: the answer of an
    // analysis that found nothing, so the library program is not left
    // waiting; the run then ends as one that failed (it said why).
    void finishWithoutEstimates(const QString &reason);
    void announce(qint32 tempo);
    void report(const QString &text);
    // Why no file of the track could be named (no such track, or the
    // station database cannot be read, and why).
    QString trackNotFound() const;

    ProgramContext &m_context;
    PulsemeterProgram &m_program;
    BPMPanelModel &m_panel;
    PlayerControl &m_player;
    BeatFinderPrompts &m_prompts;
    gxmessage::GXMessage m_messages; // GXMessage1: only sends
    QTimer m_timerCloseWindow;       // TimerCloseWindow: the station watch, every second
    TVLFunction m_tvl;
    TvlPlaylistDetail m_track; // TrackRecord: its BPM is the tempo the window holds
    QString m_trackFile;
    QString m_monitorCardName;
    vbrt::Dictionary<qint32> m_votes; // EstimateVotes: rounded tempo text -> votes
    TVLMessage m_analysisRequest;
    QString m_caption;
    bool m_analysisRunning = false;
    bool m_ended = false;
    bool m_failed = false; // a failure was reported: the run ends with ExitFailed
    int m_exitCode = ExitDone;
};

} // namespace tvl
