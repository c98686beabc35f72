// Intake: brings audio files into the station's music library.
//   Intake <folder>   scans the folder about half a second after the window shows
//                     (any text that does not begin with a number is a folder)
//   Intake 2 (or 22)  rescans every library folder that is not on a CD-ROM
//   Intake 1, 3, 33   asks for a folder when Start is pressed
//   Intake 0 or nothing: ends at once
// A run that left out a folder (one it cannot open, or a folder to scan that
// is not there) ends with the code 1.
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"
#include "foundation/StartFailureBox.h"
#include "importer/IntakeCommit.h"
#include "importer/IntakeErrorLog.h"
#include "importer/IntakeSession.h"
#include "importer/IntakeTexts.h"
#include "importer/ReadFilesController.h"
#include "importer/WidgetDialogs.h"
#include "importer/frmProgressImport.h"
#include "importer/frmReadFiles.h"
#include "platform/safewrite/JournalRecovery.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // What it asks of its data folder, and a failed start shown in a box too.
    tvl::SetDataFolderUse({.skins = true, .webFolder = false});
    tvl::showStartFailuresInWindows();
    const QString commandLine = QApplication::arguments().mid(1).join(u' ');
    if (tvl::ImportModeOf(commandLine) == 0)
        return 0;

    tvl::ProgramContext context;
    if (const QString failure = tvl::startFailureOf(context); !failure.isEmpty())
        return tvl::reportStartFailure(QStringLiteral("Intake"), failure);
    // What the safe-write layer set aside or kept reaches the error log people read.
    tvl::safewrite::setJournalNotices([dataPath = context.dataPath()](const QString &notice) {
        tvl::appendIntakeErrorLog(dataPath, notice);
    });
    tvl::IntakeSession session = tvl::makeIntakeSession(context, commandLine);
    QByteArrayList bytes;
    for (int i = 1; i < argc; ++i)
        bytes << QByteArray(argv[i]);
    session.CommandLineBytes = bytes.join(' ');
    tvl::registerIntakeTexts(context);
    tvl::WidgetDialogs dialogs(context);
    tvl::frmReadFiles *window = nullptr;
    auto commit = [&] {
        if (session.StagedCount == 0)
            return;
        tvl::IntakeCommit work(context, session, dialogs);
        tvl::frmProgressImport progress(context, work, window);
        progress.exec();
    };
    tvl::ReadFilesController controller(context, session, dialogs, commit);
    tvl::frmReadFiles form(context, controller);
    window = &form;
    dialogs.setOwner(&form);
    form.show();
    const int code = app.exec();
    return code != 0 ? code : controller.exitCode();
}
