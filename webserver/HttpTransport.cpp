#include "webserver/HttpTransport.h"

#include "webserver/ClientNetwork.h"
#include "webserver/response.h"

#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tvl {

namespace {

// Closes a connection's socket. After a reply to a request that was not
// read whole, the bytes not read would make the close a reset that can
// overtake the reply, so they are read first (as much as a few buffers
// hold). Without a reply there is nothing a reset could lose.
void closeSocket(int fd, bool afterReply)
{
    if (afterReply) {
        char sink[4096];
        for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
        }
    }
    ::close(fd);
}

QHostAddress peerOf(const sockaddr_storage &peer)
{
    // An IPv4 client on the IPv6 socket arrives as an IPv6-mapped address:
    // it is taken as the IPv4 address it stands for.
    if (peer.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            quint32 v4 = 0;
            std::memcpy(&v4, a.sin6_addr.s6_addr + 12, sizeof v4);
            return QHostAddress(quint32(ntohl(v4)));
        }
    }
    return QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// What a reply from memory writes a turn, and what a file may: a file goes
// from the page cache in one call for as much as the socket takes.
constexpr qint64 kWritePerTurn = 128 * 1024;
constexpr qint64 kFilePerTurn = 2 * 1024 * 1024;
// What a file reply may have waiting in its socket beyond what is on its way.
constexpr int kUnsentFileBytes = 16 * 1024;
// How long a round hands requests on before the event loop runs again.
constexpr qint64 kHandOnPerRoundMs = 4;
// How long a round takes connections and reads before the rest waits for
// the next round; the first events of a round are read whatever the time.
constexpr qint64 kReadPerRoundNs = 4'000'000;
constexpr int kEventsAtLeast = 64;
// How long giving large buffers' memory back may take before the event
// loop runs again.
constexpr qint64 kGiveBackPerTurnNs = 2'000'000;
constexpr qsizetype kReadPiece = 16384;
// What a connection must move (of its request, of its reply) to count as
// making headway.
constexpr qint64 kHeadwayBytes = 4096;
// How long a client refused before its request was whole may go on sending
// (dropped) after its reply, for the reply to reach it before the close.
constexpr qint64 kDrainMs = 2000;
constexpr qsizetype kSpareAtLeast = 64 * 1024;
constexpr quint64 kListener = 0; // the listening socket's key in the poll set
constexpr int kAcceptsPerRound = 256;
constexpr int kEventsPerRound = 1024;
constexpr int kBulkReadsPerRound = 64;
constexpr int kEndsPerSweep = 1024;
// Descriptors kept back from the connections: one file per slot for the
// replies that send a file, and the program's own (database, messages).
constexpr int kReservedDescriptors = 128;
// Memory freed beyond this since it was last given back is given back to
// the system.
constexpr qint64 kGiveBackAfter = 4 * 1024 * 1024;
constexpr int kFirstBackOffMs = 50;
constexpr int kLongestBackOffMs = 1000;
// How every reply the server makes begins: sent ahead for a request set
// aside (see sendAhead).
constexpr char kReplyStart[] = "HTTP/1.0 ";
constexpr qsizetype kReplyStartSize = sizeof kReplyStart - 1;

} // namespace

ReplyFile::~ReplyFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray HttpTransport::plainReply(int status, const QByteArray &reason)
{
    const QByteArray body = "<h1>" + QByteArray::number(status) + ' ' + reason + "</h1>";
    return "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason +
           "\nServer: Tavolier\nContent-Length: " + QByteArray::number(body.size()) +
           "\nContent-Type: text/html\n\n" + body;
}

qint64 HttpTransport::raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (raised.rlim_max == RLIM_INFINITY) {
            // No process may have more than the kernel's nr_open.
            QFile nrOpen(QStringLiteral("/proc/sys/fs/nr_open"));
            bool ok = false;
            const qint64 most =
                nrOpen.open(QIODevice::ReadOnly) ? nrOpen.readAll().trimmed().toLongLong(&ok) : 0;
            raised.rlim_cur = ok && most > 0 ? rlim_t(most) : limit.rlim_cur;
        }
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<qint64>::max() : qint64(limit.rlim_cur);
}

HttpTransport::HttpTransport(QObject *parent) : QObject(parent)
{
    m_clock.start();
    connect(&m_sweep, &QTimer::timeout, this, &HttpTransport::sweep);
    m_backOff.setSingleShot(true);
    connect(&m_backOff, &QTimer::timeout, this, &HttpTransport::resumeAccepting);
    m_moreToHandOn.setSingleShot(true);
    m_moreToHandOn.setInterval(0);
    connect(&m_moreToHandOn, &QTimer::timeout, this, &HttpTransport::onEvents);
    m_moreToGiveBack.setSingleShot(true);
    m_moreToGiveBack.setInterval(0);
    connect(&m_moreToGiveBack, &QTimer::timeout, this, &HttpTransport::giveBackBuffers);
}

HttpTransport::~HttpTransport()
{
    close();
}

