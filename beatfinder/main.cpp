// Pulsemeter: finds the tempo of one library track, stores it and announces
// it to the station. Started by the station's programs with
//   Pulsemeter fid=<FID> [cmd=auto] [plid=<entry>]
#include "beatfinder/MessageBoxPrompts.h"
#include "beatfinder/PulsemeterProgram.h"
#include "beatfinder/frmBPM.h"
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"
#include "foundation/StartFailureBox.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Without a display the program still runs, on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // What it asks of its data folder, and a failed start shown in a box too.
    tvl::SetDataFolderUse({.skins = true, .webFolder = false});
    tvl::showStartFailuresInWindows();

    tvl::PulsemeterProgram program;
    program.ParseCommandLine(app.arguments().mid(1).join(QLatin1Char(' ')));
    program.ProgramTitle = QStringLiteral("Pulsemeter");
    // A data folder that cannot be used is the reason to give, not the
    // database the settings then cannot find in it.
    if (const QString failure = tvl::dataFolderStartFailure(); !failure.isEmpty())
        return tvl::reportStartFailure(program.ProgramTitle, failure);
    tvl::MessageBoxPrompts prompts;
    if (!program.LoadSettings(prompts))
        return tvl::BPMFinder::ExitFailed;

    // The suite settings (station handles included) are read here, as the
    // window loads.
    tvl::ProgramContext context;
    tvl::frmBPM window(context, program, prompts);
    QObject::connect(&window.finder(), &tvl::BPMFinder::programEnded, &app,
                     [&app](int exitCode) { app.exit(exitCode); });
    window.Form_Load();
    if (window.finder().HasEnded())
        return window.finder().ExitCodeOfEnd();
    return app.exec();
}
