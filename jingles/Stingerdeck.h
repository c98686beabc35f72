#pragma once
// The jingle player's main logic, without widgets: start-up and settings,
// the published message handle, the watchdog that ends the program when the
// jingle mixer is gone, the dispatch of the mixer's messages, the slot start
// and stop reports back to the mixer, and the status bar text. The window
// (frmStingerdeck) shows what this raises and forwards its panels' events.
#include "jingles/JingleSlots.h"
#include "platform/gxmessage/GXMessage.h"

#include <QObject>
#include <QTimer>

namespace tvl {

class ProgramContext;

class Stingerdeck : public QObject {
    Q_OBJECT
public:
    // Messages between the mixer and the player.
    static constexpr qint32 MsgJingleStart = 1062; // to the player: lValue2 = slot; back: 0, slot
    static constexpr qint32 MsgJingleStopAll = 1063;
    static constexpr qint32 MsgJingleReload = 1064;  // lValue1 = slot, lValue2 = entry (below 1: all)
    static constexpr qint32 MsgJingleStopped = 1065; // to the mixer: 0, slot
    static constexpr qint32 MsgJingleTalkover = 1066;
    static constexpr qint32 MsgJingleShow = 1070;
    static constexpr qint32 MsgJingleSetAction = 1072;  // lValue1 = slot, lValue2 = action
    static constexpr qint32 MsgJingleStartEntry = 1073; // lValue2 = entry for the extra slot
    static constexpr qint32 MsgPlaylistChanged = 1077;  // lValue2 = playlist number

    explicit Stingerdeck(ProgramContext &context, QObject *parent = nullptr);
    ~Stingerdeck() override;

    JingleSlots &jingleSlots() { return m_slots; }
    gxmessage::GXMessage &GXMessage1() { return m_message; }
    // Ticks every 5000 ms from the start (Timer1); tests may shorten it.
    QTimer &watchdog() { return Timer1; }

    qint32 lMixerHandle = 0; // the mixer's message control: target and watchdog subject
    // Whether Form_Load could write the handle where the mixer looks for it.
    bool bHandlePublished = false;

    // The skin file: the data folder's "Skin" folder and the SkinFileName setting.
    QString skinFilePath() const;

    // Start-up: settings, the published handle, the mixer as target, the
    // slots built and filled from the jingle list; the watchdog starts.
    void Form_Load();

    // A message from the mixer or the station.
    void MessageReceived(qint32 lMsg, qint32 lValue1, qint32 lValue2);
    // A status event of slot i's player.
    void StatusEvent(int slot, int code, const QString &text, int value);
    // The mouse entered panel i.
    void InnerPlayer(int slot);
    // The watchdog tick.
    void Timer1_Timer();

signals:
    // The mixer asked for the window.
    void showRequested();
    // Text and tool tip of the status bar.
    void statusText(const QString &text);
    // The mixer is gone: the program ends.
    void mixerGone();

private:
    // Loads an entry into a slot; the extra slot plays it at once.
    void loadSlot(int slot, qint32 plid);

    ProgramContext &m_context;
    gxmessage::GXMessage m_message;
    JingleSlots m_slots;
    QTimer Timer1; // watchdog
    int m_lastShownSlot = -1;
    // Opens of the extra slot whose start loadSlot made already: their
    // reports (106) start nothing.
    int m_opensStarted = 0;
};

} // namespace tvl
