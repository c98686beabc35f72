#pragma once
// Who a request's credentials name, decided without holding up the server:
// a verdict known already (a cached check, a clear password) is given at
// once; a slow password hash runs on a small pool of its own (at most two at
// once, the others waiting in order), and the verdict comes back on the
// gate's thread. An address with too many failed logins is refused for a
// while without any check.
#include "webserver/RemoteUsers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace tvl {

class PasswordGate : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxFailures = 5; // failed logins within failureWindowMs...
        int failureWindowMs = 60000;
        int firstLockMs = 1000; // ...lock the address this long, doubled
        int maxLockMs = 30000;  // each time up to this, until a success
        int checksAtOnce = 2;
    };

    explicit PasswordGate(QObject *parent = nullptr);
    ~PasswordGate() override;

    void setLimits(const Limits &limits);

    // Milliseconds the address is still refused; 0 when it is not.
    qint64 lockedFor(const QHostAddress &peer) const;

    // The user the name and password stand for, or a stranger with them
    // and no permissions; done runs on the gate's thread, at once when the
    // verdict is known. A failed or a successful login counts for the address.
    using Done = std::function<void(std::shared_ptr<RemoteUser> user)>;
    void resolve(const std::shared_ptr<const RemoteUsers> &users, const QString &name,
                 const QString &password, const QHostAddress &peer, Done done);

    // Checks waiting for a pool thread or running.
    int checksUnderWay() const { return m_underWay; }

private:
    struct Record {
        QList<qint64> failures; // times of the failures within the window
        qint64 lockedUntil = 0;
        int nextLockMs = 0;
    };
    void settle(const QHostAddress &peer, bool success);
    qint64 now() const { return m_clock.elapsed(); }

    Limits m_limits;
    QElapsedTimer m_clock;
    QHash<QHostAddress, Record> m_records;
    int m_underWay = 0;
    QThreadPool m_pool; // last: waits for its checks before the rest goes
};

} // namespace tvl
