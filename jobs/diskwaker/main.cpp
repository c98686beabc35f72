// Diskwaker: keeps the disks of the listed folders from spinning down; started
// by the scheduler with its message handle, or without argument to register.
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobs/diskwaker/Diskwaker.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Diskwaker"), failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), QStringLiteral("Diskwaker"));
    tvl::SingleInstance instance(context.dataPath(), QStringLiteral("Diskwaker"));
    if (!instance.acquire())
        return tvl::laterStartStatus(QStringLiteral("Diskwaker"), instance);
    tvl::Diskwaker job(context, tvl::Diskwaker::Options{});
    QObject::connect(&job, &tvl::Diskwaker::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!job.start(app.arguments().mid(1)))
        return tvl::jobExitStatus(0);
    return tvl::jobExitStatus(app.exec());
}
