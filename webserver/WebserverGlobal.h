#pragma once
// Start of the server program: one instance per data folder, the web user
// tables and list, then the window.
#include "webserver/WebserverServices.h"

#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

namespace tvl {

// Keeps a program to one instance per data folder. The first instance holds
// a lock file in the data folder and listens on a local socket; a second
// start finds the lock taken, asks the first to bring its window forward and
// ends.
class SingleInstance {
public:
    SingleInstance(const QString &dataPath, const QString &programName);
    ~SingleInstance();

    // True for the first instance; false after a second one signalled it.
    bool acquire();
    // The window a later start brings to the front.
    void setWindow(QWidget *window);

private:
    QString m_lockPath;
    QString m_socketName;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QWidget *m_window = nullptr;
};

namespace WebserverGlobal {
// The start procedure; returns the program's exit code once the window closed.
int Main(std::unique_ptr<WebserverServices> services);
} // namespace WebserverGlobal

} // namespace tvl
