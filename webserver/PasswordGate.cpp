#include "webserver/PasswordGate.h"

#include <QPointer>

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

qint64 PasswordGate::lockedFor(const QHostAddress &peer) const
{
    const auto it = m_records.constFind(peer);
    if (it == m_records.constEnd())
        return 0;
    return std::max<qint64>(0, it->lockedUntil - now());
}

void PasswordGate::settle(const QHostAddress &peer, bool success)
{
    if (success) {
        m_records.remove(peer);
        return;
    }
    Record &r = m_records[peer];
    const qint64 t = now();
    r.failures.append(t);
    while (!r.failures.isEmpty() && r.failures.first() <= t - m_limits.failureWindowMs)
        r.failures.removeFirst();
    if (r.failures.size() >= m_limits.maxFailures && r.lockedUntil <= t) {
        r.nextLockMs =
            r.nextLockMs == 0 ? m_limits.firstLockMs : std::min(r.nextLockMs * 2, m_limits.maxLockMs);
        r.lockedUntil = t + r.nextLockMs;
    }
    // Many addresses that failed once and went away: keep the table small.
    if (m_records.size() > 10000)
        for (auto it = m_records.begin(); it != m_records.end();)
            it = it->lockedUntil <= t && it->failures.last() <= t - m_limits.failureWindowMs
                     ? m_records.erase(it)
                     : std::next(it);
}

void PasswordGate::resolve(const std::shared_ptr<const RemoteUsers> &users, const QString &name,
                           const QString &password, const QHostAddress &peer, Done done)
{
    const QList<std::shared_ptr<RemoteUser>> candidates =
        users ? users->named(name) : QList<std::shared_ptr<RemoteUser>>();
    // Known verdicts first: the common case of a client that logged in before.
    bool allKnown = true;
    for (const auto &user : candidates) {
        const std::optional<bool> known = users->knownVerdict(*user, password);
        if (known && *known) {
            settle(peer, true);
            done(user);
            return;
        }
        allKnown = allKnown && known.has_value();
    }
    if (allKnown) {
        settle(peer, false);
        done(stranger(name, password));
        return;
    }

    ++m_underWay;
    QPointer<PasswordGate> gate(this);
    m_pool.start([gate, users, candidates, name, password, peer, done = std::move(done)] {
        std::shared_ptr<RemoteUser> found;
        for (const auto &user : candidates)
            if (users->check(*user, password)) {
                found = user;
                break;
            }
        if (!gate)
            return;
        QMetaObject::invokeMethod(
            gate.data(),
            [gate, found, name, password, peer, done] {
                --gate->m_underWay;
                gate->settle(peer, found != nullptr);
                done(found ? found : stranger(name, password));
            },
            Qt::QueuedConnection);
    });
}

} // namespace tvl
