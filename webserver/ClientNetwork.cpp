#include "webserver/ClientNetwork.h"

#include <algorithm>
#include <iterator>

namespace tvl {

namespace {

// The IPv4 address an address stands for, when it is one.
bool asIPv4(const QHostAddress &peer, quint32 *v4)
{
    if (peer.protocol() == QAbstractSocket::IPv4Protocol) {
        *v4 = peer.toIPv4Address();
        return true;
    }
    bool mapped = false;
    *v4 = peer.toIPv4Address(&mapped);
    return peer.protocol() == QAbstractSocket::IPv6Protocol && mapped;
}

} // namespace

QHostAddress addressPrefix(const QHostAddress &peer, int bits)
{
    quint32 v4 = 0;
    if (asIPv4(peer, &v4)) {
        bits = std::clamp(bits, 0, 32);
        return QHostAddress(bits == 0 ? 0u : v4 & (0xffffffffu << (32 - bits)));
    }
    if (peer.protocol() != QAbstractSocket::IPv6Protocol)
        return peer;
    bits = std::clamp(bits, 0, 128);
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    if (bits % 8)
        bytes.c[bits / 8] &= quint8(0xff << (8 - bits % 8));
    std::fill(std::begin(bytes.c) + (bits + 7) / 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes);
}

QHostAddress clientNetwork(const QHostAddress &peer)
{
    if (peer.protocol() == QAbstractSocket::IPv4Protocol)
        return peer; // shared, not made anew for every request
    quint32 v4 = 0;
    if (asIPv4(peer, &v4))
        return QHostAddress(v4);
    return addressPrefix(peer, 64);
}

QString clientNetworkText(const QString &address)
{
    QHostAddress peer;
    if (!peer.setAddress(address)) {
        // A network recorded as such ("2001:db8:1::/64").
        const std::pair<QHostAddress, int> subnet = QHostAddress::parseSubnet(address);
        if (subnet.first.protocol() != QAbstractSocket::IPv6Protocol || subnet.second < 64)
            return address;
        peer = subnet.first;
    }
    // A zone ("fe80::1%eth0") names the link the address was seen on, not
    // another client.
    peer.setScopeId(QString());
    const QHostAddress network = clientNetwork(peer);
    if (network.protocol() == QAbstractSocket::IPv4Protocol)
        return network.toString();
    return network.toString() + QStringLiteral("/64");
}

} // namespace tvl
