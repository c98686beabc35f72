#pragma once
// The server's connections: the listening socket, a fixed number of client
// slots, reading each request until it is complete (webserver/HttpFraming.h),
// the deadlines of slow and silent clients, and writing the replies. One
// request per connection: read, answered, closed. Runs on the thread that
// made it (the GUI thread of the program); no widgets.
//
// Under load it defends itself: a request must be complete within
// requestDeadlineMs of its first byte; one client address holds at most
// perAddress slots; while every slot is busy no connection is accepted (the
// kernel's backlog holds them), and connections that waited longer than
// acceptWaitMs are told 503 and closed.
#include "webserver/HttpFraming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QSocketNotifier;

namespace tvl {

// A reply as the transport writes it: the head, then either shared body
// bytes (not copied per connection) or a file sent in pieces as the socket
// drains, so a slow reader costs no memory.
struct HttpReply {
    QByteArray head;
    QByteArray body;
    QString file;          // sent after the head when not empty
    qint64 fileSize = 0;   // the bytes of the file announced in the head
    bool headOnly = false; // HEAD: the head alone
};

// A whole request, as the transport hands it on.
struct HttpIncoming {
    quint64 connection = 0; // for HttpTransport::reply
    QByteArray bytes;       // header block and body as received
    http::Frame frame;
    QHostAddress peer;
};

class HttpTransport : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxSlots = 100;
        int perAddress = 20;
        int requestDeadlineMs = 10000;
        int idleTimeoutMs = 30000;
        int acceptWaitMs = 2000;
        http::Limits sizes;
    };

    explicit HttpTransport(QObject *parent = nullptr);
    ~HttpTransport() override;

    // Takes effect at the next listen().
    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    // Listens on every address at the port; false with the error text and
    // number (as Qt's socket errors count: 8 address in use, 3 no access, 7
    // any other) when the port cannot be had.
    bool listen(quint16 port, QString *error, int *errorNumber = nullptr);
    // Closes every connection and the listening socket.
    void close();
    bool isListening() const { return m_listenFd >= 0; }
    quint16 port() const { return m_port; }

    // Called for each complete request; answer it with reply(), now or later.
    using Handler = std::function<void(const HttpIncoming &request)>;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Writes the reply and closes the connection; a connection that is gone
    // meanwhile is ignored.
    void reply(quint64 connection, const HttpReply &reply);

    int slotCount() const { return m_limits.maxSlots; }
    // The number (from 1) of a free slot, 0 when every slot is busy.
    int freeSlot() const;
    bool accepting() const;

    // A reply the transport sends itself (refusals, 503).
    static QByteArray plainReply(int status, const QByteArray &reason);

private:
    struct Slot {
        int fd = -1;
        quint64 connection = 0;
        QHostAddress peer;
        QSocketNotifier *readable = nullptr;
        QSocketNotifier *writable = nullptr;
        QByteArray buffer;
        QElapsedTimer firstByte;    // started at the request's first byte
        QElapsedTimer lastActivity; // restarted by every read
        bool answered = false;
        bool handedOn = false; // complete, waiting for its reply
        bool complete = false;
        // What is left to write.
        QByteArray head, body;
        qsizetype written = 0;
        int fileFd = -1;
        qint64 fileLeft = 0;
    };

    void acceptPending();
    void pauseAccepting();
    void resumeAccepting();
    void refuseWaiting();
    void takeConnection(int fd, const QHostAddress &peer);
    void readSlot(int i);
    void writeSlot(int i);
    void freeSlot(int i);
    void sweep();
    void sendNow(int i, const QByteArray &reply);
    int heldBy(const QHostAddress &peer) const;

    Limits m_limits;
    Handler m_handler;
    int m_listenFd = -1;
    quint16 m_port = 0;
    QSocketNotifier *m_acceptNotifier = nullptr;
    std::vector<Slot> m_slots;
    QHash<quint64, int> m_slotOf;
    QHash<QHostAddress, int> m_perAddress;
    quint64 m_nextConnection = 1;
    int m_busy = 0;
    QElapsedTimer m_pausedSince; // invalid while accepting
    QTimer m_sweep;
};

} // namespace tvl
