#pragma once
// Who a request's credentials name, decided without holding up the server:
// a verdict known already (a cached check, a clear password) is given at
// once; a slow password hash runs on a small pool of its own (at most two at
// once), and the verdict comes back on the gate's thread.
//
// Guessing is bounded per network: an IPv4 address, or the /64 an IPv6
// address lies in (one client holds a whole /64 and may send each guess from
// a fresh address of it). A network with too many failed logins is refused
// for a while without any check, and checks still under way count as
// failures for that; a network may have only a few checks waiting or
// running, and a further one is refused at once in the same way. A success
// clears that account's failures from that network, never another
// account's, nor a lock. A name that is not on the list is checked against
// a stand-in hash, so it is refused in the time a wrong password takes.
//
// A check belongs to the requests that wait for it: a request whose
// connection ended is withdrawn, and a check no request waits for any more
// is not run. A request whose name and password are being checked already
// (a browser loading a page's parts at once) waits for that check and
// starts none of its own. Of the checks waiting, those of the networks
// with the fewest failures and checks under way (the rank) run first; of
// equals, the one that has waited longest and the one that came last take
// turns. So a user logging in from a clean address is not kept behind
// guesses from clean networks either way: not behind those that came
// later (a flood of new ones), nor behind those that came before (a crowd
// that keeps its requests open); and fresh addresses of a guessing /64 rank
// as that /64 does, behind every clean network.
#include "webserver/RemoteUsers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <memory>

namespace tvl {

class PasswordGate : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxFailures = 5; // failed logins within failureWindowMs...
        int failureWindowMs = 60000;
        int firstLockMs = 1000; // ...lock the network this long, doubled
        int maxLockMs = 30000;  // each time up to this, as long as they last
        int checksAtOnce = 2;
        int checksPerAddress = 2; // per network, waiting or running
    };

    explicit PasswordGate(QObject *parent = nullptr);
    ~PasswordGate() override;

    void setLimits(const Limits &limits);

    // Milliseconds the address (its network) is still refused; 0 when it
    // is not.
    qint64 lockedFor(const QHostAddress &peer) const;

    // What failures and locks count for: an IPv4 address itself, an IPv6
    // address's /64.
    static QHostAddress networkOf(const QHostAddress &peer);

    // The user the name and password stand for, or a stranger with them and
    // no permissions; no user at all when the address is refused, with the
    // time after which it may try again.
    struct Verdict {
        std::shared_ptr<RemoteUser> user;
        qint64 refusedForMs = 0;
    };
    // done runs on the gate's thread, at once when the verdict is known
    // (the result is then false), or later after a check (true), unless the
    // asker is withdrawn before. A failed or a successful login counts for
    // the address. asker names the request (its connection) for withdraw().
    using Done = std::function<void(Verdict verdict)>;
    bool resolve(const std::shared_ptr<const RemoteUsers> &users, const QString &name,
                 const QString &password, const QHostAddress &peer, quint64 asker, Done done);
    // The request no longer waits for its verdict (its client went away).
    void withdraw(quint64 asker);

    // Checks waiting for a pool thread or running.
    int checksUnderWay() const { return int(m_waiting.size()) + m_running; }

private:
    struct Failure {
        qint64 at;
        QString name;
    };
    struct Record {
        QList<Failure> failures; // within the window
        qint64 lockedUntil = 0;
        int nextLockMs = 0;
        int underWay = 0; // checks waiting or running
    };
    struct Waiter {
        quint64 asker;
        QHostAddress network;
        Done done;
    };
    // One slow check and the requests waiting for its verdict; the first
    // of them asked for it, and the check counts for that network.
    struct Check {
        QString key; // name and password
        std::shared_ptr<const RemoteUsers> users;
        QList<std::shared_ptr<RemoteUser>> candidates;
        bool stranger = false; // the name is not on the list: never a match
        QString name, password;
        QHostAddress network;
        QList<Waiter> waiters;
        bool running = false;
    };
    // These take the network (networkOf), not the address.
    void settle(const QHostAddress &network, const QString &name, bool success);
    // Nothing in the record counts any more: no check, lock or failure.
    bool spent(const Record &record, qint64 t) const;
    // A check of the network ended or was dropped.
    void releaseCheck(const QHostAddress &network);
    int recentFailures(const Record &record) const;
    int rank(const QHostAddress &network) const;
    void startChecks();
    void run(const std::shared_ptr<Check> &check);
    void checked(const std::shared_ptr<Check> &check, const std::shared_ptr<RemoteUser> &found);
    void forget(qint64 t);
    qint64 now() const { return m_clock.elapsed(); }

    Limits m_limits;
    QElapsedTimer m_clock;
    QHash<QHostAddress, Record> m_records;             // by network
    std::deque<std::shared_ptr<Check>> m_waiting;      // in arrival order
    QHash<QString, std::shared_ptr<Check>> m_checks;   // waiting or running, by key
    QHash<quint64, std::shared_ptr<Check>> m_askedFor; // each waiting asker's check
    int m_running = 0;
    bool m_newestNext = false; // of equals, which is taken next
    QThreadPool m_pool;        // last: waits for its checks before the rest goes
};

} // namespace tvl
