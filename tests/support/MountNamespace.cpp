/*
 * Enters a mount namespace of its own once per process and caches the outcome, so later calls
 * return the same text (empty on success) without unsharing again.
 */
#include "tests/support/MountNamespace.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace tvl::test {

QString ownMountNamespace()
{
    static const QString reason = []() -> QString {
        const auto why = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("cannot have mounts of its own (unshare: %1)").arg(why());
        // Recursive private propagation keeps mounts made here from reaching the namespace this
        // one was copied from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("cannot keep its mounts private (%1)").arg(why());
        return QString();
    }();
    return reason;
}

} // namespace tvl::test
