/*
 * Drives the web server from the test side: builds HTTP/1.0 GET and JSON POST requests with
 * optional Basic authorization, splits raw replies into head, body and status, and recovers
 * top-level JSON keys in text order. OpenConnection runs a QTcpSocket through its signals and
 * holds back bytes until the connection stands; exchange uses it for one request and waits for the
 * server to close. RawConnection works on a plain socket bound to a chosen source address, sending
 * and reading without blocking so tests can steer buffers, segment sizes and half-closes.
 * serverQueues reads the kernel's TCP tables for a connection's queue sizes, and setFreeServerPort
 * picks a port and writes it into the data folder's ini file.
 */
#include "tests/webserver/HttpClient.h"

#include "platform/ini/Ini.h"
#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvl::test {

namespace {

QByteArray authorization(const QString &user, const QString &password)
{
    // No user means no header at all.
    if (user.isEmpty())
        return {};
    // Credentials are "user:password" in UTF-8, then Base64, as one header line ending in CRLF.
    return "Authorization: Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64() + "\r\n";
}

} // namespace

QJsonObject HttpReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// A small scanner over the raw body: it tracks string state and bracket depth, and takes a string
// as a key when it closes at depth 1 and the next non-blank character is ":"; only blanks are
// skipped before the colon.
QList<QString> HttpReply::jsonKeys() const
{
    // Top-level keys in text order: QJsonObject sorts them.
    QList<QString> keys;
    int depth = 0;
    bool inString = false;
    qsizetype start = -1;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            // A backslash skips the escaped character, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"') {
                inString = false;
                qsizetype j = i + 1;
                while (j < body.size() && body[j] == ' ')
                    ++j;
                // Depth 1 is inside the outermost object; keys of nested objects sit at depth 2 or
                // more and are left out.
                if (depth == 1 && j < body.size() && body[j] == ':')
                    keys.append(QString::fromUtf8(body.mid(start, i - start)));
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            start = i + 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return keys;
}

// HTTP/1.0 with no keep-alive header, so the server may close after replying, which exchange waits
// for.
QByteArray getRequest(const QString &path, const QString &user, const QString &password)
{
    return "GET " + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + authorization(user, password) +
           "\r\n";
}

QByteArray jsonRequest(const QByteArray &body, const QString &user, const QString &password,
                       const QString &path)
{
    // Content-Length is the byte count of the body.
    return "POST " + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           authorization(user, password) + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

HttpReply parseReply(const QByteArray &raw, bool closed)
{
    HttpReply reply;
    reply.closed = closed;
    // The head ends at the first blank line, whichever of "\n\n" and "\r\n\r\n" comes first; skip
    // is the length of that separator.
    qsizetype split = raw.indexOf("\n\n");
    qsizetype skip = 2;
    const qsizetype crlf = raw.indexOf("\r\n\r\n");
    if (crlf >= 0 && (split < 0 || crlf < split)) {
        split = crlf;
        skip = 4;
    }
    // With no blank line the whole text is head and the body is empty.
    reply.head = split < 0 ? raw : raw.left(split);
    reply.body = split < 0 ? QByteArray() : raw.mid(split + skip);
    // The status is the three digits after HTTP/1.0 or 1.1; if the head does not start that way,
    // status keeps the value HttpReply gives it.
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] (\\d{3})"));
    const auto m = statusLine.match(QString::fromLatin1(reply.head));
    if (m.hasMatch())
        reply.status = m.captured(1).toInt();
    return reply;
}

OpenConnection::OpenConnection(quint16 port) : m_socket(std::make_unique<QTcpSocket>())
{
    // Received bytes accumulate in m_received; a disconnect or any socket error marks the
    // connection closed.
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] { m_received += m_socket->readAll(); });
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected, [this] { m_closed = true; });
    QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, [this] { m_closed = true; });
    // Bytes queued by send before connecting are written once the connection stands, then cleared.
    QObject::connect(m_socket.get(), &QTcpSocket::connected, [this] {
        m_socket->write(m_pending);
        m_pending.clear();
    });
    m_socket->connectToHost(QHostAddress::LocalHost, port);
}

