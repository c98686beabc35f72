#include "platform/gxmessage/GXMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tvl::gxmessage {

namespace {

// Datagram layout (host byte order; both ends run on this machine):
// magic, kind, message number, first value, second value, then the UTF-8 text.
constexpr quint32 Magic = 0x4d4c5654; // "TVLM"
constexpr quint32 NumericKind = 1;
constexpr quint32 TextKind = 2;
constexpr int HeaderSize = 5 * 4;
constexpr int MaxDatagram = HeaderSize + 64 * 1024;
// Received messages the GUI thread has not taken yet (also those held while
// a dialog is open), by count and by the memory they take; beyond either the
// reader stops reading, so a flood backs up into the senders' queues, not
// into this program's memory.
constexpr size_t MaxIncoming = 65536;
constexpr size_t MaxIncomingBytes = size_t(4) << 20;
// A backlog is raised in batches of at most this many messages, a batch
// yielding early once it took this long, so the program's timers, windows
// and sockets run between them.
constexpr size_t MaxBatch = 64;
constexpr qint64 BatchMs = 20;
// Messages one control keeps for a receiver that does not read at all, by
// count and by bytes.
constexpr size_t MaxQueuedPerTarget = 1 << 20;
constexpr size_t MaxQueuedBytesPerTarget = size_t(64) << 20;
// How long a control that goes away waits for busy receivers to read.
constexpr int ExitFlushMs = 3000;

struct Incoming {
    bool isText = false;
    qint32 message = 0;
    qint32 value1 = 0;
    qint32 value2 = 0;
    QString text;

