// Remotegate: the station's remote-control web server.
#include "webserver/WebserverGlobal.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // Without a display the server still runs, on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    return tvl::WebserverGlobal::Main(tvl::createStationServices());
}
