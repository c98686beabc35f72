/*
 * Runs the cue editor's logic between the station player, the monitor panel and the cue-point
 * list. Load prepares the window and starts a half-second single-shot timer whose tick,
 * HandOverLoad, reads the handed-over track, builds its cue points and positions the panel. Player
 * messages arrive through onMessageReceived, which handles one at a time and queues any that come
 * meanwhile; the track-load message saves the current track before taking the next.
 * oHandoverCurrent points at the record being edited, oHandoverData or the panel's record after a
 * marker change, and its frames go to the player and the station database. Once close runs,
 * m_closed stops every later hand-over and message.
 */
#include "cueeditor/SampleMixerModel.h"

#include "cueeditor/SamplePanelModel.h"
#include "foundation/IsMsgWindow.h"
#include "foundation/TVLMessageBus.h"
#include "foundation/VersionText.h"
#include "library/QueueTrackChange.h"
#include "platform/gxmessage/GXMessage.h"
#include "platform/jet/Jet.h"
#include "platform/vbrt/Conversion.h"

#include <QDateTime>

namespace tvl {

SampleMixerModel::SampleMixerModel(mod_SampleMixer &settings, TVLMessageBus &bus, SamplePanelModel &panel,
                                   CuePointsModel &cues, gxmessage::GXMessage &message,
                                   EditorWindowPort &window, QObject *parent)
    : QObject(parent), m_settings(settings), m_bus(bus), m_panel(panel), m_cues(cues), m_message(message),
      m_window(window)
{
    m_busMessage.MessageSender = QStringLiteral("frmSampleMixer");
    m_loadTimer.setSingleShot(true);
    m_loadTimer.setInterval(500);
    // The first hand-over waits for this timer, so it runs only after Load has returned, 500 ms
    // after the start.
    connect(&m_loadTimer, &QTimer::timeout, this, &SampleMixerModel::HandOverLoad);
    // A direct connection runs onBus at the moment the bus emits Message, in the emitting thread.
    connect(&m_bus, &TVLMessageBus::Message, this, &SampleMixerModel::onBus, Qt::DirectConnection);
    connect(&m_panel, &SamplePanelModel::MarkerChanged, this,
            [this](CuesmithInterface *record, const QString &) { oHandoverCurrent = record; });
    connect(&m_cues, &CuePointsModel::CuePointMessage, this, &SampleMixerModel::onCueRequest);
    connect(&m_message, &gxmessage::GXMessage::MessageReceived, this, &SampleMixerModel::onMessageReceived);
    // Choosing the sound card again and stopping the monitor change nothing
    // stored: one right behind an equal one is done once.
    m_message.setMergeableMessages({MsgSetSoundCard, MsgStopMonitor});
}

QString SampleMixerModel::caption() const
{
    return QStringLiteral("Cuesmith ") + GetVersionText();
}

void SampleMixerModel::Load()
{
    bCuePaneOpen = false;
    m_window.setCuePaneOpen(false);
    checkSendAll = m_settings.lSendConti != 0;
    m_window.setSendAllBox(true, checkSendAll);
    m_window.setCaption(caption());
    marks = m_settings.LoadMenuMarks();
    m_panel.bScrollPosition = marks.mnuCuesmithPosZeiger;
    bHandlePublished = m_settings.PublishHandle(m_message.MessageHandle());
    dicKeys = m_settings.LoadKeyMap();
    if (marks.mnuZorder)
        m_window.setTopmost(true);
    m_panel.SetSoundCard();
    m_busMessage.ClearValue();
    m_busMessage.MessageName = QStringLiteral("create.toolbar");
    m_bus.SendBusMessage(m_busMessage);
    m_loadTimer.start();
}

void SampleMixerModel::loadTrack()
{
    QString why;
    if (!oHandoverData.CuesmithLoad(m_settings.dataPath(), &why))
        qWarning("Cuesmith: %s", qUtf8Printable(why));
}

void SampleMixerModel::HandOverLoad()
{
    m_loadTimer.stop();
    if (m_closed)
        return; // the editor is closing: no track is taken any more
    // Every hand-over starts again from the handed-over data, dropping a record a marker change
    // chose.
    oHandoverCurrent = &oHandoverData;
    loadTrack();
    CuePointAll &all = m_cues.cCuePoinsAll;
    all.FID = oHandoverData.sFID;
    all.PLID = oHandoverData.lPlID;
    all.sDBName = m_settings.sLibraryDB;
    oCurrentCue = std::make_shared<CuePoint>();
    // A play-list id of zero or less gives a placeholder cue point named "Undef" that is not added
    // to the list; otherwise the handed-over frames become the "Aktuell" cue point.
    if (oHandoverData.lPlID <= 0) {
        oCurrentCue->Name = QStringLiteral("Undef");
    } else {
        oCurrentCue->CuePointTyp = CuePointAll::TypCurrent;
        oCurrentCue->FrameStart = oHandoverData.lStartFrame;
        oCurrentCue->FrameStop = oHandoverData.lStopFrame;
        oCurrentCue->CuePointTypName = CuePointAll::GetTypeName(CuePointAll::TypCurrent);
        oCurrentCue->Name = QStringLiteral("Aktuell");
        all.Add(oCurrentCue);
    }
    all.cCurrentCuepoint = oCurrentCue;
    qint16 mode = 0;
    // Loading may replace cCurrentCuepoint; if it leaves it empty, the cue point built here is
    // used below.
    all.CuePointsLoad(mode);
    m_cues.CuePointsView();
    try {
        // A BPM text that cannot be converted leaves the BPM at zero, which SaveNormalizeAndBpm
        // and writeTrack treat as unknown.
        oHandoverData.lBPM = vbrt::CLng(vbrt::Val(all.BPM));
    } catch (...) {
        oHandoverData.lBPM = 0;
    }
    // Replies go to the message control the hand-over names, so each new track may redirect them.
    m_message.SetTarget(oHandoverData.lGxMessageHandle);
    m_panel.SetCuesmithInterface(oHandoverData);
    const CuePointPtr current = all.cCurrentCuepoint ? all.cCurrentCuepoint : oCurrentCue;
    if (current->Name == QLatin1String("Undef")) // no cue point of its own: the track as handed over
        m_panel.SetNewPos(oHandoverData.lStartFrame, oHandoverData.lStopFrame, current->Volume, 0);
    else
        m_panel.SetNewPos(current->FrameStart, current->FrameStop, current->Volume, current->CuePointTyp);
    UpdateCaption();
}

void SampleMixerModel::UpdateCaption()
{
    m_window.setCaption(caption() + QStringLiteral(" [ ") + oHandoverData.sInterpret + QStringLiteral(" / ") +
                        oHandoverData.sTitel + QStringLiteral(" ]"));
}

bool SampleMixerModel::sendToPlayer(qint32 message, qint32 value1, qint32 value2)
{
    // Only a live message control of the player is sent to.
    if (!IsMsgWindow(m_message.Target()))
        return false;
    return m_message.Send(message, value1, value2) != gxmessage::SendResult::Dropped;
}

void SampleMixerModel::onMessageReceived(qint32 message, qint32, qint32)
{
    if (m_closed)
        return; // after the close nothing more is taken, however much still waits
    // A message that arrives while one is handled, for instance from an event loop the handling
    // runs, is queued and handled afterwards in arrival order by the loop below, never nested.
    if (m_busy) {
        m_waiting.append(message); // handled once the running sequence is through
        return;
    }
    m_busy = true;
    handleMessage(message);
    takeOpenedFile();
    // The queue is drained before m_busy drops, and a close during the drain stops it.
    while (!m_waiting.isEmpty() && !m_closed) {
        handleMessage(m_waiting.takeFirst());
        takeOpenedFile();
    }
    m_busy = false;
}

void SampleMixerModel::takeOpenedFile()
{
    // A track a message opened is taken in within that message's turn, as
    // when the next message comes after the open's report: what a burst
    // leaves is what the same messages one at a time leave.
    if (!m_closed)
        m_panel.takeOpenedFile();
}

void SampleMixerModel::handleMessage(qint32 message)
{
    switch (message) {
    case MsgSetSoundCard:
        m_panel.SetSoundCard();
        break;
    case MsgStopMonitor:
        m_panel.StopPlay();
        break;
    case MsgCueLoadTrack:
        // The outgoing track's BPM, level and cue points are saved before loadTrack overwrites the
        // hand-over data.
        SaveNormalizeAndBpm();
        m_cues.cCuePoinsAll.CuePointsSave();
        loadTrack();
        // The target is switched to the new track's player before MsgCueReady, so the ready
        // message carrying the window handle reaches that player.
        m_message.SetTarget(oHandoverData.lGxMessageHandle);
        sendToPlayer(MsgCueReady, 0, m_window.windowHandle());
        m_cues.cCuePoinsAll.CuePointsClear();
        m_cues.ClearCueponts();
        // HandOverLoad sets the target again and rebuilds the cue points the two lines above
        // cleared.
        HandOverLoad();
        UpdateCaption();
        break;
    case MsgCueClose:
        close();
        break;
    default:
        break;
    }
}

void SampleMixerModel::onBus(TVLMessage &message)
{
    const QString name = message.MessageName.toLower();
    if (name == QLatin1String("stoppe.alle.externen.monitore"))
        StopExternalMonitors();
    else if (name == QLatin1String("button.send.2.player"))
        SendChangedFrames();
}

void SampleMixerModel::StopExternalMonitors()
{
    const qint32 own = m_message.MessageHandle();
    // Each line is read as "key=handle" or as a bare handle; the own handle and handles of no live
    // message window are skipped.
    for (const QString &line : m_settings.MessageSection()) {
        const int eq = line.indexOf(u'=');
        const qint32 handle = vbrt::SettingLong(vbrt::Val(eq < 0 ? line : line.mid(eq + 1)), 0);
        if (handle != own && IsMsgWindow(handle)) {
            m_message.SetTarget(handle);
            m_message.Send(MsgStopMonitor, 0, 0);
        }
    }
    // Sending changed the target, so it is pointed back at the current player.
    m_message.SetTarget(oHandoverData.lGxMessageHandle);
}

void SampleMixerModel::SendChangedFrames()
{
    // oHandoverSent holds the frames last sent, and only a changed start or stop is sent. Example:
    // with 1000 sent and the start still 1000, nothing goes out.
    if (oHandoverSent.lStartFrame != oHandoverCurrent->lStartFrame) {
        oHandoverSent.lStartFrame = oHandoverCurrent->lStartFrame;
        sendToPlayer(MsgCueStartFrame, 0, oHandoverSent.lStartFrame);
    }
    if (oHandoverSent.lStopFrame != oHandoverCurrent->lStopFrame) {
        oHandoverSent.lStopFrame = oHandoverCurrent->lStopFrame;
        sendToPlayer(MsgCueStopFrame, 0, oHandoverSent.lStopFrame);
    }
}

void SampleMixerModel::writeTrack(bool withFrames)
{
    const CuesmithInterface &r = *oHandoverCurrent;
    // While the level is unknown the stored one stays.
    const bool level = m_panel.Normalize > 0;
    // sets and values grow in step so each "?" meets its value, and the fid is appended last for
    // the where clause. Example: no frames, level 0 and BPM 120 give "update db_all set BPM = ?
    // where fid = ?" with "120" and the fid.
    QStringList sets;
    QVariantList values;
    if (withFrames) {
        sets << QStringLiteral("FrameStart = ?") << QStringLiteral("FrameStop = ?");
        values << r.lStartFrame << r.lStopFrame;
    }
    if (level) {
        sets << QStringLiteral("Normalize = ?");
        values << m_panel.Normalize;
    }
    sets << QStringLiteral("BPM = ?");
    // A BPM of zero or less is stored as an empty text.
    values << (r.lBPM > 0 ? QString::number(r.lBPM) : QString());
    values << r.sFID;
    try {
        jet::Database db(m_settings.sLibraryDB);
        // The change and the track's queue row for the tag writer go
        // together; a change that fails is logged and the track still queued.
        try {
            QueueTrackChange(db, r.sFID.trimmed(), [&] {
                try {
                    db.Execute(QStringLiteral("update db_all set ") + sets.join(QStringLiteral(", ")) +
                                   QStringLiteral(" where fid = ?"),
                               values);
                } catch (const jet::Error &e) {
                    qWarning("Cuesmith: Der Titel %s wurde nicht gespeichert: %s", qUtf8Printable(r.sFID),
                             e.what());
                }
                // The lambda reports success even after a failed update, so the track is queued
                // for the tag writer either way.
                return true;
            });
        } catch (const jet::Error &e) {
            qWarning("Cuesmith: Der Titel %s wurde weder gespeichert noch für seine Tags vorgemerkt: %s",
                     qUtf8Printable(r.sFID), e.what());
        }
    } catch (const jet::Error &e) {
        qWarning("Cuesmith: Die Stationsdatenbank kann nicht geöffnet werden: %s", e.what());
    }
    // The player is told of changed data whether or not the writes succeeded.
    sendToPlayer(MsgTrackDataChanged, 0, 0);
}

void SampleMixerModel::SaveNormalizeAndBpm()
{
    // Without a known BPM nothing is written, not even the level.
    if (oHandoverCurrent->lBPM <= 0)
        return;
    writeTrack(false);
}

void SampleMixerModel::SaveTrackDefaults()
{
    writeTrack(true);
    // The default cue point is the track's own start and stop, and saving
    // the cue points writes it into the library: it holds what was just
    // stored, so no later save puts the markers it was loaded with back.
    if (const CuePointPtr stored = m_cues.cCuePoinsAll.DefaultCuePoint()) {
        stored->FrameStart = oHandoverCurrent->lStartFrame;
        stored->FrameStop = oHandoverCurrent->lStopFrame;
        stored->Change = true;
        m_cues.UpdataCuepointTime(stored);
    }
}

void SampleMixerModel::keyReleased(int virtualKey)
{
    // Virtual-key code 13 is Enter: it sends the changed frames instead of a panel command.
    if (virtualKey == 13) {
        SendChangedFrames();
        return;
    }
    // The first key-map entry with this code wins; a code with no entry does nothing.
    for (const auto &[name, code] : dicKeys)
        if (code == virtualKey) {
            m_panel.SPCommand(name);
            return;
        }
}

void SampleMixerModel::cmdOK()
{
    // A play-list id of -1 also stores the frames as the track's defaults before the cue points
    // are saved.
    if (oHandoverCurrent->lPlID == -1)
        SaveTrackDefaults();
    m_cues.cCuePoinsAll.CuePointsSave();
    sendToPlayer(MsgCueStartFrame, 0, oHandoverCurrent->lStartFrame);
    sendToPlayer(MsgCueStopFrame, 0, oHandoverCurrent->lStopFrame);
    if (m_panel.Normalize > 0)
        sendToPlayer(MsgCueNormalize, 0, m_panel.Normalize);
    close();
}

void SampleMixerModel::cmdDefault()
{
    SaveTrackDefaults();
}

void SampleMixerModel::cmdAbbruch()
{
    close();
}

void SampleMixerModel::close()
{
    // The flag is set first so that HandOverLoad and onMessageReceived, including the loop
    // draining the queue, take nothing more.
    m_closed = true;
    m_loadTimer.stop();
    m_waiting.clear();
    m_window.closeWindow();
}

void SampleMixerModel::setSendAll(bool checked)
{
    checkSendAll = checked;
    m_settings.lSendConti = checked ? 1 : 0;
    m_settings.SaveSendConti();
}

void SampleMixerModel::toggleZorder()
{
    marks.mnuZorder = !marks.mnuZorder;
    m_window.setTopmost(marks.mnuZorder);
}

void SampleMixerModel::toggleStopMonitor()
{
    marks.mnuStopMonitor = !marks.mnuStopMonitor;
}

void SampleMixerModel::togglePosZeiger()
{
    marks.mnuCuesmithPosZeiger = !marks.mnuCuesmithPosZeiger;
    m_panel.bScrollPosition = marks.mnuCuesmithPosZeiger;
}

void SampleMixerModel::ToggleCuePane()
{
    // Opening the pane remembers the send-all state and forces it off; closing restores the
    // remembered state, and setSendAll writes it to the settings each time.
    if (bCuePaneOpen) {
        bCuePaneOpen = false;
        m_window.setCuePaneOpen(false);
        m_window.setSendAllBox(true, lSendAllSaved != 0);
        setSendAll(lSendAllSaved != 0);
    } else {
        m_window.setCuePaneOpen(true);
        lSendAllSaved = checkSendAll ? 1 : 0;
        m_window.setSendAllBox(false, false);
        setSendAll(false);
        bCuePaneOpen = true;
    }
}

void SampleMixerModel::Unload(qint32 topTwips, qint32 leftTwips)
{
    m_settings.lPosTop = topTwips;
    m_settings.lPosLeft = leftTwips;
    m_settings.SaveEditorSettings();
    // oHandoverCurrent may point at the panel's record, so both records lose their file name.
    oHandoverCurrent->sFileName.clear();
    oHandoverData.sFileName.clear();
    m_settings.SaveMenuMarks(marks);
}

void SampleMixerModel::onCueRequest(const QString &sMessage, CuePointPtr &cue)
{
    const QString request = sMessage.toLower();
    CuePointAll &all = m_cues.cCuePoinsAll;
    if (request == QLatin1String("cuepoint_new")) {
        auto fresh = std::make_shared<CuePoint>();
        fresh->FrameStart = oHandoverData.lStartFrame;
        fresh->FrameStop = oHandoverData.lStopFrame;
        fresh->CuePointTyp = CuePointAll::TypPlayFromTo;
        fresh->CuePointTypName = CuePointAll::GetTypeName(CuePointAll::TypPlayFromTo);
        // The name uses the milliseconds since the epoch cut to a 32-bit value; the loop appends
        // '+' while FindObject's result carries the same name.
        fresh->Name = QStringLiteral("New-") + QString::number(qint32(QDateTime::currentMSecsSinceEpoch()));
        while (all.FindObject(fresh->Name)->Name == fresh->Name) // two within one millisecond
            fresh->Name += u'+';
        // The new cue point may be retyped and deleted, and becomes the current cue.
        fresh->KeyId = all.GetNextFreeKeyID();
        fresh->KanChangeTyp = true;
        fresh->KanDelete = true;
        all.Add(fresh);
        oCurrentCue = fresh;
        m_cues.AddCuepoint(fresh);
        cue = fresh;
    } else if (request == QLatin1String("cuepoint_delete")) {
        // Cue points not marked deletable ignore the request.
        if (cue->KanDelete) {
            cue->Delete = true;
            m_cues.DeletCuepoint(cue);
        }
    } else if (request == QLatin1String("cuepoint_aktivate")) {
        if (cue->KanEdit) {
            cue->FrameStart = oHandoverData.lStartFrame;
            // A play-from cue point keeps its stop frame; other types take both handed-over
            // frames.
            if (cue->CuePointTyp != CuePointAll::TypPlayFrom)
                cue->FrameStop = oHandoverData.lStopFrame;
            cue->Change = true;
            m_cues.UpdataCuepointTime(cue);
        }
    } else if (request == QLatin1String("cuepoint_setnewposition")) {
        m_panel.SetNewPos(cue->FrameStart, cue->FrameStop, cue->Volume, cue->CuePointTyp);
        // The panel always moves, but the player gets the frames only when the start lies before
        // the stop.
        if (cue->FrameStart < cue->FrameStop) {
            sendToPlayer(MsgCueStartFrame, 0, cue->FrameStart);
            sendToPlayer(MsgCueStopFrame, 0, cue->FrameStop);
        }
    }
}

} // namespace tvl
