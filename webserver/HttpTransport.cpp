#include "webserver/HttpTransport.h"

#include "webserver/response.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tvl {

namespace {

// Closes a connection. Bytes the client sent that were not read would make
// the close a reset that can overtake the reply, so they are read first,
// unless the whole request was read already.
void closeConnection(int fd, bool requestRead)
{
    if (!requestRead) {
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(fd);
}

QHostAddress peerOf(const sockaddr_storage &peer)
{
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

constexpr qint64 kFilePiece = 256 * 1024;

} // namespace

QByteArray HttpTransport::plainReply(int status, const QByteArray &reason)
{
    const QByteArray body = "<h1>" + QByteArray::number(status) + ' ' + reason + "</h1>";
    return "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason +
           "\nServer: Tavolier\nContent-Length: " + QByteArray::number(body.size()) +
           "\nContent-Type: text/html\n\n" + body;
}

HttpTransport::HttpTransport(QObject *parent) : QObject(parent)
{
    connect(&m_sweep, &QTimer::timeout, this, &HttpTransport::sweep);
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
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, 1024) != 0)
        return fail(fd);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    m_listenFd = fd;
    m_port = v6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);

    m_slots.assign(size_t(std::max(1, m_limits.maxSlots)), Slot{});
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        slot.readable = new QSocketNotifier(QSocketNotifier::Read, this);
        slot.writable = new QSocketNotifier(QSocketNotifier::Write, this);
        slot.readable->setEnabled(false);
        slot.writable->setEnabled(false);
        connect(slot.readable, &QSocketNotifier::activated, this, [this, i] { readSlot(int(i)); });
        connect(slot.writable, &QSocketNotifier::activated, this, [this, i] { writeSlot(int(i)); });
    }
    m_busy = 0;
    m_acceptNotifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &HttpTransport::acceptPending);
    m_pausedSince.invalidate();
    m_sweep.start(std::clamp(
        std::min({m_limits.requestDeadlineMs, m_limits.acceptWaitMs, m_limits.idleTimeoutMs}) / 4, 20, 250));
    return true;
}

void HttpTransport::close()
{
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].fd >= 0)
            freeSlot(int(i));
    for (Slot &slot : m_slots) {
        delete slot.readable;
        delete slot.writable;
    }
    m_slots.clear();
    m_slotOf.clear();
    m_perAddress.clear();
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
    m_port = 0;
    m_sweep.stop();
}

int HttpTransport::freeSlot() const
{
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].fd < 0)
            return int(i) + 1;
    return 0;
}

bool HttpTransport::accepting() const
{
    return m_acceptNotifier && m_acceptNotifier->isEnabled();
}

int HttpTransport::heldBy(const QHostAddress &peer) const
{
    return m_perAddress.value(peer, 0);
}

void HttpTransport::acceptPending()
{
    // Only as many connections as there are free slots; the rest wait in the
    // kernel's backlog until a slot frees.
    while (m_listenFd >= 0 && m_busy < int(m_slots.size())) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // nothing waits (or the system is out of descriptors: retried later)
        }
        takeConnection(fd, peerOf(peer));
    }
    if (m_busy >= int(m_slots.size()))
        pauseAccepting();
}

void HttpTransport::pauseAccepting()
{
    if (m_acceptNotifier && m_acceptNotifier->isEnabled()) {
        m_acceptNotifier->setEnabled(false);
        m_pausedSince.start();
    }
}

void HttpTransport::resumeAccepting()
{
    if (m_acceptNotifier && !m_acceptNotifier->isEnabled()) {
        m_acceptNotifier->setEnabled(true);
        m_pausedSince.invalidate();
    }
}

void HttpTransport::refuseWaiting()
{
    // Every slot has been busy for the whole wait: the connections queued
    // meanwhile are told so and closed rather than left hanging.
    static const QByteArray busy = response::responseBusy();
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        (void)::send(fd, busy.constData(), size_t(busy.size()), MSG_NOSIGNAL);
        closeConnection(fd, false);
    }
    m_pausedSince.start();
}

void HttpTransport::takeConnection(int fd, const QHostAddress &peer)
{
    if (heldBy(peer) >= m_limits.perAddress) {
        closeConnection(fd, false); // one client holds its share of the slots already
        return;
    }
    const auto free = std::find_if(m_slots.begin(), m_slots.end(), [](const Slot &s) { return s.fd < 0; });
    Slot &slot = *free;
    const int i = int(free - m_slots.begin());
    slot.fd = fd;
    slot.connection = m_nextConnection++;
    slot.peer = peer;
    slot.buffer.clear();
    slot.head.clear();
    slot.body.clear();
    slot.written = 0;
    slot.fileFd = -1;
    slot.fileLeft = 0;
    slot.answered = slot.handedOn = slot.complete = false;
    slot.firstByte.invalidate();
    slot.lastActivity.start();
    m_slotOf.insert(slot.connection, i);
    ++m_perAddress[peer];
    ++m_busy;
    slot.readable->setSocket(fd);
    slot.writable->setSocket(fd);
    // The request is read when the next round of events finds it, beside
    // those of the connections accepted before: serving it here at once
    // would let a stream of new connections starve the older ones.
    slot.readable->setEnabled(true);
}

