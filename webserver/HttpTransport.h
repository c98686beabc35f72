#pragma once
// The server's connections: the listening socket, the open connections,
// reading each request until it is complete (webserver/HttpFraming.h), the
// slots that requests are worked on in, the deadlines of slow and silent
// clients, and writing the replies. One request per connection: read,
// answered, closed. Runs on the thread that made it (the GUI thread of the
// program); no widgets.
//
// Connections are cheap and slots are for work. A connection that is idle
// or still sending its request costs a small record and no slot; a request
// takes one of maxSlots slots once it is complete, and keeps it while the
// handler works on it: a request set aside (its reply waits for work done
// elsewhere, such as a password check) and a reply being written hold none.
// Complete requests that find every slot busy wait in order; one that
// waited longer than slotWaitMs is told 503. A request set aside whose
// client has sent its end is sent the start of its reply ahead, so a client
// that went away answers with a reset and its request is given up (the
// abandoned handler is told), while one that only closed its sending side
// still gets the reply. A request whose reply has not come after
// idleTimeoutMs is given up as well: it gets a whole 503 reply, and so does
// every request whose reply has not come when the transport is closed (the
// server ends): a reply is whole or not sent at all.
//
// One memory budget (heldBytes) covers every byte held for requests and
// replies: the requests still arriving, the replies waiting for their
// readers, and the files the handler keeps for replies. A reply that finds
// no room is told 503, and so is a request still arriving; freed in bulk,
// the memory goes back to the system.
//
// Under load it defends itself: a request must be complete within
// requestDeadlineMs of its first byte; one client address holds at most
// perAddress connections (those whose reply is being written among them),
// and a new one beyond them takes the place of the address's connection
// that has made no headway for longest (one that sent nothing, a reply its
// reader does not take, a request that arrives slowly; one just opened
// whose request has not come yet goes last); one that has made headway
// within stalledMs, once older than that, is moving. The clients
// behind one address (a NAT) so share its connections: those that move,
// and those whose request is whole, keep their places, and a new one is
// refused only when every connection of the address is such. A reply given
// up so is cut with a reset, so the kernel does not go on holding what it
// had of it. Further,
// the requests still arriving hold at most heldRequestBytes together, and
// when they would hold more, those holding the most, of these the oldest,
// are closed. A reply is written as long as the client keeps taking it: it
// is cut only after idleTimeoutMs without progress (crowdedIdleTimeoutMs
// while crowded). Silent connections are closed after idleTimeoutMs, after
// crowdedIdleTimeoutMs while the server is crowded: crowding starts when
// more than half of the budget is in use and ends only when less than a
// third is, each sweep deciding once for all it looks at. The budget counts
// descriptors: one for each connection and one for each file a reply is
// sent from. When it runs short (or the process's descriptors do), the
// connections that have sent least for longest are closed first; a
// connection with a complete request never is; a new connection finding
// none to close is told 503, and so is a reply whose file finds no room.
// When accepting fails for lack of descriptors and nothing can be closed,
// accepting pauses for a while rather than trying again at once. A client
// that closes its sending side after a complete request still gets its
// reply.
//
// Each round of the event loop takes the new connections first; large
// bodies still arriving are read last, a few pieces a round, and a reply
// from memory is written a limited amount a turn, so no round grows long
// while a flood goes on. A file goes to the socket in one call for as much
// as the socket takes, and its socket takes little more than the client's
// window lets out: the rest waits in the file, not in the kernel's memory.
//
// The handler's time is shared by client networks (an IPv4 address, an
// IPv6 /64: webserver/ClientNetwork.h), not by requests: the complete
// requests of each network wait in their own line, and the networks take
// turns, one request each. A round hands on requests for a few
// milliseconds at most and then lets the event loop run, so new
// connections are taken and read in between: a listener's request waits
// for at most one request of each other network, however many one client
// sends or however costly they are.
#include "webserver/HttpFraming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace tvl {