bool HttpTransport::listen(quint16 port, QString *error, int *errorNumber)
{
    const auto fail = [&](int fd) {
        const int code = errno;
        *error = QString::fromLocal8Bit(std::strerror(code));
        if (errorNumber)
            *errorNumber = code == EADDRINUSE ? 8 : code == EACCES ? 3 : 7;
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    close();
    // Every address, IPv6 and IPv4 on one socket; IPv4 alone where the
    // machine has no IPv6.
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool v6 = fd >= 0;
    if (!v6)
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(fd);
    const int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        length = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return fail(fd);
    const int pollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (pollFd < 0)
        return fail(fd);
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u64 = kListener;
    ::epoll_ctl(pollFd, EPOLL_CTL_ADD, fd, &interest);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    m_listenFd = fd;
    m_pollFd = pollFd;
    m_port = v6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);

    m_slotHolder.assign(size_t(std::max(1, m_limits.maxSlots)), 0);
    m_busySlots = 0;
    // As many connections as the limits allow and the descriptors left for
    // them: a connection that cannot be had is better not promised.
    rlimit files{};
    const qint64 descriptors = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                   ? qint64(files.rlim_cur)
                                   : std::numeric_limits<qint64>::max();
    const qint64 left = descriptors - qint64(m_slotHolder.size()) - kReservedDescriptors;
    m_budget = int(std::max<qint64>(16, std::min<qint64>(std::max(1, m_limits.maxConnections), left)));
    m_pollNotifier = new QSocketNotifier(qintptr(pollFd), QSocketNotifier::Read, this);
    connect(m_pollNotifier, &QSocketNotifier::activated, this, &HttpTransport::onEvents);
    m_backingOff = false;
    m_backOffMs = 0;
    m_sweep.start(std::clamp(std::min({m_limits.requestDeadlineMs, m_limits.slotWaitMs,
                                       m_limits.idleTimeoutMs, m_limits.crowdedIdleTimeoutMs}) /
                                 4,
                             20, 250));
    return true;
}

void HttpTransport::close()
{
    // A request whose reply has not come is told the server is busy: a
    // whole reply (the start sent ahead followed by the rest), or none at
    // all where the socket would not take it whole.
    static const QByteArray busy = response::responseBusy();
    for (auto &[id, c] : m_connections) {
        const bool unanswered =
            c.stage == Stage::Waiting || c.stage == Stage::Working || c.stage == Stage::Aside;
        if (unanswered) {
            const size_t left = size_t(busy.size() - c.sentAhead);
            if (::send(c.fd, busy.constData() + c.sentAhead, left, MSG_NOSIGNAL | MSG_DONTWAIT) !=
                ssize_t(left)) {
                const linger cut{1, 0};
                ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
            }
        }
        closeSocket(c.fd, unanswered || (c.stage == Stage::Writing && !c.complete));
    }
    m_connections.clear(); // and with them the files of their replies
    m_files = 0;
    m_reading = 0;
    m_perAddress.clear();
    m_lines.clear();
    m_turns.clear();
    m_notYetPolled.clear();
    m_moreToHandOn.stop();
    m_slotHolder.clear();
    m_busySlots = 0;
    m_heldBytes = 0;
    m_replyBuffers.clear();
    m_replyBytes = 0;
    m_spare.clear();
    m_spareBytes = 0;
    m_toGiveBack.clear();
    m_moreToGiveBack.stop();
    m_crowded = false;
    giveBackMemory();
    if (m_pollNotifier) {
        // close() may run inside the notifier's own signal.
        m_pollNotifier->setEnabled(false);
        m_pollNotifier->deleteLater();
        m_pollNotifier = nullptr;
    }
    if (m_pollFd >= 0)
        ::close(m_pollFd);
    m_pollFd = -1;
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
    m_port = 0;
    m_sweep.stop();
    m_backOff.stop();
    m_backingOff = false;
}

int HttpTransport::freeSlot() const
{
    for (size_t i = 0; i < m_slotHolder.size(); ++i)
        if (m_slotHolder[i] == 0)
            return int(i) + 1;
    return 0;
}

int HttpTransport::waitingRequests() const
{
    int waiting = 0;
    for (const Line &line : m_lines)
        waiting +=
            int(std::count_if(line.ids.begin() + qsizetype(line.head), line.ids.end(), [this](quint64 id) {
                const auto found = m_connections.find(id);
                return found != m_connections.end() && found->second.stage == Stage::Waiting;
            }));
    return waiting;
}

void HttpTransport::onEvents()
{
    // One round of what is ready; the rest stays ready for the next round,
    // after the program's other events. New connections are taken in every
    // round, not only when the poll names the listening socket among many
    // busy ones. Large bodies still arriving are read last, and only a few
    // pieces of them a round, so a round stays short and the small
    // requests do not wait behind them. The requests that are complete
    // (also one that came with its connection) are handed on at the end,
    // the networks taking turns.
    if (m_pollFd < 0)
        return;
    m_inRound = true;
    const auto handOnAfter = qScopeGuard([this] {
        m_inRound = false;
        handOn();
        pollTakenConnections();
    });
    // A round reads for a limited time: the events not reached stay ready
    // and come first in a later round.
    const qint64 started = m_clock.nsecsElapsed();
    const auto outOfTime = [&] { return m_clock.nsecsElapsed() - started >= kReadPerRoundNs; };
    if (m_listenFd >= 0 && !m_backingOff)
        acceptPending(started);
    epoll_event events[kEventsPerRound];
    const int n = ::epoll_wait(m_pollFd, events, kEventsPerRound, 0);
    int bulk = 0;
    for (int i = 0; i < n && m_pollFd >= 0; ++i) {
        if (i >= kEventsAtLeast && outOfTime())
            break;
        const quint64 id = events[i].data.u64;
        const quint32 what = events[i].events;
        if (id == kListener)
            continue;
        const auto found = m_connections.find(id);
        if (found != m_connections.end() && found->second.stage == Stage::Reading &&
            found->second.buffer.size() >= kReadPiece) {
            events[bulk++] = events[i];
            continue;
        }
        if (what & EPOLLOUT)
            writeConnection(id);
        if (what & (EPOLLIN | EPOLLERR | EPOLLHUP))
            readConnection(id);
    }
    for (int i = 0; i < std::min(bulk, kBulkReadsPerRound) && m_pollFd >= 0 && (i == 0 || !outOfTime()); ++i)
        readConnection(events[i].data.u64);
}

