// Soundexer: builds the library's phonetic word index and reports to the
// station's library program.
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobs/soundexer/Soundexer.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Soundexer"), failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), QStringLiteral("Soundexer"));
    tvl::Soundexer job(context, tvl::Soundexer::Options{});
    QObject::connect(
        &job, &tvl::Soundexer::finished, &app, [&] { app.exit(job.exitCode()); }, Qt::QueuedConnection);
    job.start();
    return tvl::jobExitStatus(app.exec());
}
