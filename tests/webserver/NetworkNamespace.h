#pragma once
// A network of the test's own, for clients from many IPv6 networks: the
// first call puts the calling thread (the test's, on which the server runs
// as well) into a network namespace of its own, with loopback up and the
// documentation prefix 2001:db8::/32 delivered to it, so a client can
// connect to the server from any address of that prefix (RawConnection
// binds such an address). IPv4 loopback works there as before. Empty when
// that worked, else why not (it needs the rights for it; CI runs as root).
#include <QString>

namespace tvl::test {

QString ownNetworkWithIPv6();

} // namespace tvl::test