void HttpTransport::acceptPending(qint64 started)
{
    // A round takes a limited number, for a limited time, so a stream of
    // new connections does not hold up the requests of those already open.
    for (int round = 0; round < kAcceptsPerRound && m_listenFd >= 0 && !m_backingOff &&
                        (round == 0 || m_clock.nsecsElapsed() - started < kReadPerRoundNs);
         ++round) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            m_backOffMs = 0;
            takeConnection(fd, peerOf(peer));
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if (outOfDescriptors(errno)) {
            // The connection that has sent least for longest makes room;
            // when every one carries a request, accepting waits a while.
            if (shed(1) == 0)
                backOff();
            continue;
        }
        // Anything else concerns that one connection (aborted, refused by
        // the network): the next may be fine.
    }
}

void HttpTransport::backOff()
{
    if (m_backingOff || m_pollFd < 0)
        return;
    m_backingOff = true;
    epoll_event interest{};
    interest.data.u64 = kListener;
    ::epoll_ctl(m_pollFd, EPOLL_CTL_MOD, m_listenFd, &interest);
    m_backOffMs = m_backOffMs == 0 ? kFirstBackOffMs : std::min(m_backOffMs * 2, kLongestBackOffMs);
    m_backOff.start(m_backOffMs);
}

void HttpTransport::resumeAccepting()
{
    if (!m_backingOff || m_pollFd < 0)
        return;
    m_backingOff = false;
    m_backOff.stop();
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u64 = kListener;
    ::epoll_ctl(m_pollFd, EPOLL_CTL_MOD, m_listenFd, &interest);
}

quint64 HttpTransport::givingWay(const std::vector<quint64> &held) const
{
    // Connections held by one program behind an address (a NAT, a host of
    // many users) must not shut out everyone else there. The connection
    // that has made no headway for longest makes room: one that sent
    // nothing, a reply its reader does not take, a request that arrives
    // slowly. A connection keeps its place while it moves (it has made
    // headway within stalledMs, once it is older than that: a young one
    // cannot tell yet, and a program that opens its slow connections again
    // as soon as they are closed keeps them young), and so does one whose
    // request is whole, or whose header is being checked (it waits for the
    // server, not the server for it). A connection just opened whose
    // request has not come yet goes last: the slow ones opened again take
    // each other's places in turn, and after a few turns each of them would
    // be younger than a client's connection whose request is on its way.
    const qint64 t = now();
    const qint64 wait = std::max(0, m_limits.stalledMs);
    quint64 way = 0;
    std::pair<bool, qint64> since{true, std::numeric_limits<qint64>::max()};
    for (const quint64 id : held) { // oldest first
        const auto found = m_connections.find(id);
        if (found == m_connections.end())
            continue;
        const Connection &c = found->second;
        if (!(c.stage == Stage::Reading && !c.bodyHeld) && c.stage != Stage::Writing)
            continue;
        const bool young = t - c.headwayFrom < wait;
        if (!young && t - c.movedAt < wait)
            continue; // moving
        const std::pair<bool, qint64> key{young && c.stage == Stage::Reading && c.received == 0, c.movedAt};
        if (key < since) {
            way = id;
            since = key;
        }
    }
    return way;
}

void HttpTransport::moved(Connection &c, qint64 bytes)
{
    // A good piece, not a byte: a client that takes or sends a few bytes
    // now and then is not moving. (A reader that takes a byte a second makes
    // the server send nothing for minutes, as its window opens only by whole
    // segments.)
    if (bytes - c.movedBytes < kHeadwayBytes)
        return;
    c.movedAt = now();
    c.movedBytes = bytes;
}

