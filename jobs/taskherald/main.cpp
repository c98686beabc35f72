// Taskherald: the job scheduler in the tray.
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "foundation/StartFailureBox.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobs/taskherald/Form1.h"
#include "platform/shell/Shell.h"

#include <QApplication>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // What it asks of its data folder, and a failed start shown in a box too.
    tvl::SetDataFolderUse({.skins = false, .webFolder = false});
    tvl::showStartFailuresInWindows();
    app.setQuitOnLastWindowClosed(false);

    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Taskherald"), failure);
    // What the safe-write layer set aside or kept reaches the job log.
    tvl::LogJournalNotices(context.dataPath(), QStringLiteral("Taskherald"));
    tvl::SingleInstance instance(context.dataPath(), QStringLiteral("Taskherald"));
    const bool anotherRuns = !instance.acquire();
    if (anotherRuns && !instance.failure().isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Taskherald"), instance.failure());

    tvl::JobScheduler scheduler(context);
    if (scheduler.start(anotherRuns) != tvl::JobScheduler::StartResult::Running)
        return tvl::jobExitStatus(0);

    tvl::Form1 form(scheduler, true);
    QObject::connect(&form, &tvl::Form1::openLogRequested, &form,
                     [](const QString &path) { tvl::shell::openForUser(path); });
    // Without a tray the window is the way to reach the scheduler.
    if (!form.hasTray())
        form.show();
    return tvl::jobExitStatus(app.exec());
}
