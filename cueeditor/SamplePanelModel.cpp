/*
 * Drives the sample panel. A file that is handed over is opened in the player. Its waveform image
 * is loaded from the cache by its FID, or computed by the player and then cached, and both views
 * receive it. Player events arrive through onStatus, onWaveform, onPosition and onTempo, and the
 * open counter and generation number decide which of them still count. Marker moves go through the
 * detail view, are written back into the hand-over record by finishMarker and announced by
 * MarkerChanged, while skin commands arrive by name in SPCommand.
 */
#include "cueeditor/SamplePanelModel.h"

#include "cueeditor/PanelSkin.h"
#include "cueeditor/TrackFrames.h"
#include "cueeditor/mod_SampleMixer.h"
#include "foundation/TVLMessageBus.h"
#include "platform/gxmplay/AudioFileProblem.h"
#include "platform/shell/FileNames.h"
#include "platform/vbrt/Conversion.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace tvl {

namespace {

// Message name sent on the bus by announcePlayback, under the panel's name as sender.
const QString kStopOthers = QStringLiteral("Stoppe.Alle.Externen.Monitore");
// Skin text fields filled with frameTime: the play position, the position set by jump, and the
// start and stop markers.
const QString kDisplayPosition = QStringLiteral("Display.Position");
const QString kDisplayZeiger = QStringLiteral("Display.Positions.Zeiger");
const QString kDisplayStart = QStringLiteral("Display.Positions.Start");
const QString kDisplayStop = QStringLiteral("Display.Positions.Stop");

// Rounds halves to even, so 2.5 gives 2 and 3.5 gives 4; used for step sizes, tempo values and
// percentages.
int nearest(double v)
{
    return int(vbrt::roundHalfEven(v));
}

// Reads a bus message value as a 16-bit number; when the conversion throws any exception, the
// result is 0 and BPM receives 0 for that argument.
qint16 asShort(const vbrt::Variant &v)
{
    try {
        return vbrt::CInt(v.toDouble());
    } catch (...) {
        return 0;
    }
}

} // namespace

// The cache is opened on the settings' data path and pointed at the image and library databases.
// Until SetCuesmithInterface hands over a record, m_handover points at the panel's own record, so
// marker and tempo writes always have a target. The bus connection is direct, so onBus runs in the
// emitting thread at the moment the signal is emitted.
SamplePanelModel::SamplePanelModel(mod_SampleMixer &settings, TVLMessageBus &bus, PanelSkin &skin,
                                   const QString &sName, QObject *parent)
    : QObject(parent), m_settings(settings), m_bus(bus), m_skin(skin), m_name(sName),
      m_cache(settings.dataPath())
{
    m_cache.SetDBName(settings.sImageDB);
    m_cache.TavolierMDB = settings.sLibraryDB;
    m_handover = &m_ownRecord;
    m_panelMessage.MessageSender = m_name;
    // A held step button repeats every 50 ms; see stepTick.
    m_stepTimer.setInterval(50);
    connect(&m_stepTimer, &QTimer::timeout, this, &SamplePanelModel::stepTick);
    connect(&m_player, &gxmplay::GXMPlay3::StatusEvent, this, &SamplePanelModel::onStatus);
    connect(&m_player, &gxmplay::GXMPlay3::PositionEvent, this, &SamplePanelModel::onPosition);
    connect(&m_player, &gxmplay::GXMPlay3::WaveformEvent, this, &SamplePanelModel::onWaveform);
    connect(&m_player, &gxmplay::GXMPlay3::TempoEvent, this, &SamplePanelModel::onTempo);
    // A click in the detail view moves playback there, while a click in the overview is passed to
    // the detail view rather than to jump.
    connect(&m_detail, &ViewSampleModel::PositionClick, this, &SamplePanelModel::jump);
    connect(&m_overview, &ViewSampleModel::PositionClick, this,
            [this](qint32 p) { m_detail.SetPositionClick(p); });
    // The detail view's NewPosition values become the overview's start and stop positions, and the
    // overview redraws the whole sample.
    connect(&m_detail, &ViewSampleModel::NewPosition, this, [this](qint32 start, qint32 stop) {
        m_overview.setSoundStartPos(start);
        m_overview.setSoundStopPos(stop);
        m_overview.ShowAllSample();
    });
    // A marker dragged with the mouse is written back like a button move; any name other than
    // "start" counts as the stop marker.
    connect(&m_detail, &ViewSampleModel::MarkerSetByMouse, this,
            [this](const QString &name) { finishMarker(name == QLatin1String("start")); });
    connect(&m_bus, &TVLMessageBus::Message, this, &SamplePanelModel::onBus, Qt::DirectConnection);
}

