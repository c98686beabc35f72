#pragma once
// What a client's address stands for where the server counts clients
// (failed logins and their locks, client admission, its share of the
// server's time): an IPv4 address itself, also when it arrives written as
// an IPv6-mapped one; an IPv6 address its /64. One host picks its IPv6
// addresses from its /64 at will (privacy addresses), and one network gets
// a whole /64: any address of it is the same client.
#include <QHostAddress>
#include <QString>

namespace tvl {

// The client an address stands for: the IPv4 address, or the IPv6
// address with its last 64 bits cleared.
QHostAddress clientNetwork(const QHostAddress &peer);

// The address with all but its first `bits` bits cleared (an IPv6-mapped
// IPv4 address is taken as the IPv4 address it stands for).
QHostAddress addressPrefix(const QHostAddress &peer, int bits);

// The client as text: an IPv4 address in dotted form, an IPv6 client as
// its network followed by "/64" ("2001:db8:1::/64"). A text that is no
// address (nor such a network) is returned unchanged.
QString clientNetworkText(const QString &address);

} // namespace tvl
