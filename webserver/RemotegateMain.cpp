// Remotegate: the station's remote-control web server.
#include "foundation/Mod_API.h"
#include "foundation/StartFailureBox.h"
#include "webserver/HttpTransport.h"
#include "webserver/QuitOnSignals.h"
#include "webserver/WebserverGlobal.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Without a display the server still runs, on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own event dispatcher serves many sockets at once with less
    // overhead than the GLib one; the server needs nothing of GLib.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Idle connections cost a descriptor each: the server may have as many
    // as the system lets it.
    tvl::HttpTransport::raiseOpenFileLimit();
    QApplication app(argc, argv);
    // What it asks of its data folder, and a failed start shown in a box too.
    tvl::SetDataFolderUse({.skins = true, .webFolder = true});
    tvl::showStartFailuresInWindows();
    app.setQuitOnLastWindowClosed(true);
    // Ended by a signal, it ends as when its window is closed.
    tvl::QuitOnSignals quitOnSignals;
    tvl::ProgramContext context;
    return tvl::WebserverGlobal::Main(context, tvl::createStationServices(context));
}