// Playback is stopped and the file unloaded before the members are destroyed.
SamplePanelModel::~SamplePanelModel()
{
    m_player.Stop();
    m_player.Unload();
}

QString SamplePanelModel::frameTime(qint32 frame)
{
    return TrackFrames::text(frame);
}

// Clears any notice and gives both views a 100-byte zero-filled image, replacing the previous
// track's waveform while the new one loads.
void SamplePanelModel::blankViews()
{
    showProblem(QString());
    const QByteArray blank(100, '\0');
    m_detail.SetCuesmithImage(blank);
    m_overview.SetCuesmithImage(blank);
    m_detail.ShowSample();
    m_overview.ShowAllSample();
}

// Only a different file name resets the panel; handing over the same file again just switches
// m_handover to the new record, keeping views, markers and any running computation.
void SamplePanelModel::SetCuesmithInterface(CuesmithInterface &ifData)
{
    m_handover = &ifData;
    if (ifData.sFileName == m_currentFile)
        return;
    m_currentFile = ifData.sFileName;
    // Raising the generation and clearing m_computing makes onWaveform drop every event of a
    // computation started for the previous file.
    ++m_generation;
    m_computing = false;
    m_reopens = 0;
    Normalize = 0; // the level of the file left behind is not this one's
    blankViews();
    // Position events are ignored until an image is shown, since showImage clears this flag, so
    // the views stay at 0 while the file opens.
    m_holdPosition = true;
    m_detail.SetPosition(QStringLiteral("0"));
    m_overview.SetPosition(QStringLiteral("0"), false);
    m_detail.SetClickPosFrame(0);
    m_overview.SetClickPosFrame(0);
    m_detail.SetPositionClick(0);
    m_overview.SetPositionClick(0);
    // The markers as handed over: the panel sets no bound of its own, so
    // they may lie before the track or beyond its last frame.
    m_skin.setSkinText(kDisplayStart, frameTime(ifData.lStartFrame));
    m_skin.setSkinText(kDisplayStop, frameTime(ifData.lStopFrame));
    for (ViewSampleModel *v : {&m_detail, &m_overview}) {
        v->setSoundStartPos(ifData.lStartFrame);
        v->setSoundStopPos(ifData.lStopFrame);
    }
    openCurrent();
}

// Each successful open raises m_pendingOpens, and onStatus counts the reports down and acts only
// on the last one. A failed open leaves the counter unchanged and shows the reason in both views.
void SamplePanelModel::openCurrent()
{
    if (m_player.OpenFile(m_currentFile)) {
        ++m_pendingOpens;
        m_openTaken = false;
    } else {
        trackUnreadable();
    }
    m_player.OpenSetting(0);
}

void SamplePanelModel::trackUnreadable()
{
    // The markers still work, and "Übernehmen" still sends them: the view
    // says why it stays empty.
    showProblem(QStringLiteral("Die Titeldatei %1 kann nicht gezeigt werden: %2")
                    .arg(shell::escapedText(m_currentFile), gxmplay::whyNoAudio(m_currentFile)));
}

// An empty text clears both notices without writing a warning.
void SamplePanelModel::showProblem(const QString &text)
{
    if (!text.isEmpty())
        qWarning("Cuesmith: %s", qUtf8Printable(text));
    m_overview.setNotice(text);
    m_detail.setNotice(text);
}

// Unlike SetCuesmithInterface this reopens unconditionally, even the same file, and does not touch
// the markers, Normalize, the click positions or OpenSetting.
void SamplePanelModel::SetFilename(const QString &sFile)
{
    m_currentFile = sFile;
    ++m_generation;
    m_computing = false;
    m_reopens = 0;
    blankViews();
    m_holdPosition = true;
    m_detail.SetPosition(QStringLiteral("0"));
    m_overview.SetPosition(QStringLiteral("0"), false);
    if (m_player.OpenFile(m_currentFile)) {
        ++m_pendingOpens;
        m_openTaken = false;
    } else {
        trackUnreadable();
    }
}

void SamplePanelModel::StopPlay()
{
    m_player.Halt();
}

