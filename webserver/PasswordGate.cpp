#include "webserver/PasswordGate.h"

#include "webserver/ClientNetwork.h"

#include <QPointer>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <iterator>

#include <sys/resource.h>
#include <unistd.h>

namespace tvl {

namespace {

std::shared_ptr<RemoteUser> stranger(const QString &name, const QString &password)
{
    auto user = std::make_shared<RemoteUser>();
    user->userName = name;
    user->userPasswort = password;
    return user;
}

// The neighbourhoods of a network, nearest first: each holds at most 256 of
// the next smaller ones.
constexpr int kIPv4Areas[] = {24, 16, 8};
constexpr int kIPv6Areas[] = {56, 48, 40, 32};

// A password hash keeps a core busy for a while, on each pool thread. Where
// the server's own thread wants the same core (a listener's request, the
// next connections), it goes first: the pool's threads run at a lower
// priority, and take what the server's thread leaves.
constexpr int kCheckNiceness = 10;

void lowerThisThread()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const pid_t self = ::gettid();
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, id_t(self));
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, id_t(self), std::min(19, now + kCheckNiceness));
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

PasswordGate::Areas PasswordGate::areasOf(const QHostAddress &network)
{
    Areas areas;
    if (network.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = network.toIPv4Address();
        for (size_t i = 0; i < std::size(kIPv4Areas); ++i)
            areas[i] = {0, v4 & (0xffffffffu << (32 - kIPv4Areas[i])), kIPv4Areas[i]};
    } else if (network.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = network.toIPv6Address();
        quint64 high = 0;
        for (int i = 0; i < 8; ++i)
            high = (high << 8) | bytes.c[i];
        for (size_t i = 0; i < std::size(kIPv6Areas); ++i)
            areas[i] = {high & (~quint64(0) << (64 - kIPv6Areas[i])), 0, kIPv6Areas[i]};
    }
    return areas;
}

int PasswordGate::recentFailures(const Record &record) const
{
    const qint64 since = now() - m_limits.failureWindowMs;
    return int(std::count_if(record.failures.begin(), record.failures.end(),
                             [since](const Failure &f) { return f.at > since; }));
}

int PasswordGate::areaFailures(Area &area, qint64 t) const
{
    // Two windows, the current one and the one before, each a count: the
    // one before counts for the part of it that still lies within a window
    // of now.
    const qint64 window = std::max(1, m_limits.failureWindowMs);
    if (t - area.windowStart >= 2 * window) {
        area.windowStart = t;
        area.previous = area.current = 0;
    } else if (t - area.windowStart >= window) {
        area.windowStart += window;
        area.previous = area.current;
        area.current = 0;
    }
    const qint64 left = window - (t - area.windowStart);
    return area.current + int((qint64(area.previous) * left + window - 1) / window);
}

bool PasswordGate::spent(const Record &record, qint64 t) const
{
    return record.underWay == 0 && record.lockedUntil <= t &&
           (record.failures.isEmpty() || record.failures.last().at <= t - m_limits.failureWindowMs);
}

bool PasswordGate::spent(Area &area, qint64 t) const
{
    return area.underWay == 0 && areaFailures(area, t) == 0;
}

