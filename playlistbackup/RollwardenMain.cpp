// Rollwarden, the playlist backup job: started by the scheduler with its
// message handle, it writes every playlist flagged for backup as an M3U file;
// started without an argument it registers itself in "Taskherald.ini".
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/GXMessage.h"
#include "playlistbackup/PlaylistBackup.h"
#include "playlistbackup/frmRollwarden.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Rollwarden"), failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), tvl::PlaylistBackup::JobName());
    tvl::frmRollwarden form(context);
    QObject::connect(
        &form, &tvl::frmRollwarden::finished, &app, [](int code) { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
    form.Form_Load(app.arguments().mid(1));
    return tvl::jobExitStatus(app.exec());
}