void HttpTransport::takeConnection(int fd, const QHostAddress &peer)
{
    if (const auto held = m_perAddress.constFind(peer);
        held != m_perAddress.constEnd() && int(held->size()) >= m_limits.perAddress) {
        // The client holds its share of the connections already: one of
        // them makes room, or the new one is refused.
        const quint64 way = givingWay(*held);
        if (way == 0) {
            closeSocket(fd, false);
            return;
        }
        cutConnection(way);
    }
    // Making room a few at a time keeps a flood of connections from costing
    // a search through all of them for each one.
    if (used() >= m_budget && shed(std::max(1, m_budget / 64)) == 0) {
        // Every connection carries a request: this one is told so.
        static const QByteArray busy = response::responseBusy();
        (void)::send(fd, busy.constData(), size_t(busy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        closeSocket(fd, true);
        return;
    }
    const quint64 id = m_nextConnection++;
    Connection &c = m_connections[id];
    ++m_reading;
    c.fd = fd;
    c.peer = peer;
    c.lastRead = now();
    c.headwayFrom = c.movedAt = c.lastRead;
    m_perAddress[peer].push_back(id);
    c.events = EPOLLIN;
    // What the client sent with its connection counts at once: a client
    // that brought its request is not taken for an idle one when room must
    // be made. A complete request waits its turn behind those before it.
    // Only a connection that needs more than this first look joins the poll
    // set: a request answered in the round it came in never does.
    readConnection(id);
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.polled)
        return;
    if (m_inRound && found->second.stage == Stage::Waiting)
        m_notYetPolled.push_back(id);
    else if (!watch(id, found->second, found->second.events))
        endConnection(id);
}

void HttpTransport::pollTakenConnections()
{
    // Those still open wait for their turn, their password check or more
    // room in their socket: from now on the poll set tells when their
    // client goes away.
    for (const quint64 id : std::exchange(m_notYetPolled, {})) {
        const auto found = m_connections.find(id);
        if (found != m_connections.end() && !found->second.polled &&
            !watch(id, found->second, found->second.events))
            endConnection(id);
    }
}

int HttpTransport::shed(int count)
{
    // Only connections whose request has not arrived whole: those that have
    // sent the fewest bytes, and of these the ones silent for longest.
    if (m_reading == 0)
        return 0; // when every connection has its request, no look at them
    struct Candidate {
        qint64 received, lastRead;
        quint64 id;
    };
    std::vector<Candidate> candidates;
    for (const auto &[id, c] : m_connections)
        if (c.stage == Stage::Reading)
            candidates.push_back({c.received, c.lastRead, id});
    count = std::min<int>(count, int(candidates.size()));
    if (count == 0)
        return 0;
    // Of equals, the one accepted first (connection numbers only grow).
    std::nth_element(candidates.begin(), candidates.begin() + (count - 1), candidates.end(),
                     [](const Candidate &a, const Candidate &b) {
                         return std::tie(a.received, a.lastRead, a.id) <
                                std::tie(b.received, b.lastRead, b.id);
                     });
    for (int i = 0; i < count; ++i)
        endConnection(candidates[size_t(i)].id);
    return count;
}

void HttpTransport::hold(Connection &c, qint64 bytes)
{
    m_heldBytes += bytes - c.held;
    c.held = bytes;
}

qint64 HttpTransport::heldBytes() const
{
    return m_heldBytes + m_spareBytes + m_replyBytes + (m_heldElsewhere ? m_heldElsewhere() : 0);
}

void HttpTransport::holdReplyBuffer(const QByteArray &buffer)
{
    if (buffer.isEmpty())
        return;
    ReplyBuffer &held = m_replyBuffers[buffer.constData()];
    if (held.holders++ == 0) {
        held.bytes = std::max(buffer.size(), buffer.capacity());
        m_replyBytes += held.bytes;
    }
}

void HttpTransport::releaseReplyBuffer(const QByteArray &buffer)
{
    const auto found = m_replyBuffers.find(buffer.constData());
    if (buffer.isEmpty() || found == m_replyBuffers.end())
        return;
    if (--found->second.holders == 0) {
        m_replyBytes -= found->second.bytes;
        m_replyBuffers.erase(found);
    }
}

void HttpTransport::releaseReply(Outgoing &out)
{
    releaseReplyBuffer(out.head);
    releaseReplyBuffer(out.body);
    out.head.clear();
    out.body.clear();
}

void HttpTransport::giveBackMemory()
{
    // Large buffers freed (replies of readers gone, bodies of requests
    // ended, the work of a large reply) stay with the allocator, which
    // rarely gives the middle of its heap back by itself: after a flood ends,
    // the memory it took would stay with the server. Once much more is free
    // there than after the last time, the free pages go back.
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
    const qint64 free = qint64(::mallinfo2().fordblks);
    if (free - m_freeAfterGivingBack < kGiveBackAfter) {
        m_freeAfterGivingBack = std::min(m_freeAfterGivingBack, free);
        return;
    }
    ::malloc_trim(0);
    m_freeAfterGivingBack = qint64(::mallinfo2().fordblks);
#endif
}

void HttpTransport::letGo(QByteArray buffer)
{
    // A large buffer no request needs any more gives its pages back by
    // itself, a few at a time between rounds (giveBackBuffers): freed all at
    // once after a flood of large bodies, the allocator's trim of them would
    // keep the server from answering anyone for tens of milliseconds.
    if (buffer.capacity() < kSpareAtLeast || !buffer.isDetached())
        return;
    m_toGiveBack.push_back(std::move(buffer));
    if (!m_moreToGiveBack.isActive())
        m_moreToGiveBack.start();
}

void HttpTransport::giveBackBuffers()
{
    const qint64 started = m_clock.nsecsElapsed();
    const auto pageSize = quintptr(::sysconf(_SC_PAGESIZE));
    while (!m_toGiveBack.empty()) {
        if (m_clock.nsecsElapsed() - started >= kGiveBackPerTurnNs) {
            m_moreToGiveBack.start();
            return;
        }
        QByteArray buffer = std::move(m_toGiveBack.front());
        m_toGiveBack.pop_front();
        // Only whole pages inside the buffer's own bytes: the allocator's
        // records around them stay untouched, and the pages read as zeros
        // if the allocator hands them out again.
        const auto begin = reinterpret_cast<quintptr>(buffer.data());
        const quintptr first = (begin + pageSize - 1) & ~(pageSize - 1);
        const quintptr end = (begin + quintptr(buffer.capacity())) & ~(pageSize - 1);
        if (end > first)
            ::madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED);
    }
    // What is left free elsewhere (replies of readers gone) is little now.
    giveBackMemory();
}

void HttpTransport::makeRoom(QByteArray &buffer, qsizetype bytes)
{
    if (buffer.capacity() >= bytes)
        return;
    // The smallest spare buffer that is large enough: its memory is in use
    // already, where a new one would cost the system a page fault for each
    // page written and a flush of the mapping when it is given back.
    auto best = m_spare.end();
    for (auto it = m_spare.begin(); it != m_spare.end(); ++it)
        if (it->capacity() >= bytes && (best == m_spare.end() || it->capacity() < best->capacity()))
            best = it;
    if (best == m_spare.end()) {
        buffer.reserve(bytes);
        return;
    }
    QByteArray room = std::move(*best);
    m_spare.erase(best);
    m_spareBytes -= room.capacity();
    room.resize(0);
    room.append(buffer);
    buffer = std::move(room);
}

void HttpTransport::keepSpare(QByteArray buffer)
{
    // Large buffers of requests that ended before they were whole are kept
    // for the next ones, up to a quarter of what requests may hold.
    if (buffer.capacity() < kSpareAtLeast || !buffer.isDetached() ||
        m_spareBytes + buffer.capacity() > m_limits.heldRequestBytes / 4 ||
        heldBytes() + buffer.capacity() > m_limits.heldBytes) {
        letGo(std::move(buffer));
        return;
    }
    m_spareBytes += buffer.capacity();
    m_spare.push_back(std::move(buffer));
}