qint64 PasswordGate::lockedFor(const QHostAddress &peer) const
{
    const auto it = m_records.constFind(clientNetwork(peer));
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

bool PasswordGate::mayPassLock(const QHostAddress &network, const QString &name) const
{
    // Only an account nobody behind the network has tried wrongly: were a
    // guess at it refused by the lock and its right password let through,
    // the lock would tell at once which guess was right.
    const auto it = m_records.constFind(network);
    if (it == m_records.constEnd())
        return true;
    const qint64 since = now() - m_limits.failureWindowMs;
    return !it->everyName && std::none_of(it->failures.begin(), it->failures.end(),
                                          [&](const Failure &f) { return f.at > since && f.name == name; });
}

void PasswordGate::noteRefused(const QHostAddress &network, const QString &name)
{
    // A guess the lock refused counts against its account once, so that
    // account's right password no longer passes the lock either. A guesser
    // trying ever new names makes every name count, at no cost per name.
    const auto it = m_records.find(network);
    if (it == m_records.end() || it->everyName || !mayPassLock(network, name))
        return;
    if (it->failures.size() >= kNamesNotedWhileLocked)
        it->everyName = true;
    else
        it->failures.append(Failure{now(), name});
}

void PasswordGate::countFailure(const QHostAddress &network, const QString &name, qint64 t)
{
    // A failure counts until its window has passed, whoever logs in
    // meanwhile: nothing tells the client that made it from another behind
    // the same network (a NAT, a /64), and a success that cleared the
    // account's failures would let a guesser beside a logged-in user of that
    // account guess on without ever being locked.
    Record &r = m_records[network];
    r.failures.append(Failure{t, name});
    r.lastFailure = t;
    while (!r.failures.isEmpty() && r.failures.first().at <= t - m_limits.failureWindowMs)
        r.failures.removeFirst();
    if (r.failures.size() >= m_limits.maxFailures && r.lockedUntil <= t) {
        r.nextLockMs =
            r.nextLockMs == 0 ? m_limits.firstLockMs : std::min(r.nextLockMs * 2, m_limits.maxLockMs);
        r.lockedUntil = t + r.nextLockMs;
    }
    for (const AreaKey &key : areasOf(network)) {
        if (key.isNull())
            continue;
        Area &area = m_areas[key];
        areaFailures(area, t);
        ++area.current;
        area.lastFailure = t;
    }
    m_counted.push_back(Counted{t, network});
    forgetOld(t);
}

void PasswordGate::forgetOld(qint64 t)
{
    // A failure counts for its network until the window has passed (or its
    // lock has ended), for a neighbourhood for two windows; each is looked
    // at once, when it is the oldest one remembered. Only a record's newest
    // failure lets it go: one that failed again since waits for that one.
    const qint64 window = std::max(1, m_limits.failureWindowMs);
    const qint64 horizon = std::max<qint64>(2 * window, m_limits.maxLockMs);
    const size_t most = size_t(std::max(1, m_limits.maxNetworks));
    while (!m_counted.empty()) {
        const Counted oldest = m_counted.front();
        // Beyond the most that may be remembered, the oldest goes before
        // its time, lock and all.
        const bool early = m_counted.size() > most;
        if (!early && oldest.at > t - horizon)
            break;
        m_counted.pop_front();
        const auto record = m_records.find(oldest.network);
        if (record != m_records.end() && record->lastFailure == oldest.at) {
            record->failures.clear();
            record->everyName = false;
            record->lockedUntil = 0;
            if (record->underWay == 0)
                m_records.erase(record);
        }
        for (const AreaKey &key : areasOf(oldest.network)) {
            const auto area = key.isNull() ? m_areas.end() : m_areas.find(key);
            if (area == m_areas.end() || area->lastFailure != oldest.at)
                continue;
            area->current = area->previous = 0;
            if (area->underWay == 0)
                m_areas.erase(area);
        }
    }
}

void PasswordGate::holdCheck(const QHostAddress &network, const Areas &areas)
{
    ++m_records[network].underWay;
    for (const AreaKey &key : areas)
        if (!key.isNull())
            ++m_areas[key].underWay;
}

void PasswordGate::releaseCheck(const QHostAddress &network, const Areas &areas)
{
    const qint64 t = now();
    if (const auto it = m_records.find(network); it != m_records.end()) {
        --it->underWay;
        if (spent(*it, t))
            m_records.erase(it);
    }
    for (const AreaKey &key : areas) {
        const auto it = key.isNull() ? m_areas.end() : m_areas.find(key);
        if (it == m_areas.end())
            continue;
        --it->underWay;
        if (spent(*it, t))
            m_areas.erase(it);
    }
}

PasswordGate::Rank PasswordGate::rankOf(const QHostAddress &network, const Areas &areas)
{
    // What the neighbourhoods do together first: a neighbourhood's load
    // counts by its order of magnitude (two alike in what they do are
    // equals), and the sum of them all decides. Neighbourhoods two checks
    // share add the same to both; those they do not share decide, however
    // many levels an address family has. Of equal sums, the widest
    // neighbourhood first; the network itself last: a flood from another
    // neighbourhood ranks behind every user of a quiet one however fresh
    // its networks are, and what one network did (a user who mistyped
    // once) weighs only among equal neighbourhoods.
    const qint64 t = now();
    Rank rank{};
    for (size_t i = 0; i < areas.size(); ++i) {
        const auto it = areas[i].isNull() ? m_areas.end() : m_areas.find(areas[i]);
        if (it == m_areas.end())
            continue;
        const int load = int(std::bit_width(unsigned(areaFailures(*it, t) + it->underWay)));
        rank[areas.size() - i] = load;
        rank[0] += load;
    }
    if (const auto it = m_records.constFind(network); it != m_records.constEnd())
        rank[areas.size() + 1] = recentFailures(*it) + it->underWay;
    return rank;
}

void PasswordGate::rerank()
{
    // Ranks follow what each network and neighbourhood did since its check
    // came (checks ended, failures counted), not what stood when it came.
    if (m_waiting.empty())
        return;
    std::map<Rank, std::deque<std::shared_ptr<Check>>> ranked;
    for (auto &[rank, checks] : m_waiting)
        for (std::shared_ptr<Check> &check : checks) {
            check->rank = rankOf(check->network, check->areas);
            ranked[check->rank].push_back(std::move(check));
        }
    for (auto &[rank, checks] : ranked)
        std::sort(checks.begin(), checks.end(),
                  [](const auto &a, const auto &b) { return a->arrival < b->arrival; });
    m_waiting = std::move(ranked);
}

bool PasswordGate::resolve(const std::shared_ptr<const RemoteUsers> &users, const QString &name,
                           const QString &password, const QHostAddress &peer, quint64 asker, Done done)
{
    forgetOld(now());
    const QHostAddress network = clientNetwork(peer);
    QList<std::shared_ptr<RemoteUser>> candidates =
        users ? users->named(name) : QList<std::shared_ptr<RemoteUser>>();
    // A name that is not on the list is checked all the same, against a
    // stand-in: refused at once, it would tell which names exist.
    const bool unknownName = candidates.isEmpty();
    if (unknownName && users)
        candidates.append(users->decoy(name));
    // Known verdicts first: the common case of a client that logged in
    // before. A password proved already is no guess, so the lock does not
    // stop it: one guesser behind a shared address (a NAT, a /64) must not
    // shut out the people there who are logged in.
    const qint64 wait = lockedFor(peer);
    bool allKnown = true;
    for (const auto &user : candidates) {
        const std::optional<bool> known = users->knownVerdict(*user, password);
        if (known && *known && !unknownName && (wait == 0 || mayPassLock(network, name))) {
            done(Verdict{user});
            return false;
        }
        allKnown = allKnown && known.has_value();
    }
    if (wait) {
        noteRefused(network, name);
        done(Verdict{nullptr, wait});
        return false;
    }
    if (allKnown) {
        countFailure(network, name, now());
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
    const qint64 comeBack = std::max(1, m_limits.firstLockMs);
    if (m_records.value(network).underWay >= std::max(1, m_limits.checksPerAddress)) {
        done(Verdict{nullptr, comeBack});
        return false;
    }
    const Areas areas = areasOf(network);
    holdCheck(network, areas);
    auto check = std::make_shared<Check>(Check{
        key, users, candidates, unknownName, name, password, network, areas, rankOf(network, areas), {}});
    check->arrival = m_arrivals++;
    // Every place taken: the newest of the worst rank makes room, when it
    // ranks below this one; otherwise this one is refused as a lock is.
    if (m_waitingCount >= std::max(1, m_limits.maxWaitingChecks)) {
        const auto worst = std::prev(m_waiting.end());
        if (!(check->rank < worst->first)) {
            releaseCheck(network, areas);
            done(Verdict{nullptr, comeBack});
            return false;
        }
        refuseWaiting(worst->second.back());
    }
    check->waiters.append(Waiter{asker, network, std::move(done)});
    m_checks.insert(key, check);
    m_askedFor.insert(asker, check);
    enqueue(check);
    startChecks();
    return true;
}

void PasswordGate::enqueue(const std::shared_ptr<Check> &check)
{
    m_waiting[check->rank].push_back(check);
    ++m_waitingCount;
}

bool PasswordGate::unqueue(const std::shared_ptr<Check> &check)
{
    const auto bucket = m_waiting.find(check->rank);
    if (bucket == m_waiting.end())
        return false;
    const auto it = std::find(bucket->second.begin(), bucket->second.end(), check);
    if (it == bucket->second.end())
        return false;
    bucket->second.erase(it);
    if (bucket->second.empty())
        m_waiting.erase(bucket);
    --m_waitingCount;
    return true;
}

void PasswordGate::refuseWaiting(std::shared_ptr<Check> check)
{
    unqueue(check);
    m_checks.remove(check->key);
    releaseCheck(check->network, check->areas);
    const QList<Waiter> waiters = std::exchange(check->waiters, {});
    for (const Waiter &waiter : waiters)
        m_askedFor.remove(waiter.asker);
    for (const Waiter &waiter : waiters)
        waiter.done(Verdict{nullptr, std::max(1, m_limits.firstLockMs)});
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
    unqueue(check);
    m_checks.remove(check->key);
    releaseCheck(check->network, check->areas);
}

void PasswordGate::startChecks()
{
    while (m_running < std::max(1, m_limits.checksAtOnce) && !m_waiting.empty()) {
        // The best rank first. Of equals, the one that has waited longest
        // and the one that came last take turns: a user who logs in now is
        // taken soon both while equals keep coming after it (of those, only
        // the ones whose clients still wait are left) and while a crowd of
        // older ones waits.
        const auto best = m_waiting.begin();
        std::deque<std::shared_ptr<Check>> &equals = best->second;
        std::shared_ptr<Check> check;
        if (m_newestNext) {
            check = equals.back();
            equals.pop_back();
        } else {
            check = equals.front();
            equals.pop_front();
        }
        m_newestNext = !m_newestNext;
        if (equals.empty())
            m_waiting.erase(best);
        --m_waitingCount;
        check->running = true;
        ++m_running;
        run(check);
    }
}

void PasswordGate::run(const std::shared_ptr<Check> &check)
{
    QPointer<PasswordGate> gate(this);
    m_pool.start([gate, check]() {
        lowerThisThread();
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
        if (!user)
            countFailure(waiter.network, check->name, now());
    }
    // A guess whose client went away while it was checked still counts for
    // the network that made it.
    if (check->waiters.isEmpty() && !user)
        countFailure(check->network, check->name, now());
    releaseCheck(check->network, check->areas);
    // The pool goes on with the next check before these requests are served.
    rerank();
    startChecks();
    for (const Waiter &waiter : check->waiters)
        waiter.done(Verdict{user ? user : stranger(check->name, check->password)});
}

} // namespace tvl
