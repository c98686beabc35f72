/*
 * Holds the web users and answers for a name and password: getUser and check run the full password
 * check (the one set, or plain equality), while knownVerdict answers only without the full check,
 * and named and decoy give the gate what to check against.
 */
#include "webserver/RemoteUsers.h"

namespace tvl {

std::shared_ptr<RemoteUser> RemoteUsers::Add(const QString &userName, const QString &userPasswort)
{
    auto user = std::make_shared<RemoteUser>();
    user->userName = userName;
    user->userPasswort = userPasswort;
    m_users.append(user);
    return user;
}

std::shared_ptr<RemoteUser> RemoteUsers::getUser(const QString &userName, const QString &userPasswort) const
{
    // Each listed user of that name is tried in list order, so the check may run once for each of
    // them.
    for (const auto &user : m_users)
        if (user->userName == userName && check(*user, userPasswort))
            return user;
    auto stranger = std::make_shared<RemoteUser>();
    stranger->userName = userName;
    stranger->userPasswort = userPasswort;
    return stranger;
}

QList<std::shared_ptr<RemoteUser>> RemoteUsers::named(const QString &userName) const
{
    QList<std::shared_ptr<RemoteUser>> found;
    for (const auto &user : m_users)
        if (user->userName == userName)
            found.append(user);
    return found;
}

std::shared_ptr<RemoteUser> RemoteUsers::decoy(const QString &userName) const
{
    auto user = std::make_shared<RemoteUser>();
    user->userName = userName;
    user->userPasswortHash = m_decoyHash;
    return user;
}

bool RemoteUsers::check(const RemoteUser &user, const QString &password) const
{
    return m_check ? m_check(user, password) : user.userPasswort == password;
}

std::optional<bool> RemoteUsers::knownVerdict(const RemoteUser &user, const QString &password) const
{
    if (!m_check)
        return user.userPasswort == password;
    if (m_known)
        return m_known(user, password);
    // With a full check set but no known-verdict function, nothing is known until the full check
    // runs.
    return std::nullopt;
}

} // namespace tvl
