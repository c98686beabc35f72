// Artgallery: the cover browser. One instance per data folder; a later start
// hands its command line (the entry to select) to the running one and ends.
#include "coverwall/ArtgalleryProgram.h"
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/StartFailure.h"
#include "foundation/StartFailureBox.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char **argv)
{
    // Without a display the window still runs, on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // What it asks of its data folder, and a failed start shown in a box too.
    tvl::SetDataFolderUse({.skins = true, .webFolder = false});
    tvl::showStartFailuresInWindows();
    // The whole text after the program name names the entry to select.
    const QString commandLine = app.arguments().mid(1).join(QLatin1Char(' '));

    tvl::ProgramContext context;
    tvl::ArtgalleryProgram program(context);
    if (!program.start(commandLine))
        return program.failure().isEmpty()
                   ? 0
                   : tvl::reportStartFailure(QStringLiteral("Artgallery"), program.failure());
    return app.exec();
}
