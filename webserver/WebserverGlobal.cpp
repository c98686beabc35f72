#include "webserver/WebserverGlobal.h"

#include "catalogue/TavolierConfiguration.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"
#include "webserver/Webserver.h"

#include <QApplication>

#include <cstdio>

namespace tvl {

int WebserverGlobal::Main(ProgramContext &context, std::unique_ptr<WebserverServices> services)
{
    const QString &dataPath = context.dataPath();
    if (const QString failure = startFailureOf(context); !failure.isEmpty())
        return reportStartFailure(shell::programName(), failure);
    SingleInstance instance(dataPath, shell::programName());
    if (!instance.acquire()) {
        if (!instance.failure().isEmpty())
            return reportStartFailure(shell::programName(), instance.failure());
        const QString caption =
            context.settings().GetKeyValue(QStringLiteral("Window.names"), shell::programName(), QString());
        std::fprintf(stderr, "%s läuft schon für %s%s%s\n", qUtf8Printable(shell::programName()),
                     qUtf8Printable(dataPath), caption.isEmpty() ? "" : ": ", qUtf8Printable(caption));
        return 0;
    }

    // The texts of the window come from the catalogue and its language file:
    // one that is there but cannot be read ends the start, named.
    if (const QString failure = RegisterCatalogue(context.catalogue()); !failure.isEmpty())
        return reportStartFailure(shell::programName(), failure);

    try {
        services->CreateWebUsersTables();
        services->LoadWebUsers();
    } catch (const std::exception &e) {
        // The users' table could not be made or read: the station database
        // is named with what keeps it from being read or written (no right
        // to read it, read-only, a full disk), not only the table the
        // engine then misses.
        const QString &db = context.settings().DbName;
        const QString why = shell::whyNotUsable(db, true);
        return reportStartFailure(shell::programName(),
                                  QStringLiteral("Die Stationsdatenbank %1 kann nicht verwendet werden: %2%3")
                                      .arg(db, QString::fromUtf8(e.what()),
                                           why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    }

    Webserver window(context, *services);
    instance.setWindow(&window);
    QObject::connect(&window, &Webserver::listening, &window, [&window](quint16 port) {
        // A host with loopback only has no second address to name.
        const QString address = window.localAddress();
        if (address == QLatin1String("127.0.0.1"))
            std::printf("Remotegate listens on http://127.0.0.1:%u/index.html\n", port);
        else
            std::printf("Remotegate listens on http://127.0.0.1:%u/index.html and http://%s:%u/index.html\n",
                        port, qPrintable(address), port);
        std::fflush(stdout);
    });
    // Without a display nobody sees the message box: the reason goes to the
    // standard error as well.
    QObject::connect(&window, &Webserver::startFailed, &window, [](const QString &message) {
        std::fprintf(stderr, "Remotegate empfängt nicht: %s\n", qUtf8Printable(message));
        std::fflush(stderr);
    });
    window.show();
    window.Form_Load();
    return QApplication::exec();
}

} // namespace tvl
