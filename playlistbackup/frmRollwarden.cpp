#include "playlistbackup/frmRollwarden.h"

#include "foundation/IsMsgWindow.h"
#include "jobcommon/JobFile.h"
#include "playlistbackup/PlaylistBackup.h"

namespace tvl {

frmRollwarden::frmRollwarden(ProgramContext &context, QObject *parent) : QObject(parent), m_context(context)
{
    Timer1.setInterval(1000);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &frmRollwarden::Timer1_Timer);
}

void frmRollwarden::Register(const QString &dataPath)
{
    const QString job = PlaylistBackup::JobName();
    JobFile(dataPath).registerJob(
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
    if (m_handle == 0) {
        int code = 0;
        try {
            Register(m_context.dataPath());
        } catch (const std::exception &) {
            code = 1;
        }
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
    GXMessage1.Send(message, 0, GXMessage1.MessageHandle());
}

void frmRollwarden::Timer1_Timer()
{
    PlaylistBackup backup(m_context);
    const bool complete = backup.SaveChangedPlaylists();
    sendToScheduler(MsgJobEnd);
    emit finished(complete ? 0 : 1);
}

} // namespace tvl
