// Branchsync: rebuilds the archive trees queued by the station's library
// program; started by the scheduler with its message handle, by the importer
// with 1, or without argument to register.
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobStart.h"
#include "jobs/branchsync/Branchsync.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString name = QStringLiteral("Branchsync");
    tvl::PrepareJobStart();
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(name, failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), name);
    tvl::SingleInstance instance(context.dataPath(), name);
    if (!instance.acquire())
        return tvl::laterJobStatus(name, instance, app.arguments().mid(1), context.dataPath());
    tvl::Branchsync job(context, tvl::Branchsync::Options{});
    QObject::connect(&job, &tvl::Branchsync::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    const bool runs = job.start(app.arguments().mid(1));
    const int status = tvl::jobExitStatus(runs ? app.exec() : 0, job.done());
    tvl::SayJobDone(name, job.done(), context.dataPath());
    return status;
}
