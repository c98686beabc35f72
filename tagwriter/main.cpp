// Labelsmith, the tag writer job: writes the library data of every track in
// the tag queue into its audio file. Started by the scheduler with its
// message handle it reports its start and end; started without an argument
// it registers itself in "Taskherald.ini".
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "tagwriter/TagWriter.h"
#include "tagwriter/frmLabelsmith.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(tvl::TagWriter::JobName(), failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), tvl::TagWriter::JobName());
    // A second start while one runs ends at once: no pass, no log line, no message.
    tvl::SingleInstance instance(context.dataPath(), tvl::TagWriter::JobName());
    if (!instance.acquire())
        return tvl::laterStartStatus(tvl::TagWriter::JobName(), instance);
    tvl::frmLabelsmith form(context);
    QObject::connect(
        &form, &tvl::frmLabelsmith::finished, &app, [](int code) { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
    form.Form_Load(app.arguments().mid(1));
    return tvl::jobExitStatus(app.exec());
}
