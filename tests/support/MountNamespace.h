#pragma once
// Mounts of a test process's own: the first call puts the process into a
// mount namespace of its own with private mounts, so nothing outside sees
// what it mounts; programs it starts afterwards see them too. Empty when
// that worked, else why not (it needs the rights for it; CI runs as root).
#include <QString>

namespace tvl::test {

QString ownMountNamespace();

} // namespace tvl::test