void HttpTransport::dropSpares()
{
    for (QByteArray &buffer : std::exchange(m_spare, {}))
        letGo(std::move(buffer));
    m_spareBytes = 0;
}

void HttpTransport::trimHeldBytes()
{
    // The requests still arriving hold too much: those holding the most go
    // first, of equals the oldest, down to seven eighths of the budget so
    // that the next reads do not each need a choice among all connections.
    // A complete request holds nothing here and is never chosen, nor is one
    // whose header is being checked (it holds no more than its header).
    const qint64 target = m_limits.heldRequestBytes - m_limits.heldRequestBytes / 8;
    struct Candidate {
        qint64 held, firstByte;
        quint64 id;
    };
    std::vector<Candidate> candidates;
    for (const auto &[id, c] : m_connections)
        if (c.stage == Stage::Reading && c.held > 0 && !c.bodyHeld)
            candidates.push_back({c.held, c.firstByte, id});
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return std::tie(b.held, a.firstByte, a.id) < std::tie(a.held, b.firstByte, b.id);
    });
    for (const Candidate &candidate : candidates) {
        if (m_heldBytes <= target)
            break;
        endConnection(candidate.id);
    }
}

void HttpTransport::readConnection(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &c = found->second;
    if (c.clientDone) {
        // Nothing is read after the client's end: what is reported now is
        // an error or the connection's end in both directions.
        endConnection(id);
        return;
    }
    if (c.bodyHeld) {
        lookAtHeld(id, c);
        return;
    }
    // A body goes straight into the room its buffer has for it; a header,
    // small as a rule, through a piece on the stack, so the buffer of a
    // slow client stays as small as what it sent.
    char piece[kReadPiece];
    const qsizetype had = c.buffer.size();
    const bool direct = c.stage == Stage::Reading && c.buffer.capacity() - had >= kReadPiece;
    if (direct)
        c.buffer.resize(had + kReadPiece);
    const ssize_t n = ::recv(c.fd, direct ? c.buffer.data() + had : piece, kReadPiece, 0);
    if (direct)
        c.buffer.resize(had + std::max<qsizetype>(0, n));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n == 0 && c.draining) {
        endConnection(id); // the client has read its reply and is done
        return;
    }
    if (n == 0 && c.stage != Stage::Reading) {
        // The client closed its sending side after its request: it may
        // still wait for the reply, or have gone away.
        c.clientDone = true;
        watch(id, c, c.events & ~quint32(EPOLLIN));
        if (c.stage == Stage::Aside)
            sendAhead(id, c);
        return;
    }
    if (n <= 0) {
        endConnection(id); // the client ended the connection, or it failed
        return;
    }
    c.lastRead = now();
    c.received += n;
    if (c.stage != Stage::Reading)
        return; // one request per connection; the rest is not looked at
    moved(c, c.received);
    if (c.firstByte < 0)
        c.firstByte = c.lastRead;
    if (!direct)
        c.buffer.append(piece, n);

    const http::Frame frame = http::frameRequest(c.buffer, m_limits.sizes);
    if (frame.kind == http::Frame::Rejected) {
        letGo(std::exchange(c.buffer, QByteArray()));
        hold(c, 0);
        startWriting(id, c, HttpReply::text(plainReply(frame.status, frame.reason)));
        return;
    }
    if (frame.kind == http::Frame::Incomplete && frame.bodyStart >= 0 && !c.headerLooked && m_bodyCheck) {
        // The header is whole and the body still to come: a body refused
        // whatever it holds is answered now, or once its check has ended,
        // not after the client has sent it (or, waiting for a "100
        // Continue" it will not get, sent nothing). Meanwhile nothing more
        // is read.
        c.headerLooked = true;
        const BodyDecision decision =
            m_bodyCheck(HttpIncoming{id, c.buffer.first(frame.bodyStart), frame, c.peer});
        if (decision.kind == BodyDecision::Refuse) {
            refuseBody(id, c, decision.refusal);
            return;
        }
        if (decision.kind == BodyDecision::Later) {
            c.bodyHeld = true;
            hold(c, c.buffer.capacity());
            if (!watch(id, c, 0))
                endConnection(id);
            return;
        }
    }
    // Once the header tells the body's length (and the body may come), the
    // buffer takes the whole request at once rather than growing (and being
    // copied) piece by piece; what it takes of memory counts, not only what
    // it holds.
    if (frame.kind == http::Frame::Incomplete && frame.bodyStart >= 0)
        makeRoom(c.buffer, frame.bodyStart + qsizetype(frame.bodyLength) + kReadPiece);
    hold(c, c.buffer.capacity());
    if (frame.kind == http::Frame::Incomplete) {
        if (m_heldBytes > m_limits.heldRequestBytes)
            trimHeldBytes();
        else if (c.held > 0 && heldBytes() > m_limits.heldBytes) {
            // Replies waiting for their readers hold the memory: the request
            // that would take more is told the server is busy (what it still
            // sends is read and dropped).
            letGo(std::exchange(c.buffer, QByteArray()));
            hold(c, 0);
            static const QByteArray busy = response::responseBusy();
            startWriting(id, c, HttpReply::text(busy));
        }
        return;
    }
    c.complete = true;
    --m_reading;
    c.stage = Stage::Waiting;
    c.completedAt = c.lastRead;
    c.bodyStart = frame.bodyStart;
    c.bodyLength = frame.bodyLength;
    hold(c, 0);
    const QHostAddress network = clientNetwork(c.peer);
    auto line = m_lines.find(network);
    if (line == m_lines.end()) {
        line = m_lines.insert(network, {});
        m_turns.push_back(network);
    }
    line->ids.push_back(id);
    handOn();
}

