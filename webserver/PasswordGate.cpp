#include "webserver/PasswordGate.h"

#include <QPointer>

#include <algorithm>
#include <iterator>
#include <limits>

namespace tvl {

namespace {

std::shared_ptr<RemoteUser> stranger(const QString &name, const QString &password)
{
    auto user = std::make_shared<RemoteUser>();
    user->userName = name;
    user->userPasswort = password;
    return user;
}

} // namespace

PasswordGate::PasswordGate(QObject *parent) : QObject(parent)
{
    m_clock.start();
    m_pool.setMaxThreadCount(m_limits.checksAtOnce);
    m_pool.setExpiryTimeout(30000);
}

PasswordGate::~PasswordGate()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void PasswordGate::setLimits(const Limits &limits)
{
    m_limits = limits;
    m_pool.setMaxThreadCount(std::max(1, limits.checksAtOnce));
}

int PasswordGate::recentFailures(const Record &record) const
{
    const qint64 since = now() - m_limits.failureWindowMs;
    return int(std::count_if(record.failures.begin(), record.failures.end(),
                             [since](const Failure &f) { return f.at > since; }));
}

QHostAddress PasswordGate::networkOf(const QHostAddress &peer)
{
    if (peer.protocol() != QAbstractSocket::IPv6Protocol)
        return peer;
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4);
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes);
}

int PasswordGate::rank(const QHostAddress &network) const
{
    const auto it = m_records.constFind(network);
    return it == m_records.constEnd() ? 0 : recentFailures(*it) + it->underWay;
}

bool PasswordGate::spent(const Record &record, qint64 t) const
{
    return record.underWay == 0 && record.lockedUntil <= t &&
           (record.failures.isEmpty() || record.failures.last().at <= t - m_limits.failureWindowMs);
}

qint64 PasswordGate::lockedFor(const QHostAddress &peer) const
{
    const auto it = m_records.constFind(networkOf(peer));
    if (it == m_records.constEnd())
        return 0;
    const qint64 locked = std::max<qint64>(0, it->lockedUntil - now());
    if (locked > 0)
        return locked;
    // Checks under way count as failures: an address cannot have more
    // guesses in flight than the failures that would lock it.
    if (it->underWay > 0 && recentFailures(*it) + it->underWay >= m_limits.maxFailures)
        return std::max(1, m_limits.firstLockMs);
    return 0;
}

void PasswordGate::settle(const QHostAddress &network, const QString &name, bool success)
{
    const qint64 t = now();
    if (success) {
        // Only this account's failures from this network go: a login to
        // another account (the guest's, whose password all know) neither
        // wipes out the guesses at this one nor ends a lock.
        const auto it = m_records.find(network);
        if (it == m_records.end())
            return;
        it->failures.removeIf([&name](const Failure &f) { return f.name == name; });
        if (spent(*it, t))
            m_records.erase(it);
        return;
    }
    Record &r = m_records[network];
    r.failures.append(Failure{t, name});
    while (!r.failures.isEmpty() && r.failures.first().at <= t - m_limits.failureWindowMs)
        r.failures.removeFirst();
    if (r.failures.size() >= m_limits.maxFailures && r.lockedUntil <= t) {
        r.nextLockMs =
            r.nextLockMs == 0 ? m_limits.firstLockMs : std::min(r.nextLockMs * 2, m_limits.maxLockMs);
        r.lockedUntil = t + r.nextLockMs;
    }
    if (m_records.size() > 10000)
        forget(t);
}

void PasswordGate::releaseCheck(const QHostAddress &network)
{
    const auto it = m_records.find(network);
    if (it == m_records.end())
        return;
    --it->underWay;
    if (spent(*it, now()))
        m_records.erase(it);
}

void PasswordGate::forget(qint64 t)
{
    // Many addresses that failed once and went away: keep the table small.
    for (auto it = m_records.begin(); it != m_records.end();)
        it = spent(*it, t) ? m_records.erase(it) : std::next(it);
}