void HttpTransport::freeSlot(int i)
{
    Slot &slot = m_slots[size_t(i)];
    if (slot.fd < 0)
        return;
    slot.readable->setEnabled(false);
    slot.writable->setEnabled(false);
    closeConnection(slot.fd, slot.answered && slot.complete);
    if (slot.fileFd >= 0)
        ::close(slot.fileFd);
    slot.fileFd = -1;
    slot.fd = -1;
    slot.buffer = QByteArray();
    slot.head = QByteArray();
    slot.body = QByteArray();
    m_slotOf.remove(slot.connection);
    if (--m_perAddress[slot.peer] <= 0)
        m_perAddress.remove(slot.peer);
    --m_busy;
    resumeAccepting();
}

void HttpTransport::sweep()
{
    for (size_t i = 0; i < m_slots.size(); ++i) {
        const Slot &slot = m_slots[i];
        if (slot.fd < 0)
            continue;
        const bool silent = slot.lastActivity.hasExpired(m_limits.idleTimeoutMs);
        // Header and body must arrive within the deadline of the first byte,
        // however slowly the client trickles them.
        const bool slow = !slot.complete && slot.firstByte.isValid() &&
                          slot.firstByte.hasExpired(m_limits.requestDeadlineMs);
        if (silent || slow)
            freeSlot(int(i));
    }
    if (m_pausedSince.isValid() && m_pausedSince.hasExpired(m_limits.acceptWaitMs))
        refuseWaiting();
}

void HttpTransport::readSlot(int i)
{
    Slot &slot = m_slots[size_t(i)];
    if (slot.fd < 0)
        return;
    char chunk[16384];
    const ssize_t n = ::recv(slot.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        freeSlot(i); // the client ended the connection, or it failed
        return;
    }
    slot.lastActivity.start();
    if (slot.complete || slot.answered)
        return; // one request per connection; the reply is on its way
    if (!slot.firstByte.isValid())
        slot.firstByte.start();
    slot.buffer.append(chunk, n);

    const http::Frame frame = http::frameRequest(slot.buffer, m_limits.sizes);
    if (frame.kind == http::Frame::Rejected) {
        sendNow(i, plainReply(frame.status, frame.reason));
        return;
    }
    if (frame.kind == http::Frame::Incomplete)
        return;
    slot.complete = true;
    slot.handedOn = true;
    if (!m_handler) {
        sendNow(i, plainReply(500, "Internal Server Error"));
        return;
    }
    // A copy that shares the bytes: the slot may be freed before the reply.
    m_handler(HttpIncoming{slot.connection, slot.buffer, frame, slot.peer});
}

void HttpTransport::sendNow(int i, const QByteArray &text)
{
    HttpReply r;
    r.head = text;
    reply(m_slots[size_t(i)].connection, r);
}

void HttpTransport::reply(quint64 connection, const HttpReply &r)
{
    const auto found = m_slotOf.constFind(connection);
    if (found == m_slotOf.constEnd())
        return;
    const int i = *found;
    Slot &slot = m_slots[size_t(i)];
    if (slot.fd < 0 || slot.answered)
        return;
    slot.answered = true;
    slot.readable->setEnabled(!slot.complete); // unread bytes are drained at the close
    slot.head = r.head;
    slot.written = 0;
    if (!r.headOnly) {
        slot.body = r.body;
        if (!r.file.isEmpty()) {
            slot.fileFd = ::open(QFile::encodeName(r.file).constData(), O_RDONLY | O_CLOEXEC);
            slot.fileLeft = slot.fileFd >= 0 ? r.fileSize : 0;
        }
    }
    writeSlot(i);
}

void HttpTransport::writeSlot(int i)
{
    // Writes what the socket takes; the rest when it can take more. Once
    // everything is written the connection is closed and the slot is free.
    Slot &slot = m_slots[size_t(i)];
    if (slot.fd < 0 || !slot.answered)
        return;
    for (;;) {
        ssize_t n = 0;
        const qsizetype headLeft = slot.head.size() - std::min(slot.written, slot.head.size());
        const qsizetype bodyAt = std::max<qsizetype>(0, slot.written - slot.head.size());
        if (headLeft > 0 || bodyAt < slot.body.size()) {
            iovec parts[2];
            int count = 0;
            if (headLeft > 0)
                parts[count++] = {const_cast<char *>(slot.head.constData()) + slot.written, size_t(headLeft)};
            if (bodyAt < slot.body.size())
                parts[count++] = {const_cast<char *>(slot.body.constData()) + bodyAt,
                                  size_t(slot.body.size() - bodyAt)};
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = size_t(count);
            n = ::sendmsg(slot.fd, &message, MSG_NOSIGNAL);
            if (n > 0)
                slot.written += n;
        } else if (slot.fileFd >= 0 && slot.fileLeft > 0) {
            // The file goes from the page cache to the socket in pieces, as
            // the client takes them: no copy of it is held here.
            n = ::sendfile(slot.fd, slot.fileFd, nullptr, size_t(std::min(slot.fileLeft, kFilePiece)));
            if (n > 0)
                slot.fileLeft -= n;
            else if (n == 0)
                break; // the file became shorter: the client sees the end early
        } else {
            break;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            slot.writable->setEnabled(true);
            return;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break; // the client is gone
    }
    freeSlot(i);
}

} // namespace tvl
