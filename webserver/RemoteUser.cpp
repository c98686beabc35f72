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
    return Permissions->Exists(QStringLiteral("all")) || Permissions->Exists(permName);
}

} // namespace tvl
