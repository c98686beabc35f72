#pragma once
// Who a request's credentials name, decided without holding up the server:
// a verdict known already (a cached check, a clear password) is given at
// once; a slow password hash runs on a small pool of its own (at most two at
// once, below the priority of the gate's thread, so that where they meet on
// a busy machine the server's own work goes first), and the verdict comes
// back on the gate's thread.
//
// Guessing is bounded per network: an IPv4 address, or the /64 an IPv6
// address lies in (webserver/ClientNetwork.h). A network with too many
// failed logins is refused for a while without any check, and checks still
// under way count as failures for that. The lock stops guesses, not the
// people behind the network (a NAT, a /64) who are logged in already: a
// password whose verdict is known to be right passes it, unless its account
// was tried wrongly from there within the window (a guess the lock refuses
// counts so too), which keeps the lock from telling a right guess; a
// network may have only a few checks waiting or running, and a further one
// is refused at once in the same way. A success clears no failure, nor a
// lock: the failures of a network count until their window has passed,
// whoever of those behind it logs in meanwhile (a logged-in user beside a
// guesser of its account would otherwise keep the guesser from ever being
// locked). A name that is not on the list is checked against a stand-in
// hash, so it is refused in the time a wrong password takes.
//
// A check belongs to the requests that wait for it: a request whose
// connection ended is withdrawn, and a check no request waits for any more
// is not run. A request whose name and password are being checked already
// (a browser loading a page's parts at once) waits for that check and
// starts none of its own.
//
// Who is checked first. A guesser that has many networks (fresh IPv4
// addresses, fresh /64s) shows as one in the wider neighbourhoods they lie
// in: an IPv4 address's /24, /16 and /8, an IPv6 network's /56, /48, /40
// and /32. A check's rank is the failures and checks under way of its
// neighbourhoods (by their order of magnitude, so that neighbourhoods alike
// in what they do are equals) all together, then each one's from the widest
// to the nearest, then those of its network. Checks are run in the order of
// their ranks, compared in that order: a network of a quiet neighbourhood goes before
// every network, however fresh, of a neighbourhood that guesses, and what
// one network did (a user who mistyped once) weighs only among equal
// neighbourhoods. Ranks are given anew whenever a check ends, so they
// follow what each network did since its check came, not what stood then:
// a user who came while another user of its neighbourhood was being checked
// does not stay behind for it. Only the first guesses from each
// neighbourhood that was quiet until then can rank with a user who logs in
// from a quiet one, and a neighbourhood holds at most 256 of the next
// smaller ones, so a flood cannot keep such a user waiting however many
// networks it comes from.
//
// Of equal ranks, the one that has waited longest and the one that came
// last take turns: a user logging in now is taken soon both while equals
// keep coming after it and while a crowd of older ones waits. At most
// maxWaitingChecks checks wait: a check that comes when they are all taken
// pushes out the newest of the worst rank, when that ranks below it, or is
// itself refused at once.
//
// What is remembered costs nothing per network: failures are forgotten in
// the order they came, once they no longer count, and at most maxNetworks
// failures are remembered at a time (the oldest go first), so refusing a
// guess costs the same after a million networks as after one.
#include "webserver/RemoteUsers.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QThreadPool>

#include <array>
#include <deque>
#include <functional>
#include <map>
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
        // Checks waiting for their turn, all networks together.
        int maxWaitingChecks = 256;
        // Failures remembered at a time, all networks and neighbourhoods
        // together.
        int maxNetworks = 100000;
    };

    explicit PasswordGate(QObject *parent = nullptr);
    ~PasswordGate() override;

    void setLimits(const Limits &limits);

    // Milliseconds the address (its network) is still refused; 0 when it
    // is not.
    qint64 lockedFor(const QHostAddress &peer) const;

    // The user the name and password stand for, or a stranger with them and
    // no permissions; no user at all when the address is refused, with the
    // time after which it may try again.
    struct Verdict {
        std::shared_ptr<RemoteUser> user;
        qint64 refusedForMs = 0;
    };
    // done runs on the gate's thread, at once when the verdict is known
    // (the result is then false), or later after a check (true), unless the
    // asker is withdrawn before. A failed login counts for the address.
    // asker names the request (its connection) for withdraw().
    using Done = std::function<void(Verdict verdict)>;
    bool resolve(const std::shared_ptr<const RemoteUsers> &users, const QString &name,
                 const QString &password, const QHostAddress &peer, quint64 asker, Done done);
    // The request no longer waits for its verdict (its client went away).
    void withdraw(quint64 asker);

    // Checks waiting for a pool thread or running.
    int checksUnderWay() const { return m_waitingCount + m_running; }
    // Networks whose failures, locks or checks are remembered now.
    int remembered() const { return int(m_records.size()); }

