#include "foundation/SingleInstance.h"

#include "platform/shell/FileBytes.h"
#include "platform/shell/OutsideFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstring>
#include <unistd.h>

namespace tvl {

namespace {

std::function<int(const QString &)> &lockFault()
{
    static std::function<int(const QString &)> fault;
    return fault;
}

} // namespace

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

bool SingleInstance::acquire(const QByteArray &message)
{
    m_failure.clear();
    // The kernel's lock on the program's own lock file: opened without
    // waiting, only a regular file, never through a link; an instance that
    // was killed holds it no longer.
    m_lock = std::make_unique<shell::OutsideLock>();
    const int injected = lockFault() ? lockFault()(m_lockPath) : 0;
    const shell::OutsideLock::Result result =
        injected ? shell::OutsideLock::Result::Failed
                 : m_lock->lock(m_lockPath, shell::OutsideLock::Mode::Exclusive, 0, true);
    const bool locked = result == shell::OutsideLock::Result::Locked;
    if (result == shell::OutsideLock::Result::Failed) {
        // The file cannot be made or is no file (a folder without write
        // rights, a read-only or full file system, a pipe at its name): no
        // other instance holds it.
        m_failure = QStringLiteral("Die Sperrdatei %1 kann nicht angelegt werden: %2")
                        .arg(m_lockPath, injected ? shell::systemText(injected) : m_lock->reason());
        m_lock.reset();
        return false;
    }
    if (!locked) {
        QLocalSocket other;
        other.connectToServer(m_socketName);
        if (other.waitForConnected(2000)) {
            // The message travels as one line; a line break inside it would end it early.
            QByteArray line = message;
            line.replace('\n', ' ');
            other.write(line + '\n');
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
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, buffer] {
                // A message beyond a few kilobytes is no command line: drop the rest.
                if (buffer->size() < 65536)
                    buffer->append(s->readAll().left(65536 - buffer->size()));
                else
                    s->readAll();
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, [this, s, buffer] {
                buffer->append(s->readAll().left(qMax(0, 65536 - int(buffer->size()))));
                const int end = buffer->indexOf('\n');
                const QByteArray message = end < 0 ? *buffer : buffer->left(end);
                raiseWindow();
                if (m_handler)
                    m_handler(message);
                s->deleteLater();
            });
        }
    });
    m_server->listen(m_socketName);
    return true;
}

void SingleInstance::raiseWindow()
{
    if (m_raise)
        m_raise();
}

void SingleInstance::setRaise(std::function<void()> raise)
{
    m_raise = std::move(raise);
}

void SingleInstance::setLockFault(std::function<int(const QString &)> fault)
{
    lockFault() = std::move(fault);
}

void SingleInstance::setMessageHandler(std::function<void(const QByteArray &)> handler)
{
    m_handler = std::move(handler);
}

} // namespace tvl