    // What it takes in memory while it waits.
    size_t bytes() const { return sizeof(Incoming) + size_t(text.size()) * sizeof(QChar); }
    auto key() const { return std::make_tuple(isText, message, value1, value2, text); }
};

QByteArray makeDatagram(quint32 kind, qint32 message, qint32 value1, qint32 value2, const QByteArray &text)
{
    QByteArray datagram(HeaderSize, Qt::Uninitialized);
    const quint32 header[5] = {Magic, kind, quint32(message), quint32(value1), quint32(value2)};
    std::memcpy(datagram.data(), header, HeaderSize);
    datagram += text;
    return datagram;
}

bool parseDatagram(const char *data, ssize_t size, Incoming &out)
{
    if (size < HeaderSize)
        return false;
    quint32 header[5];
    std::memcpy(header, data, HeaderSize);
    if (header[0] != Magic || (header[1] != NumericKind && header[1] != TextKind))
        return false;
    out.isText = header[1] == TextKind;
    out.message = qint32(header[2]);
    out.value1 = qint32(header[3]);
    out.value2 = qint32(header[4]);
    if (out.isText)
        out.text = QString::fromUtf8(data + HeaderSize, qsizetype(size - HeaderSize));
    else if (size != HeaderSize)
        return false;
    return true;
}

bool toAddress(const QByteArray &path, sockaddr_un &addr)
{
    if (path.isEmpty() || size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return true;
}

bool isBusy(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

} // namespace

struct GXMessage::Private {
    std::unique_ptr<detail::Reservation> reservation;
    int recvFd = -1;
    int sendFd = -1;
    int wakeFd = -1;
    std::thread reader;

    QByteArray programName; // for the log lines
    std::mutex mutex;
    std::condition_variable room;
    std::deque<Incoming> incoming; // guarded by mutex, as are the five below
    // What the received messages not raised yet take: those waiting and the
    // batch being raised.
    size_t incomingBytes = 0;
    std::vector<qint32> mergeable;
    bool fullLogged = false; // since the queue was last empty
    bool posted = false;
    bool stopping = false;
    bool dispatching = false;

    struct Outgoing {
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
        std::deque<QByteArray> queue;
        size_t bytes = 0;
        size_t dropped = 0; // in the drop episode going on (0: none)
    };
    std::unordered_map<qint32, Outgoing> outgoing;

    void readLoop(GXMessage *q);
    bool openReceiver();
    void closeOutgoing(Outgoing &o);
    void endDropEpisode(qint32 target, Outgoing &o);
    bool hasRoomFor(const Incoming &item) const;
    bool isMergeable(const Incoming &item) const
    {
        return std::find(mergeable.begin(), mergeable.end(), item.message) != mergeable.end();
    }
    // True when item repeats a request the last waiting message makes.
    bool repeatsLast(const Incoming &item) const
    {
        return !incoming.empty() && isMergeable(item) && incoming.back().key() == item.key();
    }
    void take(std::deque<Incoming> &into, size_t count);
    void putBack(std::deque<Incoming> &rest);
};

bool GXMessage::Private::hasRoomFor(const Incoming &item) const
{
    return incoming.empty() ||
           (incoming.size() < MaxIncoming && incomingBytes + item.bytes() <= MaxIncomingBytes);
}

// A batch stays counted in incomingBytes until each message is raised.
void GXMessage::Private::take(std::deque<Incoming> &into, size_t count)
{
    while (count-- > 0 && !incoming.empty()) {
        into.push_back(std::move(incoming.front()));
        incoming.pop_front();
    }
}

void GXMessage::Private::putBack(std::deque<Incoming> &rest)
{
    incoming.insert(incoming.begin(), std::make_move_iterator(rest.begin()),
                    std::make_move_iterator(rest.end()));
    rest.clear();
}

bool GXMessage::Private::openReceiver()
{
    sockaddr_un addr;
    if (!toAddress(detail::socketPath(reservation->handle()), addr))
        return false;
    recvFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (recvFd < 0)
        return false;
    const int on = 1;
    if (::setsockopt(recvFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(recvFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(recvFd);
        recvFd = -1;
        return false;
    }
    return true;
}

void GXMessage::Private::readLoop(GXMessage *q)
{
    const uid_t ownUid = ::getuid();
    std::vector<char> buffer(MaxDatagram + 1);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    for (;;) {
        pollfd fds[2] = {{recvFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        for (;;) {
            iovec iov{buffer.data(), buffer.size()};
            msghdr header{};
            header.msg_iov = &iov;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(recvFd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (size < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            bool sameUser = false;
            for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                    ucred cred;
                    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                    sameUser = cred.uid == ownUid;
                }
            }
            Incoming item;
            if (!sameUser || (header.msg_flags & MSG_TRUNC) || !parseDatagram(buffer.data(), size, item))
                continue;
            std::unique_lock lock(mutex);
            // A request that repeats the one just before it, with nothing
            // between them, is done once: what the program does stays the
            // same, and a burst of them takes no room.
            if (repeatsLast(item))
                continue;
            if (!hasRoomFor(item)) {
                if (!fullLogged)
                    qWarning(
                        "%s: %zu Nachrichten (%zu Bytes) warten auf ihre Verarbeitung; weitere warten bei "
                        "ihren Absendern, bis dieses Programm welche abgenommen hat",
                        programName.constData(), incoming.size(), incomingBytes);
                fullLogged = true;
                room.wait(lock, [&] { return stopping || hasRoomFor(item); });
            }
            if (stopping)
                return;
            if (repeatsLast(item)) // the one before it came while this waited for room
                continue;
            incomingBytes += item.bytes();
            incoming.push_back(std::move(item));
            if (!posted) {
                posted = true;
                QMetaObject::invokeMethod(
                    q, [q] { q->dispatchIncoming(); }, Qt::QueuedConnection);
            }
        }
    }
}

// Ends an episode of dropped messages with a line saying how many went.
void GXMessage::Private::endDropEpisode(qint32 target, Outgoing &o)
{
    if (o.dropped == 0)
        return;
    qWarning("%s: %zu Nachrichten an %d wurden verworfen, während dieser Empfänger nicht las",
             programName.constData(), o.dropped, int(target));
    o.dropped = 0;
}

void GXMessage::Private::closeOutgoing(Outgoing &o)
{
    if (o.notifier) {
        o.notifier->setEnabled(false);
        o.notifier->deleteLater();
        o.notifier = nullptr;
    }
    if (o.fd >= 0)
        ::close(o.fd);
    o.fd = -1;
}

GXMessage::GXMessage(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->programName = QCoreApplication::applicationName().toUtf8();
    if (d->programName.isEmpty())
        d->programName = "Message control";
    d->sendFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    d->reservation = detail::Reservation::reserve(EndpointKind::MessageControl);
    if (d->reservation && !d->openReceiver())
        d->reservation.reset();
    if (d->reservation) {
        d->wakeFd = ::eventfd(0, EFD_CLOEXEC);
        if (d->wakeFd >= 0)
            d->reader = std::thread([this] { d->readLoop(this); });
    }
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(ExitFlushMs); });
}

GXMessage::~GXMessage()
{
    // Stop receiving first: the socket file goes with the reservation, so senders
    // see a gone endpoint from here on.
    d->reservation.reset();
    if (d->reader.joinable()) {
        {
            std::lock_guard lock(d->mutex);
            d->stopping = true;
        }
        d->room.notify_all();
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(d->wakeFd, &one, sizeof one);
        d->reader.join();
    }
    for (int fd : {d->recvFd, d->wakeFd})
        if (fd >= 0)
            ::close(fd);
    flush(ExitFlushMs);
    for (auto &[target, o] : d->outgoing) {
        d->endDropEpisode(target, o);
        d->closeOutgoing(o);
    }
    if (d->sendFd >= 0)
        ::close(d->sendFd);
}

qint32 GXMessage::MessageHandle() const
{
    return d->reservation ? d->reservation->handle() : 0;
}

void GXMessage::SetTarget(qint32 hWnd)
{
    m_target = hWnd;
}

SendResult GXMessage::Send(qint32 message, qint32 value1, qint32 value2)
{
    return sendDatagram(makeDatagram(NumericKind, message, value1, value2, {}));
}

SendResult GXMessage::Send2(qint32 message, qint32 value1, qint32 value2)
{
    return Send(message, value1, value2);
}

SendResult GXMessage::SendText(qint32 message, qint32 value, const QString &text)
{
    return sendDatagram(makeDatagram(TextKind, message, value, 0, text.toUtf8()));
}

SendResult GXMessage::SendText2(qint32 message, qint32 value, const QString &text)
{
    return SendText(message, value, text);
}

SendResult GXMessage::sendDatagram(const QByteArray &datagram)
{
    const qint32 target = m_target;
    if (target < FirstHandle || datagram.size() > MaxDatagram || d->sendFd < 0)
        return SendResult::Dropped;
    if (auto it = d->outgoing.find(target); it != d->outgoing.end()) {
        // Earlier messages to this receiver still wait: keep the order.
        Private::Outgoing &o = it->second;
        if (o.queue.size() >= MaxQueuedPerTarget ||
            o.bytes + size_t(datagram.size()) > MaxQueuedBytesPerTarget) {
            if (o.dropped++ == 0)
                qWarning("%s: Nachrichten an %d werden ab jetzt verworfen: %zu (%zu Bytes) warten schon auf "
                         "diesen Empfänger",
                         d->programName.constData(), int(target), o.queue.size(), o.bytes);
            return SendResult::Dropped;
        }
        d->endDropEpisode(target, o); // there is room again
        o.queue.push_back(datagram);
        o.bytes += size_t(datagram.size());
        return SendResult::Queued;
    }
    sockaddr_un addr;
    if (!toAddress(detail::socketPath(target), addr))
        return SendResult::Dropped;
    const ssize_t sent =
        ::sendto(d->sendFd, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (sent == datagram.size())
        return SendResult::HandedOver;
    if (sent >= 0 || !isBusy(errno))
        return SendResult::Dropped; // no socket, or nobody reads it any more
    // The receiver's queue is full. A socket connected to it reports when
    // there is room again.
    Private::Outgoing o;
    o.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (o.fd < 0)
        return SendResult::Dropped;
    if (::connect(o.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(o.fd);
        return SendResult::Dropped;
    }
    o.queue.push_back(datagram);
    o.bytes = size_t(datagram.size());
    o.notifier = new QSocketNotifier(qintptr(o.fd), QSocketNotifier::Write, this);
    connect(o.notifier, &QSocketNotifier::activated, this, [this, target] { flushTarget(target); });
    d->outgoing.emplace(target, std::move(o));
    return SendResult::Queued;
}

void GXMessage::flushTarget(qint32 target)
{
    auto it = d->outgoing.find(target);
    if (it == d->outgoing.end())
        return;
    Private::Outgoing &o = it->second;
    while (!o.queue.empty()) {
        const QByteArray &datagram = o.queue.front();
        const ssize_t sent =
            ::send(o.fd, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && isBusy(errno))
            return; // the notifier calls again when the receiver has read
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0) { // the receiver is gone: what waits for it is dropped
            o.queue.clear();
            break;
        }
        o.bytes -= size_t(datagram.size());
        o.queue.pop_front();
    }
    d->endDropEpisode(target, o);
    d->closeOutgoing(o);
    d->outgoing.erase(it);
}

int GXMessage::pendingCount() const
{
    size_t count = 0;
    for (const auto &[target, o] : d->outgoing)
        count += o.queue.size();
    return int(count);
}

bool GXMessage::flush(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::vector<qint32> targets;
        for (const auto &[target, o] : d->outgoing)
            targets.push_back(target);
        for (qint32 target : targets)
            flushTarget(target);
        if (d->outgoing.empty())
            return true;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        std::vector<pollfd> fds;
        for (const auto &[target, o] : d->outgoing)
            fds.push_back({o.fd, POLLOUT, 0});
        ::poll(fds.data(), fds.size(), int(left));
    }
}

int GXMessage::waitingCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->incoming.size());
}

qint64 GXMessage::waitingBytes() const
{
    std::lock_guard lock(d->mutex);
    return qint64(d->incomingBytes);
}

qint64 GXMessage::waitingBytesLimit()
{
    return qint64(MaxIncomingBytes);
}

void GXMessage::setMergeableMessages(const QList<qint32> &messages)
{
    std::lock_guard lock(d->mutex);
    d->mergeable.assign(messages.begin(), messages.end());
}

void GXMessage::releaseIncoming()
{
    if (--m_holds > 0)
        return;
    // From the event loop: the code that ended the hold takes the dialog's
    // result in before any message is raised.
    {
        std::lock_guard lock(d->mutex);
        if (d->incoming.empty())
            return;
        d->posted = true;
    }
    QMetaObject::invokeMethod(
        this, [this] { dispatchIncoming(); }, Qt::QueuedConnection);
}

void GXMessage::dispatchIncoming()
{
    if (d->dispatching) {
        // A handler runs a nested event loop: its caller goes on after it and
        // asks for the next batch then.
        std::lock_guard lock(d->mutex);
        d->posted = false;
        return;
    }
    if (m_holds > 0)
        return; // raised when the last hold ends; no new wake-up is needed till then
    d->dispatching = true;
    const QPointer<GXMessage> self(this);
    std::deque<Incoming> batch;
    {
        std::lock_guard lock(d->mutex);
        d->take(batch, MaxBatch);
        d->posted = false;
        if (d->incoming.empty())
            d->fullLogged = false;
    }
    QElapsedTimer clock;
    clock.start();
    while (!batch.empty()) {
        // A handler opened a modal dialog that is still open, or the batch
        // has taken its time: the rest waits, ahead of what came since.
        if (m_holds > 0 || clock.elapsed() >= BatchMs) {
            std::lock_guard lock(d->mutex);
            d->putBack(batch);
            break;
        }
        const Incoming item = std::move(batch.front());
        batch.pop_front();
        {
            std::lock_guard lock(d->mutex);
            d->incomingBytes -= item.bytes();
        }
        d->room.notify_all();
        try {
            if (item.isText)
                emit TextReceived(item.message, item.value1, item.text);
            else
                emit MessageReceived(item.message, item.value1, item.value2);
        } catch (...) {
            // A failing handler must not take the program down; the next
            // message is delivered as usual.
        }
        if (!self)
            return; // a handler destroyed the control
    }
    d->dispatching = false;
    // The next batch comes from the event loop, after the timers, windows and
    // sockets that waited meanwhile; while a hold lives, its end asks for it.
    {
        std::lock_guard lock(d->mutex);
        if (d->incoming.empty() || d->posted) // nothing left, or a newcomer asked already
            return;
        d->posted = true;
        if (m_holds > 0)
            return;
    }
    QMetaObject::invokeMethod(
        this, [this] { dispatchIncoming(); }, Qt::QueuedConnection);
}

IncomingHold::IncomingHold(GXMessage &control) : m_control(&control)
{
    ++control.m_holds;
}

IncomingHold::~IncomingHold()
{
    if (m_control)
        m_control->releaseIncoming();
}

} // namespace tvl::gxmessage
