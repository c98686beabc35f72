// Vaultpacker: compacts the station's databases when they grew; started by
// the scheduler with its message handle, or without argument to register.
// One run per data folder: a start while another runs ends at once.
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobs/vaultpacker/Vaultpacker.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Vaultpacker"), failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), QStringLiteral("Vaultpacker"));
    tvl::SingleInstance instance(context.dataPath(), QStringLiteral("Vaultpacker"));
    if (!instance.acquire())
        return tvl::laterStartStatus(QStringLiteral("Vaultpacker"), instance);
    tvl::Vaultpacker job(context);
    QObject::connect(&job, &tvl::Vaultpacker::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!job.start(app.arguments().mid(1)))
        return tvl::jobExitStatus(0);
    return tvl::jobExitStatus(app.exec());
}