void SamplePanelModel::SetSliderPosition(const QString &sName, qint32 lValue)
{
    m_skin.setSliderPosition(sName, lValue);
}

// Writes into whichever record m_handover points at: the caller's after SetCuesmithInterface,
// otherwise the panel's own.
void SamplePanelModel::SetCurrentBPM(qint32 lNewBPM)
{
    m_handover->lBPM = lNewBPM;
}

// EnumDevices reports devices through StatusDevice events; m_selectingDevice limits selection to
// reports arriving during this call, so reports after EnumDevices returns select nothing.
void SamplePanelModel::SetSoundCard()
{
    m_monitorCard = m_settings.MonitorCardName();
    m_selectingDevice = true;
    m_player.EnumDevices();
    m_selectingDevice = false;
}

void SamplePanelModel::onStatus(int code, const QString &text, int value)
{
    if (code == gxmplay::GXMPlay3::StatusOpened) {
        // Example: two opens in quick succession leave m_pendingOpens at 2; the first report
        // lowers it to 1 and returns, the second lowers it to 0 and takes the file in. A report
        // with the counter already at 0 is taken in as well.
        if (m_pendingOpens > 0 && --m_pendingOpens > 0)
            return; // a later open follows; its report is the one that counts
        // If takeOpenedFile already took the file in, this report only clears the flag, so
        // fileOpened runs once per open.
        if (std::exchange(m_openTaken, false))
            return; // taken in already
        fileOpened();
    } else if (code == gxmplay::GXMPlay3::StatusDevice) {
        // Selects a device only while SetSoundCard enumerates, and only on an exact match with a
        // configured, non-empty card name.
        if (m_selectingDevice && !m_monitorCard.isEmpty() && text == m_monitorCard)
            m_player.SelectDevice(value);
    }
}

// Does nothing when no open is outstanding or it already ran for this open; the counter is left
// for the report in onStatus to lower.
void SamplePanelModel::takeOpenedFile()
{
    if (m_pendingOpens == 0 || m_openTaken)
        return;
    m_openTaken = true;
    fileOpened();
}

void SamplePanelModel::resolveStopFrame()
{
    // A stop frame of 0 stands for the end of the track until its length is known.
    if (m_handover->lStopFrame != 0 || m_player.FrameCount() <= 0)
        return;
    // Example: a handed-over stop of 0 and a file of 9000 frames make the stop 9000 in the record,
    // both views and the display.
    m_handover->lStopFrame = m_player.FrameCount();
    m_detail.setSoundStopPos(m_handover->lStopFrame);
    m_overview.setSoundStopPos(m_handover->lStopFrame);
    m_skin.setSkinText(kDisplayStop, frameTime(m_handover->lStopFrame));
}

// The bit rate is read and a zero stop frame filled first. A cached image, found by the record's
// FID or else the one the player stores, is then shown at once with its stored levels. Otherwise a
// waveform computation is started and tied to the current generation.
void SamplePanelModel::fileOpened()
{
    m_bitRate = m_player.BitRate();
    resolveStopFrame();
    if (m_handover->sFID.isEmpty())
        m_handover->sFID = m_player.StoredFid();
    if (!m_handover->sFID.isEmpty() && m_cache.LoadImage(m_handover->sFID)) {
        Normalize = m_cache.cMSS.MaxLevel;
        m_detail.lCenterLevel = m_cache.cMSS.CenterLevel;
        showImage();
        // On the cached path a loop that is switched on is set up again for the new file.
        if (bFrameLoop) {
            m_player.LoopMode(1);
            m_player.LoopSetup(1, 1);
        }
        return;
    }
    m_computing = true;
    m_computeGeneration = m_generation;
    // Results arrive through onWaveform; the temporary picture folder lies under the data path.
    m_player.ComputeWaveform(m_currentFile, m_settings.dataPath() + QStringLiteral("/imagetmp"), 100);
}

// m_normalImage, set by switchImageKind, picks the normal or optimised picture. Clearing
// m_holdPosition lets position events move the views again.
void SamplePanelModel::showImage()
{
    const QByteArray image = m_normalImage ? m_cache.ImageNormal() : m_cache.ImageOptimiert();
    m_detail.SetCuesmithImage(image);
    m_overview.SetCuesmithImage(image);
    m_overview.ShowAllSample();
    m_detail.ShowSample();
    m_holdPosition = false;
    emit imageShown();
}