void HttpTransport::refuseBody(quint64 id, Connection &c, const HttpReply &refusal)
{
    letGo(std::exchange(c.buffer, QByteArray()));
    hold(c, 0);
    c.lingers = true;
    startWriting(id, c, refusal);
}

void HttpTransport::lookAtHeld(quint64 id, Connection &c)
{
    // Only an error or a hang-up is reported while the body is held. A
    // client that is still there has bytes waiting, or nothing yet; one
    // that has ended without its body, or reset the connection, is gone.
    char byte;
    const ssize_t n = ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
        return;
    endConnection(id);
}

void HttpTransport::decideBody(quint64 connection, const std::optional<HttpReply> &refusal)
{
    const auto found = m_connections.find(connection);
    if (found == m_connections.end() || !found->second.bodyHeld)
        return;
    Connection &c = found->second;
    c.bodyHeld = false;
    if (refusal) {
        refuseBody(connection, c, *refusal);
        return;
    }
    // The client waited for the check: the time is not taken from its
    // request's. What came meanwhile waits in the socket, and the poll set
    // tells of it.
    const qint64 t = now();
    c.firstByte += t - c.lastRead;
    c.lastRead = t;
    if (!watch(connection, c, EPOLLIN))
        endConnection(connection);
}

void HttpTransport::handOn()
{
    // A reply given at once frees its slot inside the handler; the loop
    // then goes on with the next request rather than nesting. The networks
    // take turns, one request each; once the round has handed on for its
    // time, the rest waits for the next round, after the event loop has
    // taken and read the connections that came meanwhile.
    if (m_handingOn || m_inRound)
        return;
    m_handingOn = true;
    const qint64 started = now();
    while (m_busySlots < int(m_slotHolder.size()) && !m_turns.empty()) {
        if (now() - started >= kHandOnPerRoundMs) {
            m_moreToHandOn.start();
            break;
        }
        const QHostAddress network = m_turns.front();
        m_turns.pop_front();
        const auto line = m_lines.find(network);
        if (line == m_lines.end())
            continue;
        if (line->empty()) {
            m_lines.erase(line);
            continue;
        }
        const quint64 id = line->popFront();
        m_turns.push_back(network);
        const auto found = m_connections.find(id);
        if (found == m_connections.end() || found->second.stage != Stage::Waiting)
            continue;
        Connection &c = found->second;
        const auto slot = std::find(m_slotHolder.begin(), m_slotHolder.end(), quint64(0));
        *slot = id;
        c.slot = int(slot - m_slotHolder.begin());
        ++m_busySlots;
        c.stage = Stage::Working;
        if (!m_handler) {
            startWriting(id, c, HttpReply::text(plainReply(500, "Internal Server Error")));
            continue;
        }
        HttpIncoming incoming{id, std::exchange(c.buffer, QByteArray()), {}, c.peer};
        incoming.frame.kind = http::Frame::Complete;
        incoming.frame.bodyStart = c.bodyStart;
        incoming.frame.bodyLength = c.bodyLength;
        m_handler(incoming);
    }
    m_handingOn = false;
}

void HttpTransport::releaseSlot(Connection &c)
{
    if (c.slot < 0)
        return;
    m_slotHolder[size_t(c.slot)] = 0;
    --m_busySlots;
    c.slot = -1;
}

void HttpTransport::reply(quint64 connection, const HttpReply &r)
{
    const auto found = m_connections.find(connection);
    if (found == m_connections.end() ||
        (found->second.stage != Stage::Working && found->second.stage != Stage::Aside))
        return;
    startWriting(connection, found->second, r);
    handOn();
}

void HttpTransport::setAside(quint64 connection)
{
    const auto found = m_connections.find(connection);
    if (found == m_connections.end() || found->second.stage != Stage::Working)
        return;
    Connection &c = found->second;
    c.stage = Stage::Aside;
    releaseSlot(c);
    sendAhead(connection, c);
    handOn();
}

