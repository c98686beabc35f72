/*
 * Form_Load reads the scheduler handle from the arguments. With handle 0 it registers the job and
 * emits finished at once. Otherwise it tells the scheduler that the job started and starts the
 * single-shot timer. Timer1_Timer runs the backup, fills m_done, sends the end message and emits
 * finished, which main turns into the program's exit code.
 */
#include "playlistbackup/frmRollwarden.h"

#include "foundation/IsMsgWindow.h"
#include "jobcommon/JobFile.h"
#include "playlistbackup/PlaylistBackup.h"

namespace tvl {

frmRollwarden::frmRollwarden(ProgramContext &context, QObject *parent) : QObject(parent), m_context(context)
{
    // Single shot of 1000 ms, so Timer1_Timer runs exactly once, a second after Form_Load starts
    // the timer.
    Timer1.setInterval(1000);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &frmRollwarden::Timer1_Timer);
}

QString frmRollwarden::Register(const QString &dataPath)
{
    const QString job = PlaylistBackup::JobName();
    return JobFile(dataPath).registerJob(
        job, {
                 {jobfile::JobName, QStringLiteral("1")},
                 {jobfile::JobExeName, job + QStringLiteral(".exe")},
                 {jobfile::JobIntervall, QStringLiteral("5")},
                 {jobfile::JobRunExit, QStringLiteral("1")},
                 {jobfile::JobDesc, QStringLiteral("Dieser Job speichert alle geänderten Playlisten.")},
                 {jobfile::JobActive, QStringLiteral("1")},
             });
}

void frmRollwarden::Form_Load(const QStringList &arguments)
{
    m_handle = jobStartNumber(arguments);
    m_done.byHand = startedByHand(m_handle);
    // Only an exception from Register gives exit code 1; a returned failure text is recorded in
    // m_done but still ends with code 0.
    if (m_handle == 0) {
        int code = 0;
        QString failure;
        try {
            failure = Register(m_context.dataPath());
        } catch (const std::exception &e) {
            code = 1;
            failure = QString::fromUtf8(e.what());
        }
        m_done.what = registrationText(JobFile(m_context.dataPath()).path(), failure);
        emit finished(code);
        return;
    }
    sendToScheduler(MsgJobStart);
    Timer1.start();
}

void frmRollwarden::sendToScheduler(qint32 message)
{
    // Only a live message control of the scheduler gets it; the backup runs
    // whether or not the scheduler is still there.
    if (!IsMsgWindow(m_handle))
        return;
    GXMessage1.SetTarget(m_handle);
    // The third value is this program's own message handle, sent along with the message number.
    GXMessage1.Send(message, 0, GXMessage1.MessageHandle());
}

void frmRollwarden::Timer1_Timer()
{
    PlaylistBackup backup(m_context);
    // Failures counted from the backup's own log lines that name one.
    int failures = 0;
    // Only log lines with a positive error number count as failures.
    backup.onLog = [&](const QString &, const QString &, qint32 errorNumber) {
        if (errorNumber > 0)
            ++failures;
    };
    const bool complete = backup.SaveChangedPlaylists();
    m_done.what = QStringLiteral("%1 playlists backed up").arg(backup.backedUp());
    m_done.failed = failures > 0;
    if (failures > 0)
        m_done.what += QStringLiteral(", %1 failures logged").arg(failures);
    sendToScheduler(MsgJobEnd);
    // The exit code follows SaveChangedPlaylists alone: a complete run with logged failures still
    // exits 0, with m_done.failed set.
    emit finished(complete ? 0 : 1);
}

} // namespace tvl