// Code 1 ends the computation: value 1 means success and WaveformFailed means failure. Code 2
// reports progress as an overview position. Codes 3 to 5 and 21 to 30 fill the cache's status
// record field by field, and code 4 also sets Normalize.
void SamplePanelModel::onWaveform(int code, int value)
{
    if (!m_computing || m_computeGeneration != m_generation)
        return; // a computation of a track left behind
    MP3SampleStatus &s = m_cache.cMSS;
    switch (code) {
    case 1:
        // Cleared first, so every later event of this computation, including the per-field codes,
        // is dropped.
        m_computing = false;
        if (value == 1) {
            if (m_handover->sFID.isEmpty())
                m_handover->sFID = m_player.StoredFid();
            if (m_handover->sFID.trimmed().isEmpty())
                m_cache.ReadComputedImages(); // shown, but nothing to store it under
            else
                m_cache.SaveImage(m_handover->sFID);
            if (m_bitRate == -99)
                s.PaddingCount = -99;
            showImage();
            // A picture file that cannot be read is the cause, not the track.
            if (!m_cache.PictureFailure().isEmpty())
                showProblem(
                    QStringLiteral("Die Wellenform kann nicht gelesen werden: %1; die Ansicht bleibt leer.")
                        .arg(m_cache.PictureFailure()));
        } else if (value == gxmplay::GXMPlay3::WaveformFailed) {
            // Example: with kMaxReopen 3, the first three failures reopen the file and the fourth,
            // with m_reopens at 4, shows a notice naming kMaxReopen + 1 = 4 attempts. A successful
            // reopen leads back through onStatus into fileOpened.
            if (++m_reopens <= kMaxReopen) {
                openCurrent();
            } else if (const QString refused = m_cache.PictureFilesRefused(); !refused.isEmpty()) {
                // The track was read; its pictures had nowhere to go.
                showProblem(QStringLiteral(
                                "Die Wellenform kann nicht gespeichert werden: %1; die Ansicht bleibt leer.")
                                .arg(refused));
            } else {
                showProblem(
                    QStringLiteral("Die Wellenform von %1 kann auch nach %2 Versuchen nicht berechnet "
                                   "werden; die Ansicht bleibt leer.")
                        .arg(shell::escapedText(m_currentFile))
                        .arg(kMaxReopen + 1));
            }
        }
        break;
    case 2:
        m_overview.Position(value * 2);
        break;
    case 3:
        s.Frames = value;
        break;
    case 4:
        s.MaxLevel = value;
        Normalize = value;
        break;
    case 5:
        s.CenterLevel = value;
        break;
    case 21:
        s.kl_1024 = value;
        break;
    case 22:
        s.gr_1024 = value;
        break;
    case 23:
        s.gr_2048 = value;
        break;
    case 24:
        s.gr_4096 = value;
        break;
    case 25:
        s.gr_8192 = value;
        break;
    case 26:
        s.gr_16384 = value;
        break;
    case 27:
        s.gr_20480 = value;
        break;
    case 28:
        s.gr_24567 = value;
        break;
    case 29:
        s.gr_28672 = value;
        break;
    case 30:
        s.gl_32768 = value;
        break;
    default:
        break;
    }
}

// Ignored while m_holdPosition is set, that is between a file change and its image being shown.
void SamplePanelModel::onPosition(int frame, int, int)
{
    if (!m_holdPosition)
        showPlayPosition(frame);
}

// The detail view follows only when bScrollPosition is set; the overview and the display always
// do.
void SamplePanelModel::showPlayPosition(qint32 frame)
{
    if (bScrollPosition)
        m_detail.Position(frame);
    m_overview.Position(frame);
    m_skin.setSkinText(kDisplayPosition, frameTime(frame));
}

// The detail view moves even while positions are held. The player is set in milliseconds from
// TrackFrames::toMs, which clamps an out-of-range frame rather than overflowing.
void SamplePanelModel::jump(qint32 p)
{
    m_detail.Position(p);
    if (!m_holdPosition)
        showPlayPosition(p);
    m_player.SetPosition(TrackFrames::toMs(p), 1);
    m_skin.setSkinText(kDisplayZeiger, frameTime(p));
}

