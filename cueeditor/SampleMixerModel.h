#pragma once
// The editor window without its widgets: it takes each track the station
// player hands over, answers the player's messages, turns released keys
// into the monitor panel's commands, answers the cue-point list's requests
// and sends the results to the player and into the station database.
#include "cueeditor/CuePointsModel.h"
#include "cueeditor/CuesmithInterface.h"
#include "cueeditor/mod_SampleMixer.h"
#include "foundation/TVLMessage.h"

#include <QList>
#include <QObject>
#include <QTimer>

namespace tvl {

namespace gxmessage {
class GXMessage;
}
class SamplePanelModel;
class TVLMessageBus;

// Messages between the station player and the cue editor.
enum CuesmithMessage : qint32 {
    MsgSetSoundCard = 1036,
    MsgStopMonitor = 1078,
    MsgCueStartFrame = 1224,
    MsgCueStopFrame = 1225,
    MsgTrackDataChanged = 1226,
    MsgCueNormalize = 1228,
    MsgCueLoadTrack = 1229,
    MsgCueClose = 1230,
    MsgCueReady = 1231,
};

// What the logic asks of the window itself.
class EditorWindowPort {
public:
    virtual ~EditorWindowPort() = default;
    virtual qint32 windowHandle() const = 0; // the main window's handle, sent with MsgCueReady
    virtual void setCaption(const QString &caption) = 0;
    virtual void setTopmost(bool on) = 0;
    virtual void setSendAllBox(bool visible, bool checked) = 0;
    virtual void setCuePaneOpen(bool open) = 0;
    virtual void closeWindow() = 0; // unloads the window; the program ends with it
};

class SampleMixerModel : public QObject {
    Q_OBJECT
public:
    SampleMixerModel(mod_SampleMixer &settings, TVLMessageBus &bus, SamplePanelModel &panel,
                     CuePointsModel &cues, gxmessage::GXMessage &message, EditorWindowPort &window,
                     QObject *parent = nullptr);

    CuesmithInterface oHandoverData;
    CuesmithInterface *oHandoverCurrent = &oHandoverData;
    CuesmithInterface oHandoverSent;
    CuePointPtr oCurrentCue;
    KeyMap dicKeys;
    MenuMarks marks;
    bool bCuePaneOpen = false;
    bool checkSendAll = false;
    qint32 lSendAllSaved = 0;
    // Whether Load could write the handle where the player looks for it.
    bool bHandlePublished = false;

    // The window's load: menu marks, handle, key map, sound card, toolbar,
    // and the first hand-over half a second later.
    void Load();
    // Reads global.cuesmith and shows the track (the load timer's tick).
    void HandOverLoad();
    void onMessageReceived(qint32 message, qint32 value1, qint32 value2);
    // A released key as a virtual-key code.
    void keyReleased(int virtualKey);
    void cmdOK();      // "Übernehmen"
    void cmdDefault(); // "Als Defaulteinstellung speichern"
    void cmdAbbruch();
    void setSendAll(bool checked);
    void toggleZorder();
    void toggleStopMonitor();
    void togglePosZeiger();
    void ToggleCuePane();
    // The window unloads: position, settings, menu marks.
    void Unload(qint32 topTwips, qint32 leftTwips);
    QString caption() const;

    void SendChangedFrames();
    void SaveNormalizeAndBpm();
    void SaveTrackDefaults();
    void StopExternalMonitors();
    // True while a hand-over sequence runs (later messages wait for it).
    bool busy() const { return m_busy; }
    // True once the window was told to unload.
    bool closed() const { return m_closed; }

private:
    void onBus(TVLMessage &message);
    void onCueRequest(const QString &sMessage, CuePointPtr &cue);
    void handleMessage(qint32 message);
    void takeOpenedFile();
    void loadTrack();
    void UpdateCaption();
    bool sendToPlayer(qint32 message, qint32 value1, qint32 value2);
    void writeTrack(bool withFrames);
    // Unloads the window; from here on no message and no hand-over is taken.
    void close();

    mod_SampleMixer &m_settings;
    TVLMessageBus &m_bus;
    SamplePanelModel &m_panel;
    CuePointsModel &m_cues;
    gxmessage::GXMessage &m_message;
    EditorWindowPort &m_window;
    QTimer m_loadTimer;
    TVLMessage m_busMessage;
    bool m_busy = false;
    bool m_closed = false;
    QList<qint32> m_waiting;
};

} // namespace tvl