bool PasswordGate::resolve(const std::shared_ptr<const RemoteUsers> &users, const QString &name,
                           const QString &password, const QHostAddress &peer, quint64 asker, Done done)
{
    if (const qint64 wait = lockedFor(peer)) {
        done(Verdict{nullptr, wait});
        return false;
    }
    const QHostAddress network = networkOf(peer);
    QList<std::shared_ptr<RemoteUser>> candidates =
        users ? users->named(name) : QList<std::shared_ptr<RemoteUser>>();
    // A name that is not on the list is checked all the same, against a
    // stand-in: refused at once, it would tell which names exist.
    const bool unknownName = candidates.isEmpty();
    if (unknownName && users)
        candidates.append(users->decoy(name));
    // Known verdicts first: the common case of a client that logged in before.
    bool allKnown = true;
    for (const auto &user : candidates) {
        const std::optional<bool> known = users->knownVerdict(*user, password);
        if (known && *known && !unknownName) {
            settle(network, name, true);
            done(Verdict{user});
            return false;
        }
        allKnown = allKnown && known.has_value();
    }
    if (allKnown) {
        settle(network, name, false);
        done(Verdict{stranger(name, password)});
        return false;
    }

    const QString key = name + QChar(0) + password;
    if (const auto same = m_checks.constFind(key); same != m_checks.constEnd()) {
        (*same)->waiters.append(Waiter{asker, network, std::move(done)});
        m_askedFor.insert(asker, *same);
        return true;
    }
    // A further check of a network that has its share under way is
    // refused at once, as a lock is.
    if (m_records.value(network).underWay >= std::max(1, m_limits.checksPerAddress)) {
        done(Verdict{nullptr, std::max(1, m_limits.firstLockMs)});
        return false;
    }
    ++m_records[network].underWay;
    auto check =
        std::make_shared<Check>(Check{key, users, candidates, unknownName, name, password, network, {}});
    check->waiters.append(Waiter{asker, network, std::move(done)});
    m_checks.insert(key, check);
    m_askedFor.insert(asker, check);
    m_waiting.push_back(check);
    startChecks();
    return true;
}

void PasswordGate::withdraw(quint64 asker)
{
    const auto found = m_askedFor.find(asker);
    if (found == m_askedFor.end())
        return;
    const std::shared_ptr<Check> check = found.value();
    m_askedFor.erase(found);
    check->waiters.removeIf([asker](const Waiter &w) { return w.asker == asker; });
    if (!check->waiters.isEmpty() || check->running)
        return;
    // Nobody waits for its verdict any more: it is not run.
    if (const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), check); waiting != m_waiting.end())
        m_waiting.erase(waiting);
    m_checks.remove(check->key);
    releaseCheck(check->network);
}

void PasswordGate::startChecks()
{
    while (m_running < std::max(1, m_limits.checksAtOnce) && !m_waiting.empty()) {
        // The lowest rank first (an address that guesses two at a time ranks
        // behind one logging in once). Of equals, the one that has waited
        // longest and the one that came last take turns: a user who logs in
        // now is taken soon both while guesses keep coming after it (of
        // those, only the ones whose clients still wait are left) and while
        // a crowd of older ones waits.
        int lowest = std::numeric_limits<int>::max();
        for (auto it = m_waiting.begin(); it != m_waiting.end() && lowest > 1; ++it)
            lowest = std::min(lowest, rank((*it)->network));
        const auto ofLowest = [&](const std::shared_ptr<Check> &c) { return rank(c->network) == lowest; };
        const auto next = m_newestNext
                              ? std::prev(std::find_if(m_waiting.rbegin(), m_waiting.rend(), ofLowest).base())
                              : std::find_if(m_waiting.begin(), m_waiting.end(), ofLowest);
        m_newestNext = !m_newestNext;
        const std::shared_ptr<Check> check = *next;
        m_waiting.erase(next);
        check->running = true;
        ++m_running;
        run(check);
    }
}

void PasswordGate::run(const std::shared_ptr<Check> &check)
{
    QPointer<PasswordGate> gate(this);
    m_pool.start([gate, check]() {
        std::shared_ptr<RemoteUser> found;
        for (const auto &user : check->candidates)
            if (check->users->check(*user, check->password)) {
                found = user;
                break;
            }
        if (!gate)
            return;
        QMetaObject::invokeMethod(
            gate.data(), [gate, check, found] { gate->checked(check, found); }, Qt::QueuedConnection);
    });
}

void PasswordGate::checked(const std::shared_ptr<Check> &check, const std::shared_ptr<RemoteUser> &found)
{
    --m_running;
    m_checks.remove(check->key);
    const std::shared_ptr<RemoteUser> user = check->stranger ? nullptr : found;
    for (const Waiter &waiter : check->waiters) {
        m_askedFor.remove(waiter.asker);
        settle(waiter.network, check->name, user != nullptr);
    }
    // A guess whose client went away while it was checked still counts for
    // the network that made it.
    if (check->waiters.isEmpty() && !user)
        settle(check->network, check->name, false);
    releaseCheck(check->network);
    // The pool goes on with the next check before these requests are served.
    startChecks();
    for (const Waiter &waiter : check->waiters)
        waiter.done(Verdict{user ? user : stranger(check->name, check->password)});
}

} // namespace tvl
