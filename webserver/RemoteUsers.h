#pragma once
// The list of web users. Users are shared: the list and every request that
// looked a user up hold it jointly.
#include "webserver/RemoteUser.h"

#include <QList>

#include <functional>
#include <optional>

#include <memory>

namespace tvl {

// The length of the passwords the server makes for new accounts: 16 of 62
// letters and digits, about 95 bits.
inline constexpr int NewWebPasswordLength = 16;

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
    // A check that answers only from what is known already, without the slow
    // work: the verdict, or nothing when the full check has to run.
    using KnownVerdict = std::function<std::optional<bool>(const RemoteUser &user, const QString &password)>;
    void setKnownVerdict(KnownVerdict known) { m_known = std::move(known); }

    // The users of that exact name, in list order.
    QList<std::shared_ptr<RemoteUser>> named(const QString &userName) const;
    // A user of that name, not on the list, whose check costs what a listed
    // user's does: what a name that is not on the list is checked against.
    // Its verdict means nothing; the stored hash it carries is set here.
    std::shared_ptr<RemoteUser> decoy(const QString &userName) const;
    void setDecoyHash(const QString &hash) { m_decoyHash = hash; }
    // The full check of a password; safe on any thread when the check set is.
    bool check(const RemoteUser &user, const QString &password) const;
    // The verdict without slow work, when there is one.
    std::optional<bool> knownVerdict(const RemoteUser &user, const QString &password) const;

private:
    PasswordCheck m_check;
    KnownVerdict m_known;
    QString m_decoyHash;
    QList<std::shared_ptr<RemoteUser>> m_users;
};

} // namespace tvl
