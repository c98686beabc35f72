#include "webserver/RemoteUser.h"

namespace tvl {

void RemoteUser::addPermission(const QString &permName)
{
    if (!Permissions->Exists(permName))
        Permissions->Add(permName, 1);
}

void RemoteUser::removePermission(const QString &permName)
{
    if (Permissions->Exists(permName))
        Permissions->Remove(permName);
}

bool RemoteUser::hasPermission(const QString &permName) const
{
    // A user holds a handful of permissions: comparing them is cheaper than
    // hashing the name, and this is asked several times for every request.
    for (const auto &[name, value] : *Permissions)
        if (name == permName || name == QLatin1String("all"))
            return true;
    return false;
}

} // namespace tvl
