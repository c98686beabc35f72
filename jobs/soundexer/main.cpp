// Soundexer: builds the library's phonetic word index and reports to the
// station's library program.
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobStart.h"
#include "jobs/soundexer/Soundexer.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString name = QStringLiteral("Soundexer");
    tvl::PrepareJobStart();
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(name, failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), name);
    tvl::Soundexer job(context, tvl::Soundexer::Options{});
    QObject::connect(
        &job, &tvl::Soundexer::finished, &app, [&] { app.exit(job.exitCode()); }, Qt::QueuedConnection);
    job.start();
    const int status = tvl::jobExitStatus(app.exec(), job.done());
    tvl::SayJobDone(name, job.done(), context.dataPath());
    return status;
}