// A how of 0 sets the marker in the detail view by name and copies it into the overview. A how of
// -1 or 1 moves it by one frame through TrackFrames::step, which stays within 32 bits. Either way
// finishMarker writes the result into the record.
void SamplePanelModel::markerCommand(bool start, int how)
{
    const QString name = start ? QStringLiteral("start") : QStringLiteral("stop");
    const qint32 pos = start ? m_detail.SoundStartPos() : m_detail.SoundStopPos();
    if (how == 0) {
        m_detail.SetPosition(name);
        if (start)
            m_overview.setSoundStartPos(m_detail.SoundStartPos());
        else
            m_overview.setSoundStopPos(m_detail.SoundStopPos());
        m_overview.ShowAllSample();
    } else {
        m_detail.SetNewPosition(name, TrackFrames::step(pos, how));
    }
    finishMarker(start);
}

// Sends MarkerChanged with the record pointer and the marker name, then applies the loop region
// again so looping playback follows the new marker.
void SamplePanelModel::finishMarker(bool start)
{
    // The detail view's marker is the record's, wherever the view put it.
    const qint32 pos = start ? m_detail.SoundStartPos() : m_detail.SoundStopPos();
    if (start) {
        m_handover->lStartFrame = pos;
        m_skin.setSkinText(kDisplayStart, frameTime(pos));
    } else {
        m_handover->lStopFrame = pos;
        m_skin.setSkinText(kDisplayStop, frameTime(pos));
    }
    emit MarkerChanged(m_handover, start ? QStringLiteral("start") : QStringLiteral("stop"));
    ApplyLoopRegion();
}

// Acts only while looping is on; the stop position is passed before the start position.
void SamplePanelModel::ApplyLoopRegion()
{
    if (bFrameLoop)
        m_player.SetLoopRegion(1, m_detail.SoundStopPos(), m_detail.SoundStartPos(), 999, 107);
}

// Turning the loop on sets the region before enabling loop mode; turning it off only switches loop
// mode off and leaves the region as it is.
void SamplePanelModel::setLoop(bool on)
{
    if (on) {
        bFrameLoop = true;
        ApplyLoopRegion();
        m_player.LoopSetup(1, 1);
        m_player.LoopMode(1);
    } else {
        bFrameLoop = false;
        m_player.LoopMode(0);
    }
}

// Sends kStopOthers under the panel's name; this panel's own onBus ignores it because the sender
// matches.
void SamplePanelModel::announcePlayback()
{
    m_panelMessage.MessageName = kStopOthers;
    m_bus.SendBusMessage(m_panelMessage);
}

// Plays from the detail view's start marker to its stop marker, then applies the stored volume.
void SamplePanelModel::PlayMarkedRange()
{
    const qint32 stop = m_detail.SoundStopPos();
    const qint32 start = m_detail.SoundStartPos();
    announcePlayback();
    m_player.PlayRange(start, stop);
    m_player.SetVolume(m_volume);
}

// A volume of 0 is taken as 7500, the starting volume. Cue point type 2 takes the stop from the
// player's frame count, and type 7 plays the range at once while any other type jumps to the
// start. Example: SetNewPos(100, 0, 0, 2) gives volume 7500, a stop at the file's frame count and
// a jump to frame 100.
void SamplePanelModel::SetNewPos(qint32 frameStart, qint32 frameStop, qint32 volume, qint32 cuePointTyp)
{
    m_skin.setSkinText(kDisplayStop, frameTime(frameStop));
    m_volume = volume == 0 ? 7500 : volume;
    m_player.SetVolume(m_volume);
    SetSliderPosition(QStringLiteral("Slider.Volume"), m_volume);
    m_detail.setSoundStartPos(frameStart);
    m_overview.setSoundStartPos(frameStart);
    const qint32 stop = cuePointTyp == 2 ? m_player.FrameCount() : frameStop;
    m_detail.setSoundStopPos(stop);
    m_overview.setSoundStopPos(stop);
    m_detail.ShowSample();
    m_overview.ShowAllSample();
    ApplyLoopRegion();
    if (cuePointTyp == 7)
        PlayMarkedRange();
    else
        jump(m_overview.SoundStartPos());
}

