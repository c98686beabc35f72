#include "foundation/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QWidget>

#include <cerrno>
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
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    m_lock->setStaleLockTime(0);
    const int injected = lockFault() ? lockFault()(m_lockPath) : 0;
    errno = 0;
    const bool locked = !injected && m_lock->tryLock(0);
    const int error = injected ? injected : errno;
    if (!locked && (injected || m_lock->error() != QLockFile::LockFailedError)) {
        // The file cannot be made (a folder without write rights, a
        // read-only or full file system): no other instance holds it.
        m_failure = QStringLiteral("lock file %1 cannot be made: %2")
                        .arg(m_lockPath, error ? QString::fromLocal8Bit(std::strerror(error))
                                               : QStringLiteral("not writable"));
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
    if (m_window) {
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    }
}

void SingleInstance::setWindow(QWidget *window)
{
    m_window = window;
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
