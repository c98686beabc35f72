#pragma once
// A small HTTP client for the server tests: one connection per exchange on
// loopback, driven by the event loop (so a server in the same process keeps
// running), always bounded by a timeout.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTcpSocket>

#include <memory>
#include <optional>

namespace tvl::test {

struct HttpReply {
    int status = 0;  // 0: no status line arrived
    QByteArray head; // status line and header lines
    QByteArray body;
    bool closed = false; // the server closed the connection
    QJsonObject json() const;
    QList<QString> jsonKeys() const; // top-level keys in the order of the text
};

// The raw bytes of a request.
QByteArray getRequest(const QString &path, const QString &user = QString(),
                      const QString &password = QString());
QByteArray jsonRequest(const QByteArray &body, const QString &user = QString(),
                       const QString &password = QString(),
                       const QString &path = QStringLiteral("/index.html"));

// Sends the bytes and reads until the server closes (or the timeout).
HttpReply exchange(quint16 port, const QByteArray &request, int timeoutMs = 10000);

// A connection kept open by the test: connect, send parts, read what comes.
class OpenConnection {
public:
    explicit OpenConnection(quint16 port);
    bool waitConnected(int timeoutMs = 5000);
    void send(const QByteArray &bytes);
    bool waitClosed(int timeoutMs = 5000);
    void abort() { m_socket->abort(); }
    QByteArray received() const { return m_received; }
    bool isClosed() const { return m_closed; }

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_received;
    QByteArray m_pending;
    bool m_closed = false;
};

HttpReply parseReply(const QByteArray &raw, bool closed);

// A connection on plain descriptors from a chosen loopback address
// (127.x.y.z; or an IPv6 address of a prefix routed to loopback, see
// NetworkNamespace.h, connecting to ::1): a test can hold hundreds of them,
// from many client addresses, at little cost. Made with a socket, connected
// on connectTo().
class RawConnection {
public:
    explicit RawConnection(const QString &from = QStringLiteral("127.0.0.1"));
    RawConnection(quint16 port, const QString &from) : RawConnection(from) { connectTo(port); }
    RawConnection(RawConnection &&other) noexcept;
    RawConnection &operator=(RawConnection &&other) = delete;
    ~RawConnection();

    // A receive buffer of about that many bytes (before connectTo()): a
    // client that does not read holds up the server's writing soon.
    void setReceiveBuffer(int bytes);
    // Segments of at most that many bytes (before connectTo()): on loopback
    // the server's kernel buffers then take only some tens of kB of a reply,
    // as across a network, rather than megabytes.
    void setMaxSegment(int bytes);
    // False when the socket could not be made or connected.
    bool connectTo(quint16 port);
    // Sends what the socket takes now; the rest goes out with later calls
    // (of send, sent, isClosed or read), as the server reads.
    void send(const QByteArray &bytes);
    // True once everything given to send() has gone out.
    bool sent();
    // Ends the sending side: the server sees the end of the request.
    void closeSending();
    // Reads what arrived; true once the server has closed the connection.
    bool isClosed();
    bool waitClosed(int timeoutMs = 5000);
    // Reads at most that many bytes, as a slow reader takes them; true once
    // the end has been read.
    bool read(qsizetype most);
    // The client goes away: its socket is closed, whatever it has not read.
    void close();
    QByteArray received() const { return m_received; }

private:
    void flush();
    int m_fd = -1;
    bool m_v6 = false;
    QByteArray m_received;
    QByteArray m_pending;
    bool m_closed = false;
};

// The bytes the kernel holds on the server's side of its connection from a
// client at an IPv4 address (that client's only one to the port): sent and
// not yet taken, or not sent yet; and received and not yet read by the
// server. None when no such connection is listed.
struct ServerQueues {
    qint64 unsent = 0;
    qint64 unread = 0;
};
std::optional<ServerQueues> serverQueues(quint16 serverPort, const QString &client);

// A port free at the moment, written as the server's port ("server.port" in
// section "Value") into the data folder's settings file; 0 when none could be
// found. It lies outside the range the system hands out to outgoing
// connections, so the many connections of tests running beside this one
// cannot take it before the server listens on it.
quint16 setFreeServerPort(const QString &dataFolder);

} // namespace tvl::test