// A checked box shows the optimised picture and an unchecked one the normal picture; m_normalImage
// keeps the choice for the next showImage.
void SamplePanelModel::switchImageKind()
{
    const bool optimised = m_skin.isSkinChecked(QStringLiteral("CheckBox.Sample.Ansicht"));
    m_normalImage = !optimised;
    const QByteArray image = optimised ? m_cache.ImageOptimiert() : m_cache.ImageNormal();
    m_detail.SetCuesmithImage(image, false);
    m_overview.SetCuesmithImage(image, false);
    m_detail.ShowSample();
    m_overview.ShowAllSample();
}

// Command names are compared in lower case, so skin names in any case match, and unknown names do
// nothing. The names with an umlaut are built with fromUtf8, because QLatin1String would read the
// UTF-8 bytes as Latin-1.
void SamplePanelModel::SPCommand(const QString &sName)
{
    const QString c = sName.toLower();
    if (c == QLatin1String("button.send.2.player")) {
        // The value is cleared first, so no value left from an earlier message, such as one copied
        // in by onBus, goes out with it.
        m_panelMessage.ClearValue();
        m_panelMessage.MessageName = QStringLiteral("button.send.2.player");
        m_bus.SendBusMessage(m_panelMessage);
    } else if (c == QLatin1String("checkbox.sample.ansicht")) {
        switchImageKind();
    } else if (c == QLatin1String("checkbox.play.direktion")) {
        setLoop(m_skin.isSkinChecked(QStringLiteral("CheckBox.Play.Direktion")));
    } else if (c == QLatin1String("button.frame.start")) {
        m_detail.MinusStep(1000000);
    } else if (c == QLatin1String("button.frame.end")) {
        m_detail.PlusStep(1000000);
    } else if (c == QString::fromUtf8("button.frame.pos.start.zurück")) {
        markerCommand(true, -1);
    } else if (c == QLatin1String("button.frame.pos.start.set")) {
        markerCommand(true, 0);
    } else if (c == QLatin1String("button.frame.pos.start.vor")) {
        markerCommand(true, 1);
    } else if (c == QString::fromUtf8("button.frame.pos.stop.zurück")) {
        markerCommand(false, -1);
    } else if (c == QLatin1String("button.frame.pos.stop.set")) {
        markerCommand(false, 0);
    } else if (c == QLatin1String("button.frame.pos.stop.vor")) {
        markerCommand(false, 1);
    } else if (c == QLatin1String("button.play.loop")) {
        PlayMarkedRange();
        announcePlayback();
    } else if (c == QLatin1String("button.stop")) {
        m_player.Stop();
        announcePlayback();
    } else if (c == QLatin1String("button.goto.start")) {
        jump(m_detail.SoundStartPos());
    } else if (c == QLatin1String("button.goto.pos")) {
        jump(m_detail.GetClickPosFrame());
    } else if (c == QLatin1String("button.goto.stop")) {
        jump(m_detail.SoundStopPos());
    } else if (c == QLatin1String("button.play.all")) {
        m_player.SetStartPosition(0, 1);
        m_player.Play();
        m_player.SetVolume(m_volume);
        announcePlayback();
    }
}

// Any mouse-down resets the step size to 5; only the two frame buttons step at once and start the
// repeat timer, which skinMouseUp stops.
void SamplePanelModel::skinMouseDown(const QString &objectName)
{
    m_stepSize = 5;
    const QString n = objectName.toLower();
    if (n == QString::fromUtf8("button.frame.zurück")) {
        m_detail.MinusStep(5);
        m_stepDirection = -1;
        m_stepTimer.start();
    } else if (n == QLatin1String("button.frame.vor")) {
        m_detail.PlusStep(5, false);
        m_stepDirection = 1;
        m_stepTimer.start();
    }
}

void SamplePanelModel::skinMouseUp()
{
    m_stepTimer.stop();
}

// The step grows by a quarter each tick, up to 50 frames. After the 5-frame mouse-down step, the
// ticks move 5, 6, 8, 10, 12 and so on, and stay at 50 from the twelfth tick.
void SamplePanelModel::stepTick()
{
    if (m_stepDirection < 0)
        m_detail.MinusStep(nearest(m_stepSize));
    else
        m_detail.PlusStep(nearest(m_stepSize), false);
    m_stepSize = std::min(50.0, m_stepSize * 1.25);
}

// The slider value becomes the playback volume at once and is kept for later plays.
void SamplePanelModel::skinSliderScroll(int value)
{
    m_volume = value;
    m_player.SetVolume(value);
}

