#include "webserver/WebserverGlobal.h"

#include "foundation/GlobalValues.h"
#include "foundation/Mod_API.h"
#include "platform/shell/Shell.h"
#include "webserver/Webserver.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <cstdio>
#include <unistd.h>

namespace tvl {

SingleInstance::SingleInstance(const QString &dataPath, const QString &programName)
    : m_lockPath(dataPath + QLatin1Char('/') + programName + QStringLiteral(".lock"))
{
    // A short name that stands for the data folder, so the socket path fits.
    const QByteArray key =
        QCryptographicHash::hash(QDir(dataPath).canonicalPath().toUtf8() + programName.toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(20);
    m_socketName = QDir::tempPath() + QStringLiteral("/tavolier-") + QString::number(::getuid()) +
                   QLatin1Char('-') + QString::fromLatin1(key);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire()
{
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        QLocalSocket other;
        other.connectToServer(m_socketName);
        if (other.waitForConnected(2000)) {
            other.write("raise\n");
            other.waitForBytesWritten(2000);
            other.disconnectFromServer();
        }
        return false;
    }
    QLocalServer::removeServer(m_socketName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
        while (QLocalSocket *s = m_server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            if (m_window) {
                m_window->showNormal();
                m_window->raise();
                m_window->activateWindow();
            }
        }
    });
    m_server->listen(m_socketName);
    return true;
}

void SingleInstance::setWindow(QWidget *window)
{
    m_window = window;
}

int WebserverGlobal::Main(std::unique_ptr<WebserverServices> services)
{
    const QString dataPath = GetDataPath();
    SingleInstance instance(dataPath, shell::programName());
    if (!instance.acquire()) {
        const QString caption = GlobalValues::instance().GetKeyValue(QStringLiteral("Window.names"),
                                                                     shell::programName(), QString());
        std::fprintf(stderr, "%s runs already for %s%s%s\n", qPrintable(shell::programName()),
                     qPrintable(dataPath), caption.isEmpty() ? "" : ": ", qPrintable(caption));
        return 0;
    }

    try {
        services->CreateWebUsersTables();
        services->LoadWebUsers();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    Webserver window(*services);
    instance.setWindow(&window);
    QObject::connect(&window, &Webserver::listening, &window, [&window](quint16 port) {
        std::printf("Remotegate listens on http://127.0.0.1:%u/index.html and http://%s:%u/index.html\n",
                    port, qPrintable(window.localAddress()), port);
        std::fflush(stdout);
    });
    window.show();
    window.Form_Load();
    return QApplication::exec();
}

} // namespace tvl
