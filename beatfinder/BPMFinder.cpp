/*
 * Drives one tempo run for a single track. LoadTrack looks the track up and opens its file on the
 * player control; from then on the control's status and tempo events and the bus's messages arrive
 * through the three handlers wired in the constructor. An analysis clears the vote dictionary, and
 * each estimate adds a vote to its rounded tempo. The finish event hands the votes to
 * EvaluateEstimates, which lists the strong ones on the panel and applies the winner through
 * ApplyBPM. In automatic mode ApplyBPM goes straight on to SaveAndNotify, so a finished analysis
 * stores, announces and ends; in window mode saving waits for "button.save", and once EndAtOnce
 * sets m_ended every handler returns at its first line.
 */
#include "beatfinder/BPMFinder.h"

#include "platform/gxmessage/Endpoint.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Conversion.h"

#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace tvl {

namespace {

using Player = gxmplay::GXMPlay3;

// The share of the track searched when the setting holds none ("50 %").
constexpr qint32 kDefaultSeekMax = 50;

// The exception's text, read as UTF-8, for prompts and the error stream.
QString describe(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// The panel, player, prompts and program are held by reference and must outlive this object; the
// caption starts as the bare program title until a tempo is applied.
BPMFinder::BPMFinder(ProgramContext &context, PulsemeterProgram &program, BPMPanelModel &panel,
                     PlayerControl &player, BeatFinderPrompts &prompts, QObject *parent)
    : QObject(parent), m_context(context), m_program(program), m_panel(panel), m_player(player),
      m_prompts(prompts), m_caption(program.ProgramTitle)
{
    // A direct connection runs onBusMessage inside the sender's emit, so a panel button's message
    // is handled before the panel's own call returns.
    connect(&program.MessageBus(), &TVLMessageBus::Message, this, &BPMFinder::onBusMessage,
            Qt::DirectConnection);
    connect(&player, &PlayerControl::StatusEvent, this, &BPMFinder::onStatusEvent);
    connect(&player, &PlayerControl::TempoEvent, this, &BPMFinder::onTempoEvent);
    // Runs every second once LoadTrack starts it; EndAtOnce stops it.
    m_timerCloseWindow.setInterval(1000);
    connect(&m_timerCloseWindow, &QTimer::timeout, this, &BPMFinder::TimerCloseWindow_Timer);
}

// Ended after a missing or unreadable file, Hidden in automatic mode while the player opens the
// file, Show in window mode after the stored tempo is put in the caption.
BPMFinder::LoadResult BPMFinder::LoadTrack()
{
    m_timerCloseWindow.start();
    m_tvl.DbName = m_context.settings().DbName;
    m_track = m_tvl.GetPlaylistDetailByFID(m_program.Arg(QStringLiteral("fid")));
    m_trackFile = m_track.Datei;
    // Opened as every file from outside is, so a pipe, a device, a folder or
    // a file this program may not read is named as what it is, not as a
    // file that is missing or holds no audio.
    // The player reads it, not this look.
    const shell::OutsideFile track(m_trackFile, shell::OutsideFile::Access::Read, shell::readInPieces());
    // An empty name asks the database why no file is known; otherwise the open attempt tells a
    // missing file apart from an unreadable one, which adds its reason.
    if (m_trackFile.isEmpty() || !track.isOpen()) {
        // The real cause: the track's file, no such track, or a station
        // database that cannot be read (a read-only folder, a full disk).
        const QString text = m_trackFile.isEmpty() ? trackNotFound()
                             : track.isMissing()
                                 ? QStringLiteral("Datei nicht gefunden\n") + m_trackFile
                                 : QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
                                       .arg(m_trackFile, track.reason());
        // Window mode shows the reason in a prompt; automatic mode writes it to the error stream.
        if (!m_program.IsAutomatic())
            m_prompts.showMessage(text, m_program.ProgramTitle, BeatFinderPrompts::Icon::Error);
        else
            report(text);
        EndAtOnce(ExitFailed);
        return LoadResult::Ended;
    }
    // Opening is asked for in both modes; in window mode a false result is not looked at here.
    const bool opened = m_player.OpenFile(m_trackFile);
    if (m_program.IsAutomatic()) {
        // The control reports no opening for a file without audio; the run
        // then answers as an analysis that found nothing.
        if (!opened)
            finishWithoutEstimates(QStringLiteral("Keine Audiodaten in ") + m_trackFile);
        // finishWithoutEstimates ends the run through EvaluateEstimates and SaveAndNotify, so
        // m_ended tells the caller whether the program is already over.
        return m_ended ? LoadResult::Ended : LoadResult::Hidden;
    }
    // Shows the stored tempo in the caption; outside automatic mode ApplyBPM does not save.
    ApplyBPM(m_track.BPM);
    SelectMonitorCard();
    return LoadResult::Show;
}

QString BPMFinder::trackNotFound() const
{
    const QString fid = m_program.Arg(QStringLiteral("fid"));
    const QString &db = m_context.settings().DbName;
    try {
        jet::Database station(db);
        // Counts rows of db_all with the track's FID: none means the FID is unknown; otherwise the
        // track exists but names no file.
        if (station.OpenRecordset(QStringLiteral("select count(*) from db_all where fid = ?"), {fid})
                .Fields(0)
                .AsLong() == 0)
            return QStringLiteral("Datei nicht gefunden\nKein Titel mit der FID \"%1\" in %2").arg(fid, db);
        return QStringLiteral("Datei nicht gefunden\nDer Titel mit der FID \"%1\" nennt keine Datei")
            .arg(fid);
    } catch (const std::exception &e) {
        // Any exception from opening or querying counts as an unreadable database; a non-empty
        // second reason is appended in parentheses.
        const QString why = shell::whyNotUsable(db, true);
        return QStringLiteral("Die Datenbank %1 kann nicht gelesen werden: %2%3")
            .arg(db, describe(e), why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
    }
}

void BPMFinder::SelectMonitorCard()
{
    // An empty name, the default when the key is missing, never selects a device in onStatusEvent.
    m_monitorCardName = m_context.settings().GetKeyValue(QStringLiteral("Global"),
                                                         QStringLiteral("SCardNameMonitor"), QString());
    // The devices come back one by one as StatusDevice events.
    m_player.EnumDevices();
}

void BPMFinder::analyze(int low, int high, int filterHz, int startMs, int endPercent)
{
    m_player.AnalyzeTempo(m_trackFile, vbrt::CInt(low), vbrt::CInt(high), vbrt::CInt(filterHz), startMs,
                          vbrt::CInt(endPercent));
    // Marks the analysis as running so the first finish event evaluates it once.
    m_analysisRunning = true;
}

// Example for "Positionszeiger": a 200000 ms track, playback at 50000 ms and Seek Max "50 %" start
// at 50000 ms with endPercent 50 + 25 = 75. For "Dateimitte" a 240000 ms track starts at 120000 ms
// with 50 + 50 = 100.
void BPMFinder::StartAnalysis()
{
    // Without this, votes of an earlier analysis would count for this one.
    m_votes.RemoveAll();
    const BeatFinderSettings &s = m_program.Settings;
    // A share of the track: a stored number that is none gives the default.
    qint32 endPercent = vbrt::SettingLong(vbrt::Val(s.BPMSeekMax), kDefaultSeekMax, 0, 100);
    // Any other seek choice, "Dateianfang" included, starts at 1 ms with the bare share.
    qint32 startMs = 1;
    const QString seekFrom = s.BPMSeekFrom.toLower();
    if (seekFrom == QLatin1String("dateimitte")) {
        startMs = vbrt::CLng(m_player.DurationMs() / 2.0);
        endPercent += 50;
    } else if (seekFrom == QLatin1String("positionszeiger")) {
        // From where the playback last was, for the same share of the track.
        const int duration = m_player.DurationMs();
        const int position = m_player.PositionMs();
        // With no known position or length the start stays at 1 ms.
        if (position > 0 && duration > 0) {
            startMs = position;
            endPercent += vbrt::CLng(100.0 / duration * position);
        }
    }
    // The range and filter are the model's numbers from its last ComputeRange, not the settings
    // texts.
    analyze(m_panel.lBPMvon, m_panel.lBPMbis, m_panel.lBPMFilter, startMs, endPercent);
}

// Bounds come from the stored message; "Positionszeiger" is not looked at, and any choice but the
// middle starts at 0 ms with endPercent 0.
void BPMFinder::StartAnalysisFromMessage()
{
    m_votes.RemoveAll();
    qint32 startMs = 0;
    qint32 endPercent = 0;
    if (m_program.Settings.BPMSeekFrom.toLower() == QLatin1String("dateimitte")) {
        startMs = vbrt::CLng(m_player.DurationMs() / 2.0);
        endPercent = 100;
    }
    analyze(m_analysisRequest.MessageValue.toLong(), m_analysisRequest.MessageValue_1.toLong(),
            m_analysisRequest.MessageValue_2.toLong(), startMs, endPercent);
}

// Votes are keyed by the tempo as text; a first estimate adds the key with one vote.
void BPMFinder::CountEstimate(qint32 tempo)
{
    const QString key = QString::number(tempo);
    if (m_votes.Exists(key))
        ++m_votes.Item(key);
    else
        m_votes.Add(key, 1);
}

// Example: votes 120→30, 60→5, 121→2 give winner 120 and threshold 3.0, so "120 ( 30 Steps )" and
// "60 ( 5 Steps )" are added and 121 is left out. A tie keeps the key met first in the
// dictionary's order; no votes give winner 0.
void BPMFinder::EvaluateEstimates()
{
    qint32 best = 0;
    qint32 winner = 0;
    for (const auto &[key, count] : m_votes)
        if (count > best) {
            best = count;
            winner = key.toInt();
        }
    const double threshold = best / 10.0;
    for (const auto &[key, count] : m_votes)
        if (count > threshold)
            m_panel.BPMDetected(key + QStringLiteral(" ( ") + QString::number(count) +
                                QStringLiteral(" Steps )"));
    ApplyBPM(QString::number(winner));
}

// Only the held record and the caption change here; the database is written by SaveAndNotify,
// which automatic mode reaches at once.
void BPMFinder::ApplyBPM(const QString &tempo)
{
    // Val reads the text's leading number, so the caption shows a number even when the text
    // carries trailing words.
    m_caption = m_program.ProgramTitle + QStringLiteral("  ( ") + vbrt::numberText(vbrt::Val(tempo)) +
                QStringLiteral(" BPM )");
    emit captionChanged(m_caption);
    m_track.BPM = tempo;
    if (m_program.IsAutomatic())
        SaveAndNotify();
}

// Stores first, then announces, saves the settings and ends; a failed store in window mode shows
// the error and does nothing more.
void BPMFinder::SaveAndNotify()
{
    try {
        m_tvl.SaveBPM(m_track.FID, m_track.BPM);
    } catch (const std::exception &e) {
        const QString text = QStringLiteral("Das Tempo konnte nicht gespeichert werden:\n") + describe(e);
        if (!m_program.IsAutomatic()) {
            // Nothing is announced; the window stays for another try or a close.
            m_prompts.showMessage(text, m_program.ProgramTitle, BeatFinderPrompts::Icon::Error);
            return;
        }
        // The library program waits for an answer: it hears that no tempo
        // was stored.
        report(text);
        // Both receivers hear tempo 0 before the failed end.
        announce(0);
        m_program.SaveSettings();
        EndAtOnce(ExitFailed);
        return;
    }
    qint32 tempo = 0;
    // The stored text is read again as a number for the messages; a value beyond 32 bits is
    // announced as 0.
    try {
        tempo = vbrt::CLng(vbrt::Val(m_track.BPM));
    } catch (const std::exception &) {
        tempo = 0; // a tempo text beyond 32 bits was not stored either
    }
    announce(tempo);
    m_program.SaveSettings();
    // m_failed is set by finishWithoutEstimates, so an automatic run without estimates stores 0
    // yet exits with ExitFailed.
    EndAtOnce(m_failed ? ExitFailed : ExitDone);
}

// A "plid" argument that is no number within 32 bits goes out as entry 0; the FID goes as text in
// its number form.
void BPMFinder::announce(qint32 tempo)
{
    qint32 entry = 0;
    try {
        entry = vbrt::CLng(vbrt::Val(m_program.Arg(QStringLiteral("plid"))));
    } catch (const std::exception &) {
    }
    const QString fid = vbrt::numberText(vbrt::Val(m_program.Arg(QStringLiteral("fid"))));
    GlobalValues &g = m_context.settings();
    // The target switches between sends, so the library program gets both of its messages before
    // the player gets its one.
    m_messages.SetTarget(g.MessageHandleDB);
    m_messages.Send2(MsgBpmSaved, tempo, entry);
    m_messages.SendText(MsgBpmSavedText, tempo, fid);
    m_messages.SetTarget(g.MessageHandleDJ);
    m_messages.Send2(MsgBpmSaved, tempo, entry);
    // A receiver that was busy gets what waits before the program goes.
    m_messages.flush(2000);
}

// Empty votes make EvaluateEstimates apply 0, and in automatic mode that runs SaveAndNotify to the
// end.
void BPMFinder::finishWithoutEstimates(const QString &reason)
{
    report(reason);
    m_failed = true;
    m_votes.RemoveAll();
    // Cleared so a finish event that still arrives does not evaluate again.
    m_analysisRunning = false;
    EvaluateEstimates();
}

void BPMFinder::Unload()
{
    // After an end at once the settings are not written again here.
    if (m_ended)
        return;
    m_program.SaveSettings();
}

void BPMFinder::TimerCloseWindow_Timer()
{
    const GlobalValues &g = m_context.settings();
    // A live window of any one of the three station programs keeps this program running.
    if (!gxmessage::IsWindow(g.HandleDB) && !gxmessage::IsWindow(g.HandleDJ) &&
        !gxmessage::IsWindow(g.HandleCuesmith))
        EndAtOnce(ExitDone);
}

void BPMFinder::EndAtOnce(int exitCode)
{
    // Only the first call sets the exit code and raises programEnded; later calls return at once.
    if (m_ended)
        return;
    m_ended = true;
    m_exitCode = exitCode;
    // Stopping the watch and the analysis flag keeps a late tick or finish event from acting
    // again.
    m_timerCloseWindow.stop();
    m_analysisRunning = false;
    emit programEnded(exitCode);
}

void BPMFinder::report(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(m_program.ProgramTitle), qPrintable(text));
}

void BPMFinder::onStatusEvent(int code, const QString &text, int value)
{
    if (m_ended)
        return;
    try {
        // Only automatic mode starts an analysis on opening, taking the grid's values as range and
        // filter first.
        if (code == Player::StatusOpened && m_program.IsAutomatic()) {
            m_panel.ComputeRange();
            StartAnalysis();
        } else if (code == Player::StatusDevice && text == m_monitorCardName &&
                   !m_monitorCardName.isEmpty()) {
            // The device's index arrives in value.
            m_player.SelectDevice(vbrt::CInt(value));
        }
    } catch (const std::exception &e) {
        // A failure while starting an automatic analysis still answers as a run without estimates;
        // any other failure is shown.
        if (m_program.IsAutomatic() && code == Player::StatusOpened)
            finishWithoutEstimates(describe(e));
        else
            m_prompts.showMessage(describe(e), m_program.ProgramTitle, BeatFinderPrompts::Icon::Error);
    }
}

void BPMFinder::onTempoEvent(int code, const QString &, int value)
{
    if (m_ended)
        return;
    try {
        switch (code) {
        case Player::TempoEstimate:
            // The control reports tempo times 100: 12034 becomes a vote for 120.
            CountEstimate(vbrt::CLng(value / 100.0));
            break;
        case Player::TempoFinished:
        case Player::TempoNothingFound:
            // One evaluation per analysis started.
            if (m_analysisRunning) {
                m_analysisRunning = false;
                EvaluateEstimates();
            }
            break;
        case Player::TempoProgress:
            // Progress in percent, for the seek-max row's fill bar.
            m_panel.BPMFilePos(value);
            break;
        default:
            break;
        }
    } catch (const std::exception &e) {
        m_prompts.showMessage(describe(e), m_program.ProgramTitle, BeatFinderPrompts::Icon::Error);
    }
}

void BPMFinder::onBusMessage(TVLMessage &message)
{
    if (m_ended)
        return;
    const QString &name = message.MessageName;
    try {
        // Playback stops first, then the tempo is stored, announced and the program ends.
        if (name == QLatin1String("button.save")) {
            m_player.Stop();
            SaveAndNotify();
        } else if (name == QLatin1String("button.stop")) {
            m_player.Stop();
        } else if (name == QLatin1String("button.play")) {
            m_player.Play();
        } else if (name == QLatin1String("button.bpm")) {
            // The message's bounds are kept in m_analysisRequest; StartAnalysis itself reads the
            // model's numbers.
            m_analysisRequest.SetMessageValue(message);
            StartAnalysis();
        } else if (name == QLatin1String("bpm_set_current_bpm")) {
            // The tapped or clicked tempo from the panel; in window mode it only changes the
            // caption and the held record.
            ApplyBPM(message.MessageValue.toString());
        }
    } catch (const std::exception &e) {
        m_prompts.showMessage(describe(e), m_program.ProgramTitle, BeatFinderPrompts::Icon::Error);
    }
}

} // namespace tvl