private:
    // A network's own: its failures one by one (a lock needs their names
    // and times), its lock and its checks.
    struct Failure {
        qint64 at;
        QString name;
    };
    struct Record {
        QList<Failure> failures; // within the window
        qint64 lockedUntil = 0;
        int nextLockMs = 0;
        int underWay = 0; // checks waiting or running
        qint64 lastFailure = -1;
        bool everyName = false; // so many names were refused that each counts as tried
    };
    static constexpr qsizetype kNamesNotedWhileLocked = 64;
    // A neighbourhood's: how many failed within the window and the one
    // before it (the older one counting less as it ages), and its checks.
    struct Area {
        qint64 windowStart = 0;
        int current = 0, previous = 0;
        int underWay = 0;
        qint64 lastFailure = -1;
    };
    // A neighbourhood: the first `bits` bits of its networks' addresses (an
    // IPv4 address in `low`, the first half of an IPv6 one in `high`; their
    // lengths differ, so the two never meet). Plain numbers: making and
    // looking up a key allocates nothing, as a flood of refusals makes and
    // forgets four of them for every guess.
    struct AreaKey {
        quint64 high = 0, low = 0;
        int bits = 0; // 0: no neighbourhood
        bool isNull() const { return bits == 0; }
        bool operator==(const AreaKey &) const = default;
        friend size_t qHash(const AreaKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.high, key.low, key.bits);
        }
    };
    static constexpr int kAreaLevels = 4;
    using Areas = std::array<AreaKey, kAreaLevels>; // nearest first; unused ones empty
    // The neighbourhoods' loads together, then each one's, the widest
    // first, then the network's.
    using Rank = std::array<int, kAreaLevels + 2>;

    struct Waiter {
        quint64 asker;
        QHostAddress network;
        Done done;
    };
    // One slow check and the requests waiting for its verdict; the first
    // of them asked for it, and the check counts for that network and its
    // neighbourhoods.
    struct Check {
        QString key; // name and password
        std::shared_ptr<const RemoteUsers> users;
        QList<std::shared_ptr<RemoteUser>> candidates;
        bool stranger = false; // the name is not on the list: never a match
        QString name, password;
        QHostAddress network;
        Areas areas;
        Rank rank{};
        QList<Waiter> waiters;
        bool running = false;
        quint64 arrival = 0; // the order checks came in
    };

    static Areas areasOf(const QHostAddress &network);
    // These take the network (clientNetwork), not the address.
    // Whether a right password of the account passes the network's lock.
    bool mayPassLock(const QHostAddress &network, const QString &name) const;
    // A login the lock refused.
    void noteRefused(const QHostAddress &network, const QString &name);
    void countFailure(const QHostAddress &network, const QString &name, qint64 t);
    int areaFailures(Area &area, qint64 t) const;
    // Nothing in the record counts any more: no check, lock or failure.
    bool spent(const Record &record, qint64 t) const;
    bool spent(Area &area, qint64 t) const;
    // Failures that no longer count, and the oldest beyond maxNetworks, are
    // forgotten; records that hold nothing more go.
    void forgetOld(qint64 t);
    // A check of the network begins or ends (ended or dropped).
    void holdCheck(const QHostAddress &network, const Areas &areas);
    void releaseCheck(const QHostAddress &network, const Areas &areas);
    int recentFailures(const Record &record) const;
    Rank rankOf(const QHostAddress &network, const Areas &areas);
    void enqueue(const std::shared_ptr<Check> &check);
    // Ranks the waiting checks anew (after a check ended).
    void rerank();
    // Takes the check out of the waiting ones; false when it was not there.
    bool unqueue(const std::shared_ptr<Check> &check);
    // The check is not made: those waiting for it are told to come back.
    void refuseWaiting(std::shared_ptr<Check> check);
    void startChecks();
    void run(const std::shared_ptr<Check> &check);
    void checked(const std::shared_ptr<Check> &check, const std::shared_ptr<RemoteUser> &found);
    qint64 now() const { return m_clock.elapsed(); }

    Limits m_limits;
    QElapsedTimer m_clock;
    QHash<QHostAddress, Record> m_records; // by network
    QHash<AreaKey, Area> m_areas;
    // Every failure counted, in the order they came: what to forget next.
    struct Counted {
        qint64 at;
        QHostAddress network;
    };
    std::deque<Counted> m_counted;
    std::map<Rank, std::deque<std::shared_ptr<Check>>> m_waiting; // by rank, each in arrival order
    int m_waitingCount = 0;
    quint64 m_arrivals = 0;
    QHash<QString, std::shared_ptr<Check>> m_checks;   // waiting or running, by key
    QHash<quint64, std::shared_ptr<Check>> m_askedFor; // each waiting asker's check
    int m_running = 0;
    bool m_newestNext = false; // of equals, which is taken next
    QThreadPool m_pool;        // last: waits for its checks before the rest goes
};

} // namespace tvl
