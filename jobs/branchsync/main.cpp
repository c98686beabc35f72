// Branchsync: rebuilds the archive trees queued by the station's library
// program; started by the scheduler with its message handle, by the importer
// with 1, or without argument to register.
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobs/branchsync/Branchsync.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Branchsync"), failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), QStringLiteral("Branchsync"));
    tvl::SingleInstance instance(context.dataPath(), QStringLiteral("Branchsync"));
    if (!instance.acquire())
        return tvl::laterStartStatus(QStringLiteral("Branchsync"), instance);
    tvl::Branchsync job(context, tvl::Branchsync::Options{});
    QObject::connect(&job, &tvl::Branchsync::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!job.start(app.arguments().mid(1)))
        return tvl::jobExitStatus(0);
    return tvl::jobExitStatus(app.exec());
}
