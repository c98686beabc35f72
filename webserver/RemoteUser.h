#pragma once
// One web user: name, password and the set of permission names.
#include "webserver/JSON.h"

#include <QString>

namespace tvl {

class RemoteUser {
public:
    QString userName;
    QString userPasswort;
    // The stored slow hash of the password; when it is set, userPasswort is
    // empty and the list's password check compares against the hash.
    QString userPasswortHash;
    // Permission name (exact, case-sensitive) to the number 1; written into
    // the JSON replies as it stands.
    std::shared_ptr<JsonMap> Permissions = newJsonMap();

    void addPermission(const QString &permName);
    void removePermission(const QString &permName);
    // True when the user holds "all" or the name.
    bool hasPermission(const QString &permName) const;
};

} // namespace tvl