void HttpTransport::sendAhead(quint64 id, Connection &c)
{
    // A client that went away while its request waits must not keep the
    // work for it going; a client that only closed its sending side still
    // waits for the reply. Both have sent their end; only a write tells
    // them apart: the one that went away answers it with a reset, which
    // ends the connection as soon as it comes. So once the client's end has
    // come, the start of the reply (the same for every reply) goes out
    // ahead. Nothing goes before that: a client still connected that has
    // gone away resets the connection itself, and a reply must be whole or
    // not sent at all should the server end meanwhile.
    if (!c.clientDone || c.sentAhead >= kReplyStartSize)
        return;
    const ssize_t n = ::send(c.fd, kReplyStart + c.sentAhead, size_t(kReplyStartSize - c.sentAhead),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        c.sentAhead += n;
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        endConnection(id);
}

void HttpTransport::startWriting(quint64 id, Connection &c, const HttpReply &r)
{
    // The reply is made: writing it is no work for a slot, however slowly
    // the client takes it.
    releaseSlot(c);
    if (c.stage == Stage::Reading)
        --m_reading;
    c.stage = Stage::Writing;
    c.lastWritten = now();
    c.out = std::make_unique<Outgoing>();
    c.out->head = r.head;
    if (!r.headOnly)
        c.out->body = r.body;
    // The reply's bytes count against the memory budget, each buffer once
    // however many replies share it; the spare buffers of requests make
    // room first. A reply that finds none is told the server is busy: a
    // client left unread holds the memory of its reply, so many of them
    // would otherwise hold the server's.
    static const QByteArray busy = response::responseBusy();
    const auto added = [this](const QByteArray &b) {
        return b.isEmpty() || m_replyBuffers.count(b.constData()) ? 0 : std::max(b.size(), b.capacity());
    };
    const qint64 more =
        added(c.out->head) + (c.out->body.constData() == c.out->head.constData() ? 0 : added(c.out->body));
    if (more > 0 && heldBytes() + more > m_limits.heldBytes) {
        dropSpares();
        if (heldBytes() + more > m_limits.heldBytes) {
            c.out->head = busy;
            c.out->body.clear();
        }
    }
    holdReplyBuffer(c.out->head);
    holdReplyBuffer(c.out->body);
    if (!r.headOnly && c.out->head.constData() != busy.constData()) {
        if (r.file) {
            // The file's descriptor counts against the budget as the
            // connection's does: the idlest connection makes room, or the
            // reply is that the server is busy.
            if (used() >= m_budget && shed(1) == 0) {
                releaseReply(*c.out);
                c.out->head = busy;
                holdReplyBuffer(c.out->head);
            } else {
                c.out->file = r.file;
                c.out->fileLeft = r.fileSize;
                ++m_files;
                // Head and file leave in full segments only, the last one
                // with the close: the file goes as the kernel takes it in
                // pieces, and a piece that ends short of a segment would
                // otherwise go out on its own.
                const int on = 1;
                ::setsockopt(c.fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
                // The socket takes little more of the file than the client's
                // window lets out at once; the rest goes as the window opens.
                // Otherwise the socket would queue up to megabytes per reply
                // (kernel memory held for every slow reader of a picture),
                // and the queue would go out in the context of the client's
                // acknowledgements: on this host, as the reader's own work.
                const int unsent = kUnsentFileBytes;
                ::setsockopt(c.fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
            }
        }
    }
    if (c.sentAhead > 0) {
        // The start went out ahead: the rest follows it.
        if (!c.out->head.startsWith(kReplyStart)) {
            endConnection(id);
            return;
        }
        c.out->written = c.sentAhead;
    }
    writeConnection(id);
    // Headway counts from here: the first turn filled the socket's room,
    // whether or not a client takes it.
    if (const auto found = m_connections.find(id); found != m_connections.end() && found->second.out) {
        Connection &w = found->second;
        w.headwayFrom = w.movedAt = now();
        w.movedBytes = w.out->written + w.out->fileAt;
    }
}

void HttpTransport::writeConnection(quint64 id)
{
    // Writes what the socket takes: from memory a limited amount a turn, so
    // that many replies starting at once (readers of a large picture) do
    // not make one long round; a file in one call for all that is left of
    // it (up to a larger limit a turn), as the kernel takes it from the page
    // cache. A write that the socket took only in part means it is full:
    // the rest waits until it can take more. Once everything is written
    // the connection is closed.
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.stage != Stage::Writing)
        return;
    Connection &c = found->second;
    Outgoing &o = *c.out;
    const quint32 writable = (c.complete || c.clientDone ? 0u : quint32(EPOLLIN)) | quint32(EPOLLOUT);
    qint64 turn = 0;
    for (;;) {
        ssize_t n = 0;
        size_t asked = 0;
        const qsizetype headLeft = o.head.size() - std::min(o.written, o.head.size());
        const qsizetype bodyAt = std::max<qsizetype>(0, o.written - o.head.size());
        const bool inMemory = headLeft > 0 || bodyAt < o.body.size();
        const bool fileLeft = o.file && o.fileLeft > 0;
        if ((inMemory && turn >= kWritePerTurn) || (!inMemory && fileLeft && turn >= kFilePerTurn)) {
            if (!watch(id, c, writable))
                break;
            return;
        }
        if (inMemory) {
            iovec parts[2];
            int count = 0;
            if (headLeft > 0)
                parts[count++] = {const_cast<char *>(o.head.constData()) + o.written, size_t(headLeft)};
            if (bodyAt < o.body.size())
                parts[count++] = {const_cast<char *>(o.body.constData()) + bodyAt,
                                  size_t(o.body.size() - bodyAt)};
            for (int i = 0; i < count; ++i)
                asked += parts[i].iov_len;
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(count);
            // The head of a file reply goes out with the file's first bytes.
            n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL | (fileLeft ? MSG_MORE : 0));
            if (n > 0) {
                o.written += n;
                turn += n;
                c.lastWritten = now();
                moved(c, o.written + o.fileAt);
            }
        } else if (fileLeft) {
            // The file goes from the page cache to the socket as the client
            // takes it: no copy of it is held here. A client gone meanwhile
            // makes this fail with EPIPE and, as sendfile cannot be told
            // otherwise, raise SIGPIPE: the program ignores it.
            off_t at = off_t(o.fileAt);
            asked = size_t(std::min(o.fileLeft, kFilePerTurn - turn));
            n = ::sendfile(c.fd, o.file->fd(), &at, asked);
            if (n > 0) {
                o.fileAt += n;
                o.fileLeft -= n;
                turn += n;
                c.lastWritten = now();
                moved(c, o.written + o.fileAt);
            } else if (n == 0)
                break; // the file became shorter: the client sees the end early
        } else {
            break;
        }
        const bool more = headLeft + (o.body.size() - bodyAt) > n || (o.file && o.fileLeft > 0);
        if ((n >= 0 && size_t(n) < asked && more) || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
            // The socket is full. A request that was refused before it was
            // whole is still read (and dropped), so the client's sending
            // does not turn the close into a reset that loses the reply.
            if (!watch(id, c, writable))
                break;
            return;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            endConnection(id); // the client is gone
            return;
        }
    }
    if (c.lingers && !c.clientDone && !c.draining) {
        // A request refused by its header: the client may be sending its
        // body all the same, and closing now would answer what comes with a
        // reset that can take the reply with it. The sending side is closed
        // and what comes is dropped, until the client ends (or for a short
        // while).
        ::shutdown(c.fd, SHUT_WR);
        c.draining = true;
        c.lastWritten = now();
        if (watch(id, c, EPOLLIN))
            return;
    }
    endConnection(id);
}

bool HttpTransport::watch(quint64 id, Connection &c, quint32 events)
{
    if (c.polled && c.events == events)
        return true;
    c.events = events;
    epoll_event interest{};
    interest.events = events;
    interest.data.u64 = id;
    const bool done = ::epoll_ctl(m_pollFd, c.polled ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &interest) == 0;
    c.polled = c.polled || done;
    return done;
}

void HttpTransport::endConnection(quint64 id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &c = found->second;
    closeSocket(c.fd, c.stage == Stage::Writing && !c.complete);
    if (c.out && c.out->file)
        --m_files;
    if (c.out)
        releaseReply(*c.out);
    if (c.stage == Stage::Reading)
        --m_reading;
    const bool abandoned = c.stage == Stage::Aside || c.bodyHeld;
    const bool freedSlot = c.slot >= 0;
    releaseSlot(c);
    hold(c, 0);
    keepSpare(std::move(c.buffer));
    if (const auto held = m_perAddress.find(c.peer); held != m_perAddress.end()) {
        held->erase(std::find(held->begin(), held->end(), id));
        if (held->empty())
            m_perAddress.erase(held);
    }
    m_connections.erase(found);
    if (abandoned && m_abandoned)
        m_abandoned(id);
    // A descriptor is free again: a paused listener can take a connection.
    resumeAccepting();
    if (freedSlot)
        handOn();
}

void HttpTransport::cutConnection(quint64 id)
{
    // A reply given up: what it left in the socket is dropped with a reset
    // rather than kept by the kernel (for minutes, for a reader that takes
    // nothing) after the connection is gone here.
    const auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    if (found->second.stage == Stage::Writing) {
        const linger cut{1, 0};
        ::setsockopt(found->second.fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
    }
    endConnection(id);
}

void HttpTransport::sweep()
{
    const qint64 t = now();
    // While crowded, a silent connection is given less time, so room comes
    // back before it runs out. Crowding is decided once for the whole sweep
    // and ends only well below where it starts: closing some silent
    // connections must not give those left their long time back while the
    // flood goes on.
    const qint64 open = used();
    if (!m_crowded && open * 2 > m_budget)
        m_crowded = true;
    else if (m_crowded && open * 3 < m_budget)
        m_crowded = false;
    const qint64 idle =
        m_crowded ? std::min(m_limits.crowdedIdleTimeoutMs, m_limits.idleTimeoutMs) : m_limits.idleTimeoutMs;
    std::vector<quint64> ended, late, givenUp;
    for (const auto &[id, c] : m_connections) {
        switch (c.stage) {
        case Stage::Reading:
            // Header and body must arrive within the deadline of the first
            // byte, however slowly the client trickles them; while the
            // header is being checked, the client waits for the server.
            if (c.bodyHeld) {
                if (t - c.lastRead > m_limits.idleTimeoutMs)
                    givenUp.push_back(id);
            } else if (t - c.lastRead > idle ||
                       (c.firstByte >= 0 && t - c.firstByte > m_limits.requestDeadlineMs)) {
                ended.push_back(id);
            }
            break;
        case Stage::Waiting:
            if (t - c.completedAt > m_limits.slotWaitMs)
                late.push_back(id);
            break;
        case Stage::Working:
        case Stage::Aside:
            if (t - c.completedAt > m_limits.idleTimeoutMs)
                givenUp.push_back(id); // the reply never came
            break;
        case Stage::Writing:
            // A client that keeps taking the reply gets all of it, however
            // long that takes; one that stopped taking it is let go, while
            // crowded as soon as a silent connection is.
            if (t - c.lastWritten > (c.draining ? std::min<qint64>(idle, kDrainMs) : idle))
                ended.push_back(id);
            break;
        }
    }
    // Every slot has been busy for the whole wait: the request is told so
    // rather than left hanging.
    static const QByteArray busy = response::responseBusy();
    for (const quint64 id : late) {
        const auto found = m_connections.find(id);
        if (found != m_connections.end() && found->second.stage == Stage::Waiting)
            startWriting(id, found->second, HttpReply::text(busy));
    }
    // So is a request whose reply never came: a whole reply, following the
    // start sent ahead, rather than a cut one. Work still waited for on its
    // behalf is not wanted any more.
    for (const quint64 id : givenUp) {
        const auto found = m_connections.find(id);
        if (found == m_connections.end())
            continue;
        Connection &c = found->second;
        const bool waitedFor = c.stage == Stage::Aside || c.bodyHeld;
        if (std::exchange(c.bodyHeld, false))
            refuseBody(id, c, HttpReply::text(busy));
        else
            startWriting(id, c, HttpReply::text(busy));
        if (waitedFor && m_abandoned)
            m_abandoned(id);
    }
    if (!givenUp.empty())
        handOn();
    // A sweep ends a limited number, so that thousands of connections
    // timing out together do not make one long round; the rest are ended
    // by the next sweeps.
    for (size_t i = 0; i < std::min(ended.size(), size_t(kEndsPerSweep)); ++i)
        endConnection(ended[i]);
    for (Line &line : m_lines) {
        line.ids.erase(line.ids.begin(), line.ids.begin() + qsizetype(line.head));
        line.head = 0;
        std::erase_if(line.ids, [this](quint64 id) {
            const auto found = m_connections.find(id);
            return found == m_connections.end() || found->second.stage != Stage::Waiting;
        });
    }
    // The spare buffers are for a run of large requests: once none is
    // arriving they go.
    if (m_heldBytes == 0 && !m_spare.empty())
        dropSpares();
    if (m_toGiveBack.empty())
        giveBackMemory();
    ++m_sweeps;
}

} // namespace tvl
