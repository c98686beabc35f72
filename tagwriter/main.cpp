// Labelsmith, the tag writer job: writes the library data of every track in
// the tag queue into its audio file. Started by the scheduler with its
// message handle it reports its start and end; started without an argument
// it registers itself in "Taskherald.ini".
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobStart.h"
#include "tagwriter/TagWriter.h"
#include "tagwriter/frmLabelsmith.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString name = tvl::TagWriter::JobName();
    tvl::PrepareJobStart();
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(name, failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), name);
    // A second start while one runs ends at once: no pass, no log line, no message.
    tvl::SingleInstance instance(context.dataPath(), name);
    if (!instance.acquire())
        return tvl::laterJobStatus(name, instance, app.arguments().mid(1), context.dataPath());
    tvl::frmLabelsmith form(context);
    QObject::connect(
        &form, &tvl::frmLabelsmith::finished, &app, [](int code) { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
    form.Form_Load(app.arguments().mid(1));
    const int status = tvl::jobExitStatus(app.exec(), form.done());
    tvl::SayJobDone(name, form.done(), context.dataPath());
    return status;
}
