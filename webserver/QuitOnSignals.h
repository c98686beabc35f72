#pragma once
// The end a service manager asks for (SIGTERM), an interrupt (SIGINT) and a
// hang-up (SIGHUP) end the program's event loop, as closing its window does,
// rather than the process on the spot: what is torn down after the loop then
// runs (requests still waiting are answered whole, the writes under way are
// waited for). A second such signal ends the process at once, as without
// this. One object per program, made before the event loop runs.
#include <QObject>

class QSocketNotifier;

namespace tvl {

class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignals(QObject *parent = nullptr);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals &) = delete;
    QuitOnSignals &operator=(const QuitOnSignals &) = delete;

private:
    void arrived();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tvl
