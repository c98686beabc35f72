#pragma once
// The list of web users. Users are shared: the list and every request that
// looked a user up hold it jointly.
#include "webserver/RemoteUser.h"

#include <QList>

#include <functional>

#include <memory>

namespace tvl {

class RemoteUsers {
public:
    std::shared_ptr<RemoteUser> Add(const QString &userName, const QString &userPasswort);
    // The first user with this exact name and password; otherwise a new user
    // with them and no permissions, not added to the list.
    std::shared_ptr<RemoteUser> getUser(const QString &userName, const QString &userPasswort) const;
    const QList<std::shared_ptr<RemoteUser>> &getAllUsers() const { return m_users; }

    // How a given password is checked against a user of the list; without
    // one, it must equal userPasswort.
    using PasswordCheck = std::function<bool(const RemoteUser &user, const QString &password)>;
    void setPasswordCheck(PasswordCheck check) { m_check = std::move(check); }

private:
    PasswordCheck m_check;
    QList<std::shared_ptr<RemoteUser>> m_users;
};

} // namespace tvl
