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
    for (const auto &user : m_users)
        if (user->userName == userName &&
            (m_check ? m_check(*user, userPasswort) : user->userPasswort == userPasswort))
            return user;
    auto stranger = std::make_shared<RemoteUser>();
    stranger->userName = userName;
    stranger->userPasswort = userPasswort;
    return stranger;
}

} // namespace tvl
