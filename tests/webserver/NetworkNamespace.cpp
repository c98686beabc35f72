/*
 * Gives the calling thread a private network namespace and sets it up once. It calls unshare,
 * brings loopback up through interface-flag ioctls, then asks the kernel over netlink to route the
 * IPv6 prefix 2001:db8::/32 locally on loopback. Each step returns an empty text when it works, or
 * a message naming the step and the system's error text. The first failure becomes the result and
 * the later steps are skipped. A function-local static keeps that result, so later calls neither
 * repeat the work nor try again after a failure.
 */
#include "tests/webserver/NetworkNamespace.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvl::test {

namespace {

QString why(const char *what)
{
    // Reads errno, so it must be called straight after the failing call, before anything else can
    // change errno.
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

QString loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return why("socket");
    // The flags are read first so that setting IFF_UP keeps every other flag the interface already
    // has.
    ifreq request{};
    // At most IFNAMSIZ-1 bytes are copied, so the last byte keeps the zero from
    // value-initialisation and the name stays terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString problem;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        problem = why("reading the loopback's flags");
    else {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            problem = why("bringing the loopback up");
    }
    ::close(fd);
    return problem;
}

// What "ip -6 route add local 2001:db8::/32 dev lo" does.
QString documentationPrefixToLoopback()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return why("netlink socket");
    // The 64 bytes for attributes hold both attributes added below: RTA_LENGTH(16) is 20 for the
    // address and RTA_LENGTH(4) is 8 for the interface index, 28 in all.
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } message{};
    message.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    message.header.nlmsg_type = RTM_NEWROUTE;
    // EXCL makes the request fail if the route already exists. ACK asks for an answer even when it
    // succeeds, which the recv below waits for.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    message.header.nlmsg_seq = 1;
    message.route.rtm_family = AF_INET6;
    // 32 is the prefix length, so every address in 2001:db8::/32 is delivered to loopback.
    message.route.rtm_dst_len = 32;
    message.route.rtm_table = RT_TABLE_LOCAL;
    message.route.rtm_protocol = RTPROT_BOOT;
    message.route.rtm_scope = RT_SCOPE_HOST;
    message.route.rtm_type = RTN_LOCAL;
    const auto add = [&message](unsigned short type, const void *data, size_t length) {
        // Each attribute is placed at the aligned end of the message so far, and nlmsg_len then
        // grows past it, so the second attribute follows the first.
        auto *attribute = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&message) +
                                                     NLMSG_ALIGN(message.header.nlmsg_len));
        attribute->rta_type = type;
        attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
        std::memcpy(RTA_DATA(attribute), data, length);
        message.header.nlmsg_len = NLMSG_ALIGN(message.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    };
    in6_addr prefix{};
    ::inet_pton(AF_INET6, "2001:db8::", &prefix);
    const int loopback = int(::if_nametoindex("lo"));
    add(RTA_DST, &prefix, sizeof prefix);
    add(RTA_OIF, &loopback, sizeof loopback);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    QString problem;
    if (::sendto(fd, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) < 0) {
        problem = why("asking for the route");
    } else {
        char answer[512];
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        const auto *reply = reinterpret_cast<const nlmsghdr *>(answer);
        if (n < 0)
            problem = why("reading the answer");
        else if (n < ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) || reply->nlmsg_type != NLMSG_ERROR)
            problem = QStringLiteral("no acknowledgement for the route");
        else if (const int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(reply))->error; error != 0) {
            // The kernel sends a negated errno. Putting it back into errno lets why() print the
            // kernel's reason.
            errno = error;
            problem = why("adding the route");
        }
    }
    ::close(fd);
    return problem;
}

} // namespace

QString ownNetworkWithIPv6()
{
    // Runs once; a static's initialisation is thread-safe in C++, and every later call returns the
    // stored text.
    static const QString reason = []() -> QString {
        if (::unshare(CLONE_NEWNET) != 0)
            return QStringLiteral("cannot have a network of its own (%1)").arg(why("unshare"));
        if (const QString problem = loopbackUp(); !problem.isEmpty())
            return problem;
        return documentationPrefixToLoopback();
    }();
    return reason;
}

} // namespace tvl::test
