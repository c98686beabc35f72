#pragma once
// One running instance of a program per data folder. The first start holds a
// lock in the data folder and listens on a local socket; a later start hands
// its message (often its command line) to the first and ends.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QWidget;

namespace tvl {

namespace shell {
class OutsideLock;
}

class SingleInstance {
public:
    SingleInstance(const QString &dataPath, const QString &programName);
    ~SingleInstance();

    // True for the first instance; false after a later one handed its message
    // to the first (or found it not answering within two seconds), and false
    // when the lock file cannot be made at all (failure() then says why).
    bool acquire(const QByteArray &message = QByteArrayLiteral("raise"));
    // Why the last acquire could not make the lock file; empty when it made
    // it or another instance holds it. No other instance runs then: the
    // program must say this reason, never that one runs already.
    const QString &failure() const { return m_failure; }
    // The window a later start brings to the front (SingleInstanceWindow.cpp,
    // for programs with windows).
    void setWindow(QWidget *window);
    // What a later start does to the first instance's window.
    void setRaise(std::function<void()> raise);
    // Called on the first instance's GUI thread with each later start's message.
    void setMessageHandler(std::function<void(const QByteArray &)> handler);

    // Test seam: while set, making a lock file whose path makes the function
    // return a non-zero errno value fails with that error.
    static void setLockFault(std::function<int(const QString &lockPath)> fault);

private:
    void raiseWindow();

    QString m_lockPath;
    QString m_socketName;
    QString m_failure;
    std::unique_ptr<shell::OutsideLock> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_raise;
    std::function<void(const QByteArray &)> m_handler;
};

} // namespace tvl
