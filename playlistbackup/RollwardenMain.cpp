// Rollwarden, the playlist backup job: started by the scheduler with its
// message handle, it writes every playlist flagged for backup as an M3U file;
// started without an argument it registers itself in "Taskherald.ini".
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobStart.h"
#include "playlistbackup/PlaylistBackup.h"
#include "playlistbackup/frmRollwarden.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString name = tvl::PlaylistBackup::JobName();
    tvl::PrepareJobStart();
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(name, failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), name);
    tvl::frmRollwarden form(context);
    QObject::connect(
        &form, &tvl::frmRollwarden::finished, &app, [](int code) { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
    form.Form_Load(app.arguments().mid(1));
    const int status = tvl::jobExitStatus(app.exec(), form.done());
    tvl::SayJobDone(name, form.done(), context.dataPath());
    return status;
}