// True only if the socket connected in time and did not close or fail on the way.
bool OpenConnection::waitConnected(int timeoutMs)
{
    return waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState || m_closed; },
                     timeoutMs) &&
           !m_closed;
}

void OpenConnection::send(const QByteArray &bytes)
{
    // Bytes given before the connection stands go out once it does.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_pending += bytes;
        return;
    }
    m_socket->write(bytes);
    m_socket->flush();
}

bool OpenConnection::waitClosed(int timeoutMs)
{
    return waitUntil([this] { return m_closed; }, timeoutMs);
}

// If connecting fails the request is never sent, but whatever arrived is still parsed, with closed
// telling whether the server closed within the timeout.
HttpReply exchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    OpenConnection c(port);
    if (c.waitConnected(timeoutMs))
        c.send(request);
    c.waitClosed(timeoutMs);
    return parseReply(c.received(), c.isClosed());
}

// An address with ":" is taken as IPv6; the socket is bound to it as the source before any
// connect.
RawConnection::RawConnection(const QString &from) : m_v6(from.contains(QLatin1Char(':')))
{
    m_fd = ::socket(m_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage local{};
    socklen_t length = 0;
    bool parsed = false;
    if (m_v6) {
        // An address of a prefix routed to loopback (NetworkNamespace.h) is
        // no address of an interface: it may be bound all the same.
        const int on = 1;
        if (m_fd >= 0)
            ::setsockopt(m_fd, SOL_IP, IP_FREEBIND, &on, sizeof on);
        auto *a = reinterpret_cast<sockaddr_in6 *>(&local);
        a->sin6_family = AF_INET6;
        parsed = ::inet_pton(AF_INET6, from.toLatin1().constData(), &a->sin6_addr) == 1;
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&local);
        a->sin_family = AF_INET;
        parsed = ::inet_pton(AF_INET, from.toLatin1().constData(), &a->sin_addr) == 1;
        length = sizeof *a;
    }
    // Any failure to create, parse or bind leaves m_fd at -1 and the connection closed, so later
    // calls return at once.
    if (m_fd < 0 || !parsed || ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), length) != 0) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_closed = true;
    }
}