// A file opened for a reply: the descriptor is closed with the last reply
// that holds it.
class ReplyFile {
public:
    explicit ReplyFile(int fd) : m_fd(fd) {}
    ~ReplyFile();
    ReplyFile(const ReplyFile &) = delete;
    ReplyFile &operator=(const ReplyFile &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A reply as the transport writes it: the head, then either shared body
// bytes (not copied per connection) or a file sent in pieces as the socket
// drains, so a slow reader costs no memory.
struct HttpReply {
    QByteArray head;
    QByteArray body;
    std::shared_ptr<const ReplyFile> file; // sent after the head, from its start
    qint64 fileSize = 0;                   // the bytes of the file announced in the head
    bool headOnly = false;                 // HEAD: the head alone

    // A reply that is all in text, head and body together, with no file
    // behind it.
    static HttpReply text(const QByteArray &bytes)
    {
        HttpReply r;
        r.head = bytes;
        return r;
    }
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
        int maxSlots = 100;  // requests worked on at once
        int perAddress = 20; // connections one client address may hold
        // Connections and the files of their replies, together; fewer when
        // the open-file limit is lower.
        int maxConnections = 10000;
        int requestDeadlineMs = 10000;
        int idleTimeoutMs = 30000;
        int crowdedIdleTimeoutMs = 5000;
        int slotWaitMs = 2000;
        // A connection that has made no headway for this long (a reply its
        // reader does not take, a request that arrives slowly) gives its
        // place to a new connection of its address.
        int stalledMs = 250;
        // Bytes held for requests not yet complete, all connections together.
        qint64 heldRequestBytes = 32 * 1024 * 1024;
        // Every byte held for requests and replies together: requests still
        // arriving, the buffers kept for the next ones, the replies waiting
        // for their readers (a buffer that several replies share counts
        // once) and what is kept elsewhere for replies (setHeldElsewhere). A
        // reply that would take more is told 503 instead.
        qint64 heldBytes = 64 * 1024 * 1024;
        http::Limits sizes;
    };

    explicit HttpTransport(QObject *parent = nullptr);
    ~HttpTransport() override;

    // Raises the process's open-file limit to its hard limit; the limit in
    // force afterwards. Called once at the program's start.
    static qint64 raiseOpenFileLimit();

    // Takes effect at the next listen().
    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    // Listens on every address at the port; false with the error text and
    // number (as Qt's socket errors count: 8 address in use, 3 no access, 7
    // any other) when the port cannot be had.
    bool listen(quint16 port, QString *error, int *errorNumber = nullptr);
    // Closes every connection and the listening socket; a request whose
    // reply has not come is told 503 first.
    void close();
    bool isListening() const { return m_listenFd >= 0; }
    quint16 port() const { return m_port; }

    // Called for each complete request once it has a slot; answer it with
    // reply(), now or later.
    using Handler = std::function<void(const HttpIncoming &request)>;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Writes the reply and closes the connection; a connection that is gone
    // meanwhile is ignored. The request's slot is free again at once.
    void reply(quint64 connection, const HttpReply &reply);
    // The request's reply comes later from work that is not done on this
    // thread (a password check): it gives its slot back meanwhile.
    void setAside(quint64 connection);
    // Called when a connection whose request was set aside ends before its
    // reply: the work for it is not wanted any more.
    using Abandoned = std::function<void(quint64 connection)>;
    void setAbandoned(Abandoned abandoned) { m_abandoned = std::move(abandoned); }
    // Looks at a request whose header block has arrived and whose body is
    // still to come (the bytes hold the header block alone): Read lets the
    // body arrive; Refuse answers the request with the refusal, before its
    // body is read; Later reads nothing more of the connection until the
    // check answers through decideBody() (a connection that ends meanwhile
    // is told to the abandoned handler, as one set aside is).
    struct BodyDecision {
        enum Kind { Read, Refuse, Later };
        Kind kind = Read;
        HttpReply refusal = {};
    };
    using BodyCheck = std::function<BodyDecision(const HttpIncoming &header)>;
    void setBodyCheck(BodyCheck check) { m_bodyCheck = std::move(check); }
    // The answer of a body check that said Later: the refusal, or none to
    // let the body arrive.
    void decideBody(quint64 connection, const std::optional<HttpReply> &refusal);
    // The bytes the handler keeps for replies (files it keeps in memory):
    // they count against heldBytes.
    void setHeldElsewhere(std::function<qint64()> held) { m_heldElsewhere = std::move(held); }

    int slotCount() const { return m_limits.maxSlots; }
    // The number (from 1) of a free slot, 0 when every slot is busy.
    int freeSlot() const;
    // Open connections; the files their replies are sent from; and how many
    // of both together the transport may hold (set by listen() from the
    // limits and the open-file limit).
    int connectionCount() const { return int(m_connections.size()); }
    int fileCount() const { return m_files; }
    int connectionBudget() const { return m_budget; }
    // Complete requests waiting to be handed on.
    int waitingRequests() const;
    // Bytes held for requests still arriving.
    qint64 heldRequestBytes() const { return m_heldBytes; }
    // Bytes held for replies waiting for their readers.
    qint64 heldReplyBytes() const { return m_replyBytes; }
    // Everything that counts against heldBytes.
    qint64 heldBytes() const;
    // Whether silent connections get the crowded time, as the last sweep
    // decided; and how many sweeps there have been.
    bool crowded() const { return m_crowded; }
    quint64 sweeps() const { return m_sweeps; }
    // False while accepting pauses because descriptors ran out.
    bool accepting() const { return m_listenFd >= 0 && !m_backingOff; }

    // A reply the transport sends itself (refusals, 503).
    static QByteArray plainReply(int status, const QByteArray &reason);

private:
    enum class Stage : quint8 {
        Reading, // the request is arriving
        Waiting, // complete, waiting for a slot
        Working, // in a slot, waiting for its reply
        Aside,   // waiting for its reply without a slot
        Writing, // the reply is being written
    };
    // What is left to write of a reply.
    struct Outgoing {
        QByteArray head, body;
        qsizetype written = 0;
        std::shared_ptr<const ReplyFile> file;
        qint64 fileAt = 0;
        qint64 fileLeft = 0;
    };
    struct Connection {
        int fd = -1;
        Stage stage = Stage::Reading;
        bool complete = false; // the whole request arrived
        quint32 events = 0;    // what the poll set watches (or is to watch)
        bool polled = false;   // in the poll set
        int slot = -1;
        qint64 received = 0; // bytes the client sent
        qint64 lastRead = 0; // times on m_clock, in ms
        qint64 firstByte = -1;
        qint64 completedAt = 0;
        qint64 lastWritten = 0; // the reply's last progress
        // Headway: since when it counts (the connection taken, its reply's
        // first turn written), when the connection last moved a good piece
        // (of its request while it arrives, of its reply while it is
        // written), and how many bytes it had moved then.
        qint64 headwayFrom = 0;
        qint64 movedAt = 0;
        qint64 movedBytes = 0;
        qint64 held = 0;           // bytes counted in m_heldBytes
        bool clientDone = false;   // the client will send no more
        bool headerLooked = false; // the body check has seen the header
        bool bodyHeld = false;     // nothing more is read until the body check answers
        bool lingers = false;      // refused by its header: its body may still come
        bool draining = false;     // the reply is out; what still comes is dropped
        qsizetype sentAhead = 0;   // bytes of the reply's start sent before it was made
        QHostAddress peer;
        QByteArray buffer;
        std::unique_ptr<Outgoing> out;
        // Where the complete request's body starts and how long it is.
        qsizetype bodyStart = -1;
        qint64 bodyLength = 0;
    };

    qint64 now() const { return m_clock.elapsed(); }
    // Descriptors in use against the budget.
    int used() const { return int(m_connections.size()) + m_files; }
    void onEvents();
    // Takes new connections; started: when the round began (m_clock, ns).
    void acceptPending(qint64 started);
    void backOff();
    void resumeAccepting();
    void takeConnection(int fd, const QHostAddress &peer);
    // The connection of a full address that gives its place to a new one;
    // 0 when every one keeps its place.
    quint64 givingWay(const std::vector<quint64> &held) const;
    // The connection has moved that many bytes in all, of its request or
    // of its reply.
    void moved(Connection &c, qint64 bytes);
    void pollTakenConnections();
    int shed(int count);
    void hold(Connection &c, qint64 bytes);
    void makeRoom(QByteArray &buffer, qsizetype bytes);
    void keepSpare(QByteArray buffer);
    void trimHeldBytes();
    // A buffer of a reply: counted while any reply holds it.
    void holdReplyBuffer(const QByteArray &buffer);
    void releaseReplyBuffer(const QByteArray &buffer);
    void releaseReply(Outgoing &out);
    // Memory freed in bulk goes back to the system.
    void giveBackMemory();
    // A large buffer no longer needed: its memory goes back to the system
    // between rounds, a limited time each turn.
    void letGo(QByteArray buffer);
    void giveBackBuffers();
    void dropSpares();
    void readConnection(quint64 id);
    // Answers a request before its body is read; what the client still
    // sends is read and dropped.
    void refuseBody(quint64 id, Connection &c, const HttpReply &refusal);
    // A connection whose body waits for its check: ends it when its client
    // has gone.
    void lookAtHeld(quint64 id, Connection &c);
    void handOn();
    void releaseSlot(Connection &c);
    // Sends the start of the reply of a request set aside; ends the
    // connection when it turns out to be gone.
    void sendAhead(quint64 id, Connection &c);
    void startWriting(quint64 id, Connection &c, const HttpReply &reply);
    void writeConnection(quint64 id);
    bool watch(quint64 id, Connection &c, quint32 events);
    // Closes the connection's socket and file, frees its slot and buffers
    // and forgets it.
    void endConnection(quint64 id);
    // Ends a connection that gives way: a reply's bytes still in the
    // kernel go with it.
    void cutConnection(quint64 id);
    void sweep();

    Limits m_limits;
    Handler m_handler;
    Abandoned m_abandoned;
    BodyCheck m_bodyCheck;
    QElapsedTimer m_clock;
    int m_listenFd = -1;
    int m_pollFd = -1;
    quint16 m_port = 0;
    QSocketNotifier *m_pollNotifier = nullptr;
    std::unordered_map<quint64, Connection> m_connections;
    QHash<QHostAddress, std::vector<quint64>> m_perAddress; // each address's connections, oldest first
    std::vector<quint64> m_slotHolder;                      // per slot: its connection, 0 when free
    int m_busySlots = 0;
    int m_files = 0;   // replies being sent from a file
    int m_reading = 0; // connections whose request is still arriving
    qint64 m_heldBytes = 0;
    struct ReplyBuffer {
        int holders = 0;
        qint64 bytes = 0;
    };
    std::unordered_map<const char *, ReplyBuffer> m_replyBuffers; // by their bytes
    qint64 m_replyBytes = 0;
    std::function<qint64()> m_heldElsewhere;
    qint64 m_freeAfterGivingBack = 0;    // what the allocator held free then
    std::vector<QByteArray> m_spare;     // buffers kept for the next large requests
    std::deque<QByteArray> m_toGiveBack; // buffers whose memory goes back next
    QTimer m_moreToGiveBack;
    qint64 m_spareBytes = 0;
    bool m_crowded = false;
    quint64 m_sweeps = 0;
    // Complete requests waiting to be handed on, each network's in arrival
    // order, and the networks in the order of their turns: a network is in
    // m_turns exactly while it has a line in m_lines (which may have run
    // empty).
    // A line: its connections from head on, in arrival order. Its room is
    // kept while the network sends, so that a request costs no allocation.
    struct Line {
        std::vector<quint64> ids;
        size_t head = 0;
        bool empty() const { return head == ids.size(); }
        quint64 popFront()
        {
            const quint64 id = ids[head++];
            if (head == ids.size()) {
                ids.clear();
                head = 0;
            }
            return id;
        }
    };
    QHash<QHostAddress, Line> m_lines;
    std::deque<QHostAddress> m_turns;
    bool m_handingOn = false;
    bool m_inRound = false; // onEvents is reading: what completes is handed on at its end
    // Connections taken this round with their request complete: they join
    // the poll set at the round's end only if their reply has not been
    // written whole by then.
    std::vector<quint64> m_notYetPolled;
    QTimer m_moreToHandOn; // a round that ran out of time goes on after the event loop
    quint64 m_nextConnection = 1;
    int m_budget = 0;
    bool m_backingOff = false;
    int m_backOffMs = 0;
    QTimer m_backOff;
    QTimer m_sweep;
};

} // namespace tvl
