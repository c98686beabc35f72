// Diskwaker: keeps the disks of the listed folders from spinning down; started
// by the scheduler with its message handle, or without argument to register.
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobStart.h"
#include "jobs/diskwaker/Diskwaker.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString name = QStringLiteral("Diskwaker");
    tvl::PrepareJobStart();
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(name, failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), name);
    tvl::SingleInstance instance(context.dataPath(), name);
    if (!instance.acquire())
        return tvl::laterJobStatus(name, instance, app.arguments().mid(1), context.dataPath());
    tvl::Diskwaker job(context, tvl::Diskwaker::Options{});
    QObject::connect(&job, &tvl::Diskwaker::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    const bool runs = job.start(app.arguments().mid(1));
    const int status = tvl::jobExitStatus(runs ? app.exec() : 0, job.done());
    tvl::SayJobDone(name, job.done(), context.dataPath());
    return status;
}