// The descriptor moves and the source is left with -1, so only one destructor closes it.
RawConnection::RawConnection(RawConnection &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_v6(other.m_v6), m_received(std::move(other.m_received)),
      m_pending(std::move(other.m_pending)), m_closed(other.m_closed)
{
}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RawConnection::setReceiveBuffer(int bytes)
{
    if (m_fd >= 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void RawConnection::setMaxSegment(int bytes)
{
    if (m_fd >= 0)
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_MAXSEG, &bytes, sizeof bytes);
}

// The connect itself blocks; only after it succeeds does the socket switch to non-blocking, so
// send and read never wait.
bool RawConnection::connectTo(quint16 port)
{
    if (m_fd < 0)
        return false;
    // A connection the server has not accepted yet still completes in the
    // kernel; the send timeout bounds the wait when even its queue is full.
    timeval wait{5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_storage server{};
    socklen_t length = 0;
    if (m_v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&server);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&server);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *a;
    }
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&server), length) != 0) {
        m_closed = true;
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// Bytes are queued and as much as the socket takes goes out now; the rest waits for a later flush.
void RawConnection::send(const QByteArray &bytes)
{
    if (m_fd < 0 || m_closed)
        return;
    m_pending += bytes;
    flush();
}

void RawConnection::flush()
{
    while (m_fd >= 0 && !m_closed && !m_pending.isEmpty()) {
        // MSG_NOSIGNAL keeps a write to a closed connection from raising SIGPIPE; a partial send
        // drops only the bytes sent.
        const ssize_t n = ::send(m_fd, m_pending.constData(), size_t(m_pending.size()), MSG_NOSIGNAL);
        if (n > 0)
            m_pending.remove(0, n);
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        else
            m_pending.clear(); // the server closed the connection: reading tells the rest
    }
}

// True once everything queued has been handed to the kernel.
bool RawConnection::sent()
{
    flush();
    return m_pending.isEmpty();
}

// Queued bytes go out first, then SHUT_WR ends the sending side while replies can still be read.
void RawConnection::closeSending()
{
    flush();
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

// Reads at most most bytes of what has already arrived, without waiting; 0 from recv means the
// server closed, and any error other than would-block or interrupt counts as closed too.
bool RawConnection::read(qsizetype most)
{
    flush();
    char chunk[16384];
    while (m_fd >= 0 && !m_closed && most > 0) {
        const ssize_t n =
            ::recv(m_fd, chunk, size_t(std::min<qsizetype>(most, qsizetype(sizeof chunk))), MSG_DONTWAIT);
        if (n > 0) {
            m_received.append(chunk, n);
            most -= n;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            m_closed = true;
        } else {
            break;
        }
    }
    return m_closed;
}

void RawConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_closed = true;
}

// Reads everything waiting, so a close the kernel has seen is noticed.
bool RawConnection::isClosed()
{
    return read(std::numeric_limits<qsizetype>::max());
}

bool RawConnection::waitClosed(int timeoutMs)
{
    return waitUntil([this] { return isClosed(); }, timeoutMs);
}

std::optional<ServerQueues> serverQueues(quint16 serverPort, const QString &client)
{
    // Listed by the kernel in hexadecimal: the port as a number, an IPv4
    // address as the 32-bit word it is in memory (on an IPv6 socket the
    // last word of the mapped address), the queues as "unsent:unread".
    const quint32 v4 = QHostAddress(client).toIPv4Address();
    const QByteArray word = QByteArray::number(qToBigEndian(v4), 16).rightJustified(8, '0').toUpper();
    const QByteArray local = ':' + QByteArray::number(serverPort, 16).rightJustified(4, '0').toUpper();
    for (const char *table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 1 is the local address, 2 the remote one, 4 the queues; the first matching
            // line wins, the IPv6 table first.
            if (fields.size() > 4 && fields[1].endsWith(local) && fields[2].contains(word + ':')) {
                const QList<QByteArray> queues = fields[4].split(':');
                // Both halves are parsed as hexadecimal.
                return ServerQueues{queues.first().toLongLong(nullptr, 16),
                                    queues.last().toLongLong(nullptr, 16)};
            }
        }
    }
    return std::nullopt;
}

// Returns 0 when no port is found.
quint16 setFreeServerPort(const QString &dataFolder)
{
    // Outgoing connections get their ports from the range the system names;
    // below it (or above, where it starts low) only servers that choose
    // their port bind.
    int low = 32768, high = 60999;
    // The defaults apply when the file is missing or does not hold two numbers.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        if (bounds.size() == 2) {
            low = bounds[0].toInt();
            high = bounds[1].toInt();
        }
    }
    // The search takes the larger free side: with the default range 31744 ports lie below and 4536
    // above, so it runs from 20768 to 32767.
    const bool below = low - 1024 >= 65535 - high;
    const int first = below ? std::max(1024, low - 12000) : high + 1;
    const int last = below ? low - 1 : 65535;
    // Up to 100 random tries; a port counts as free when a listener on every address can bind it,
    // and it is closed again before the port is written.
    for (int attempt = 0; attempt < 100 && first <= last; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(first, last + 1));
        QTcpServer probe;
        if (!probe.listen(QHostAddress::Any, port))
            continue;
        probe.close();
        ini::WritePrivateProfileString(QStringLiteral("Value"), QStringLiteral("server.port"),
                                       QString::number(port), dataFolder + QStringLiteral("/tavolier4.ini"));
        return port;
    }
    // Reached when all tries fail or the chosen range is empty.
    return 0;
}

} // namespace tvl::test
