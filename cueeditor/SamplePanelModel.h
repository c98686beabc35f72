#pragma once
// The monitor panel without its window: it opens the handed-over track in
// the player control, shows its waveform in the detail and overview views
// (from the cache, or computed and then cached), keeps the start and stop
// markers of the hand-over record in step with the views, plays the track
// or the marked range on the monitor sound card, runs the toolbar's and the
// keys' commands by name, and counts tempo estimates.
//
// Every open and computation carries a generation: an event of an older
// one is dropped, so a late result never lands under another track.
#include "cueeditor/CuesmithInterface.h"
#include "cueeditor/ViewSampleModel.h"
#include "cueeditor/cls_LoadImage.h"
#include "foundation/TVLMessage.h"
#include "platform/gxmplay/GXMPlay3.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <utility>

namespace tvl {

class TVLMessageBus;
class PanelSkin;
class mod_SampleMixer;

class SamplePanelModel : public QObject {
    Q_OBJECT
public:
    // sName is the panel's control name, the sender of its bus messages.
    SamplePanelModel(mod_SampleMixer &settings, TVLMessageBus &bus, PanelSkin &skin,
                     const QString &sName = QStringLiteral("SamplePanel1"), QObject *parent = nullptr);
    ~SamplePanelModel() override;

    qint32 Normalize = 0;        // the current track's maximum level; 0 while unknown
    bool bScrollPosition = true; // the detail view follows the play position
    bool bFrameLoop = false;     // loop playback of the marked range

    ViewSampleModel &ViewSample1() { return m_detail; }
    ViewSampleModel &ViewSample2() { return m_overview; }
    gxmplay::GXMPlay3 &GXMPlay1() { return m_player; }
    cls_LoadImage &imageCache() { return m_cache; }
    CuesmithInterface *handover() const { return m_handover; }

    // Takes over a track; the record stays the caller's and is kept by
    // reference. The same file again changes nothing.
    void SetCuesmithInterface(CuesmithInterface &ifData);
    // Opens a file without a hand-over record.
    void SetFilename(const QString &sFile);
    // Takes in the file whose open is still to be reported (level, stop
    // frame, picture) as its report would, and lets that report pass: a
    // message behind the one that opened it then finds the track as it
    // would had it come after the report.
    void takeOpenedFile();
    void StopPlay();
    void SetSliderPosition(const QString &sName, qint32 lValue);
    // Shows a cue point: its range, volume and type (7 plays it at once).
    void SetNewPos(qint32 frameStart, qint32 frameStop, qint32 volume, qint32 cuePointTyp);
    void SetSoundCard();
    void SetCurrentBPM(qint32 lNewBPM);
    qint32 GetCurrentBPM() const { return 120; }
    // Runs a toolbar or key command by name (any letter case).
    void SPCommand(const QString &sName);
    // Starts a tempo analysis of the open file.
    void BPM(qint32 lBPMvon, qint32 lBPMbis, qint32 lBPMfrequenz);
    // Where an analysis starts (ms) and the share of the file it ends at
    // (percent, also above 100), from the settings' start point ("Dateianfang",
    // "Dateimitte" or "Positionszeiger") and share ("50 %"), the click
    // position and the file's duration.
    struct TempoRange {
        int startMs = 0;
        int endPercent = 0;
        bool operator==(const TempoRange &) const = default;
    };
    static TempoRange tempoRange(const QString &seekFrom, const QString &seekMax, qint32 clickFrame,
                                 int durationMs);

    // Skin events forwarded by the widget.
    void skinMouseDown(const QString &objectName);
    void skinMouseUp();
    void skinSliderScroll(int value);

    // The tempo votes in the order they came: tempo, count.
    const QList<std::pair<qint32, qint32>> &votes() const { return m_votes; }
    void AddTempoVote(qint32 bpm);
    void FinishTempoVotes();

    // Frame number as the displays show it: "MM:SS:hh".
    static QString frameTime(qint32 frame);
    // How often a failed computation reopens the file for one track.
    static constexpr int kMaxReopen = 3;
    // True while a waveform computation runs for the current track.
    bool computing() const { return m_computing; }
    bool holdPosition() const { return m_holdPosition; }
    // Timer1: repeats a held step button.
    const QTimer &Timer1() const { return m_stepTimer; }
    int reopenCount() const { return m_reopens; }

signals:
    void MarkerChanged(tvl::CuesmithInterface *ifData, const QString &sName);
    void BPMDetected(const QString &sBPM);
    void BPMFilePos(qint32 lFilePos);
    // A computed or cached picture is shown (for waiting tests and benchmarks).
    void imageShown();

private:
    void onStatus(int code, const QString &text, int value);
    void onPosition(int frame, int milliseconds, int percent);
    void onWaveform(int code, int value);
    void onTempo(int code, const QString &text, int value);
    void onBus(TVLMessage &message);
    void fileOpened();
    // The track cannot be opened: the views say why.
    void trackUnreadable();
    // Shows text across both views (and on standard error); empty clears it.
    void showProblem(const QString &text);
    void showImage();
    void showPlayPosition(qint32 frame);
    void jump(qint32 p);
    void markerCommand(bool start, int how);
    void finishMarker(bool start);
    void resolveStopFrame();
    void ApplyLoopRegion();
    void PlayMarkedRange();
    void announcePlayback();
    void switchImageKind();
    void setLoop(bool on);
    void stepTick();
    void openCurrent();
    void BPMFromMessage(const TVLMessage &m);
    void blankViews();

    mod_SampleMixer &m_settings;
    TVLMessageBus &m_bus;
    PanelSkin &m_skin;
    QString m_name;
    gxmplay::GXMPlay3 m_player;
    ViewSampleModel m_detail;
    ViewSampleModel m_overview;
    cls_LoadImage m_cache;
    CuesmithInterface m_ownRecord;
    CuesmithInterface *m_handover = nullptr;
    QString m_currentFile;
    QString m_monitorCard;
    bool m_selectingDevice = false;
    int m_bitRate = 0;
    bool m_holdPosition = true;
    bool m_normalImage = false;
    qint32 m_volume = 7500;
    int m_stepDirection = 0;
    double m_stepSize = 5;
    QTimer m_stepTimer;
    QList<std::pair<qint32, qint32>> m_votes;
    TVLMessage m_panelMessage;
    quint64 m_generation = 0;        // one per file taken over
    quint64 m_computeGeneration = 0; // the generation a running computation belongs to
    bool m_computing = false;
    int m_pendingOpens = 0;
    bool m_openTaken = false; // takeOpenedFile did what the last open's report does
    int m_reopens = 0;
};

} // namespace tvl