SamplePanelModel::TempoRange SamplePanelModel::tempoRange(const QString &seekFrom, const QString &seekMax,
                                                          qint32 clickFrame, int durationMs)
{
    TempoRange r;
    // A share of the file: a stored number that is none gives the default, as
    // the beat finder reads the same setting, and never overflows on its way
    // to a whole number.
    r.endPercent = vbrt::SettingLong(vbrt::Val(seekMax), 50, 0, 100);
    const QString from = seekFrom.toLower();
    if (from == QLatin1String("positionszeiger")) {
        // Without a known duration the analysis starts at the beginning.
        if (durationMs > 0) {
            r.startMs = TrackFrames::toMs(clickFrame);
            // Example: a click frame of 1000 and a duration of 200000 ms give startMs 26122, and a
            // share of 50 becomes 50 + round(13.06) = 63.
            r.endPercent += nearest(100.0 / durationMs * r.startMs);
        }
    } else if (from == QLatin1String("dateimitte")) {
        // Example: 181001 ms gives startMs 90500 (90500.5 rounded to even), and a share of 50
        // becomes 100; any other start setting keeps startMs at 0.
        r.startMs = nearest(durationMs / 2.0);
        r.endPercent += 50;
    }
    return r;
}

// Clears the old votes first, so FinishTempoVotes counts only this analysis; the bounds, frequency
// and share are narrowed to 16 bits by plain casts.
void SamplePanelModel::BPM(qint32 lBPMvon, qint32 lBPMbis, qint32 lBPMfrequenz)
{
    m_votes.clear();
    const TempoRange r = tempoRange(m_settings.sBPMSeekFrom, m_settings.sBPMSeekMax,
                                    m_detail.GetClickPosFrame(), m_player.DurationMs());
    m_player.AnalyzeTempo(m_currentFile, qint16(lBPMvon), qint16(lBPMbis), qint16(lBPMfrequenz), r.startMs,
                          qint16(r.endPercent));
}

void SamplePanelModel::BPMFromMessage(const TVLMessage &m)
{
    BPM(asShort(m.MessageValue), asShort(m.MessageValue_1), asShort(m.MessageValue_2));
}

void SamplePanelModel::onTempo(int code, const QString &, int value)
{
    if (code == gxmplay::GXMPlay3::TempoEstimate) {
        // The estimate comes in hundredths: 12850 gives 128.5, which rounds to 128; each estimate
        // is written into the record at once and counted as a vote.
        const qint32 bpm = nearest(value / 100.0);
        m_handover->lBPM = bpm;
        AddTempoVote(bpm);
    } else if (code == gxmplay::GXMPlay3::TempoFinished || code == gxmplay::GXMPlay3::TempoNothingFound) {
        // A finished analysis and one that found nothing both settle the votes.
        FinishTempoVotes();
    } else if (code == gxmplay::GXMPlay3::TempoProgress) {
        emit BPMFilePos(value);
    }
}

// Votes keep the order in which each tempo first appeared; a tempo already present only gains a
// count.
void SamplePanelModel::AddTempoVote(qint32 bpm)
{
    for (auto &vote : m_votes)
        if (vote.first == bpm) {
            ++vote.second;
            return;
        }
    m_votes.append({bpm, 1});
}

// The first tempo with the highest count wins, since a later tie does not exceed max. Every tempo
// with more than a tenth of that count is reported. Example: counts 120×20, 60×3 and 90×2 report
// 120 and 60 (3 > 2.0) but not 90; with no votes the record's tempo becomes 0.
void SamplePanelModel::FinishTempoVotes()
{
    qint32 max = 0;
    qint32 winner = 0;
    for (const auto &[bpm, count] : m_votes)
        if (count > max) {
            max = count;
            winner = bpm;
        }
    for (const auto &[bpm, count] : m_votes)
        if (count > max / 10.0)
            emit BPMDetected(QString::number(bpm) + QStringLiteral(" ( ") + QString::number(count) +
                             QStringLiteral(" Steps )"));
    m_handover->lBPM = winner;
}

// Ignores the panel's own messages; a tempo request from elsewhere has its values copied into the
// panel's message and starts an analysis.
void SamplePanelModel::onBus(TVLMessage &message)
{
    if (message.MessageSender == m_name)
        return;
    if (message.MessageName == QLatin1String("bpm_compute_bpm")) {
        m_panelMessage.SetMessageValue(message);
        BPMFromMessage(m_panelMessage);
    }
}

} // namespace tvl
