#include "webserver/PasswordGate.h"

#include <QPointer>

#include <algorithm>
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
                             [since](qint64 at) { return at > since; }));
}

qint64 PasswordGate::lockedFor(const QHostAddress &peer) const
{
    const auto it = m_records.constFind(peer);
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

void PasswordGate::settle(const QHostAddress &peer, bool success)
{
    const qint64 t = now();
    Record &r = m_records[peer];
    if (success) {
        if (r.underWay == 0)
            m_records.remove(peer);
        else
            r = Record{{}, 0, 0, r.underWay};
        return;
    }
    r.failures.append(t);
    while (!r.failures.isEmpty() && r.failures.first() <= t - m_limits.failureWindowMs)
        r.failures.removeFirst();
    if (r.failures.size() >= m_limits.maxFailures && r.lockedUntil <= t) {
        r.nextLockMs =
            r.nextLockMs == 0 ? m_limits.firstLockMs : std::min(r.nextLockMs * 2, m_limits.maxLockMs);
        r.lockedUntil = t + r.nextLockMs;
    }
    if (m_records.size() > 10000)
        forget(t);
}

void PasswordGate::forget(qint64 t)
{
    // Many addresses that failed once and went away: keep the table small.
    for (auto it = m_records.begin(); it != m_records.end();)
        it = it->underWay == 0 && it->lockedUntil <= t &&
                     (it->failures.isEmpty() || it->failures.last() <= t - m_limits.failureWindowMs)
                 ? m_records.erase(it)
                 : std::next(it);
}

bool PasswordGate::resolve(const std::shared_ptr<const RemoteUsers> &users, const QString &name,
                           const QString &password, const QHostAddress &peer, Done done)
{
    if (const qint64 wait = lockedFor(peer)) {
        done(Verdict{nullptr, wait});
        return false;
    }
    const QList<std::shared_ptr<RemoteUser>> candidates =
        users ? users->named(name) : QList<std::shared_ptr<RemoteUser>>();
    // Known verdicts first: the common case of a client that logged in before.
    bool allKnown = true;
    for (const auto &user : candidates) {
        const std::optional<bool> known = users->knownVerdict(*user, password);
        if (known && *known) {
            settle(peer, true);
            done(Verdict{user});
            return false;
        }
        allKnown = allKnown && known.has_value();
    }
    if (allKnown) {
        settle(peer, false);
        done(Verdict{stranger(name, password)});
        return false;
    }

    const QString key = name + QChar(0) + password;
    if (const auto same = m_checks.constFind(key); same != m_checks.constEnd()) {
        (*same)->waiters.append(Waiter{peer, std::move(done)});
        return true;
    }
    Record &r = m_records[peer];
    if (r.underWay >= std::max(1, m_limits.checksPerAddress)) {
        done(Verdict{nullptr, std::max(1, m_limits.firstLockMs)});
        return false;
    }
    ++r.underWay;
    auto check = std::make_shared<Check>(Check{key, users, candidates, name, password, peer, {}});
    check->waiters.append(Waiter{peer, std::move(done)});
    m_checks.insert(key, check);
    m_waiting.push_back(check);
    startChecks();
    return true;
}

void PasswordGate::startChecks()
{
    while (m_running < std::max(1, m_limits.checksAtOnce) && !m_waiting.empty()) {
        // The address with the fewest failures and checks under way first
        // (one that guesses two at a time ranks behind one logging in once);
        // of equals, the check that came last: guesses that pile up from
        // many addresses do not keep a user who logs in now behind them.
        auto next = m_waiting.end();
        int fewest = std::numeric_limits<int>::max();
        for (auto it = m_waiting.end(); it != m_waiting.begin() && fewest > 1;) {
            --it;
            const auto record = m_records.constFind((*it)->peer);
            const int rank = record == m_records.constEnd() ? 1 : recentFailures(*record) + record->underWay;
            if (rank < fewest) {
                fewest = rank;
                next = it;
            }
        }
        const std::shared_ptr<Check> check = *next;
        m_waiting.erase(next);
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
    const auto record = m_records.find(check->peer);
    if (record != m_records.end())
        --record->underWay;
    for (const Waiter &waiter : check->waiters)
        settle(waiter.peer, found != nullptr);
    // The pool goes on with the next check before these requests are served.
    startChecks();
    for (const Waiter &waiter : check->waiters)
        waiter.done(Verdict{found ? found : stranger(check->name, check->password)});
}

} // namespace tvl
