// The listener and the client slots of the server window. Every connection
// carries one request: it is read until complete, answered and closed. A
// slot is free again as soon as its connection is gone, whichever side ended
// it; a connection that finds no free slot is told so at once.
#include "webserver/Webserver.h"

#include "platform/vbrt/Conversion.h"
#include "webserver/HttpFraming.h"
#include "webserver/response.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkInterface>

#include <QPushButton>
#include <QSocketNotifier>
#include <QTcpServer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvl {

namespace {

// The listener hands each accepted descriptor over as it is, without the
// socket object, buffers and signals a QTcpSocket would add per connection.
class Listener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    std::function<void(qintptr)> accepted;

protected:
    void incomingConnection(qintptr fd) override { accepted(fd); }
};

// Closes a connection. Bytes the client sent that were not read would make
// the close a reset that can overtake the reply, so they are read first,
// unless the whole request was read already.
void closeConnection(qintptr fd, bool requestRead)
{
    if (!requestRead) {
        char sink[4096];
        while (::recv(int(fd), sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    ::close(int(fd));
}

} // namespace

QByteArray plainReply(int status, const QByteArray &reason)
{
    const QByteArray body = "<h1>" + QByteArray::number(status) + ' ' + reason + "</h1>";
    return "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason +
           "\nServer: Tavolier\nContent-Length: " + QByteArray::number(body.size()) +
           "\nContent-Type: text/html\n\n" + body;
}

bool Webserver::isListening() const
{
    return m_listener && m_listener->isListening();
}

quint16 Webserver::serverPort() const
{
    return isListening() ? m_listener->serverPort() : 0;
}

QString Webserver::localAddress() const
{
    // The address a client on the network would use: the first IPv4 address
    // of an interface that is not the loopback. Looked up once per start.
    if (m_localAddress.isEmpty()) {
        m_localAddress = QStringLiteral("127.0.0.1");
        for (const QHostAddress &a : QNetworkInterface::allAddresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
                m_localAddress = a.toString();
                break;
            }
    }
    return m_localAddress;
}

void Webserver::StartServer()
{
    const ConfigObjectPtr port = m_context.catalogue().FindObject(QStringLiteral("server.port"));
    const QString portText = ConfigObject::valueText(port->vValue);
    CloseAllSlots();
    m_localAddress.clear();
    for (Slot &slot : m_slots) {
        delete slot.readable;
        delete slot.writable;
    }
    m_slotState.assign(size_t(m_slotCount) + 2, SlotFree);
    m_slots.assign(size_t(m_slotCount) + 2, Slot{});
    for (int i = 1; i <= m_slotCount; ++i) {
        Slot &slot = m_slots[size_t(i)];
        slot.readable = new QSocketNotifier(QSocketNotifier::Read, this);
        slot.writable = new QSocketNotifier(QSocketNotifier::Write, this);
        connect(slot.readable, &QSocketNotifier::activated, this, [this, i] { dataArrival(i); });
        connect(slot.writable, &QSocketNotifier::activated, this, [this, i] { writeReply(i); });
    }
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
    }
    auto *listener = new Listener(this);
    listener->accepted = [this](qintptr fd) { acceptConnection(fd); };
    m_listener = listener;
    m_listener->setListenBacklogSize(1024);
    const double number = vbrt::roundHalfEven(vbrt::Val(portText));
    const bool validPort = number >= 0 && number <= 65535;
    if (!validPort || !m_listener->listen(QHostAddress::Any, quint16(number))) {
        const int errorNumber = validPort ? int(m_listener->serverError()) : 380;
        const QString errorText =
            validPort ? m_listener->errorString() : QStringLiteral("Invalid property value");
        const QString message = m_context.catalogue()
                                    .FindObject(QStringLiteral("server.start.error"))
                                    ->GetDescription(portText, errorNumber, errorText, QString());
        emit startFailed(message);
        showMessage(this, QMessageBox::Critical, QStringLiteral("Tavolier"), message);
        return;
    }
    setServerControlsEnabled(false);
    m_idleSweep.start(std::min(1000, m_idleTimeoutMs / 2 + 1));
    UpdateCaption();
    emit listening(m_listener->serverPort());
}

void Webserver::StopServer()
{
    CloseAllSlots();
    if (m_listener)
        m_listener->close();
    m_idleSweep.stop();
    setServerControlsEnabled(true);
    setWindowTitle(QStringLiteral("Tavolier Server"));
    // The next start sets the full caption again.
    m_lastCaption.clear();
}

void Webserver::CloseAllSlots()
{
    for (int i = 1; size_t(i) < m_slots.size() && i <= m_slotCount; ++i)
        if (m_slotState[size_t(i)] != SlotFree)
            freeSlot(i);
}

int Webserver::FindFreeSlot()
{
    for (int i = 1; i <= m_slotCount && size_t(i) < m_slotState.size(); ++i) {
        if (m_slotState[size_t(i)] == SlotFree)
            return i;
    }
    return 0;
}

void Webserver::acceptConnection(qintptr fd)
{
    // The listener accepts every connection that waits, one call each.
    ::fcntl(int(fd), F_SETFL, O_NONBLOCK);
    const int i = FindFreeSlot();
    if (i < 1) {
        // No slot: a short answer and the end, never a connection left waiting.
        static const QByteArray busy = response::responseBusy();
        (void)::send(int(fd), busy.constData(), size_t(busy.size()), MSG_NOSIGNAL);
        closeConnection(fd, false);
        return;
    }
    m_slotState[size_t(i)] = SlotInUse;
    Slot &slot = m_slots[size_t(i)];
    slot.fd = fd;
    slot.buffer.clear();
    slot.reply.clear();
    slot.written = 0;
    slot.answered = false;
    slot.complete = false;
    slot.lastActivity.start();
    slot.readable->setSocket(fd);
    slot.writable->setSocket(fd);
    // The request is read when the next round of events finds it, beside
    // those of the connections accepted before: serving it here at once
    // would let a stream of new connections starve the older ones.
    slot.readable->setEnabled(true);
}

void Webserver::freeSlot(int i)
{
    Slot &slot = m_slots[size_t(i)];
    if (slot.fd >= 0) {
        slot.readable->setEnabled(false);
        slot.writable->setEnabled(false);
        closeConnection(slot.fd, slot.answered && slot.complete);
    }
    slot.fd = -1;
    slot.buffer.clear();
    slot.reply.clear();
    m_slotState[size_t(i)] = SlotFree;
}

void Webserver::sweepIdleSlots()
{
    for (int i = 1; i <= m_slotCount && size_t(i) < m_slots.size(); ++i) {
        Slot &slot = m_slots[size_t(i)];
        if (m_slotState[size_t(i)] == SlotInUse && slot.fd >= 0 &&
            slot.lastActivity.hasExpired(m_idleTimeoutMs))
            freeSlot(i);
    }
}

void Webserver::dataArrival(int i)
{
    Slot &slot = m_slots[size_t(i)];
    if (slot.fd < 0)
        return;
    char chunk[16384];
    const ssize_t n = ::recv(int(slot.fd), chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n <= 0) {
        freeSlot(i); // the client ended the connection, or it failed
        return;
    }
    slot.lastActivity.start();
    if (slot.answered)
        return; // one request per connection; the reply is on its way
    slot.buffer.append(chunk, n);

    // A request is served once, when it is complete: the header block, then
    // "Content-Length" bytes of body.
    const http::Frame frame = http::frameRequest(slot.buffer, {MaxHeaderBytes, MaxBodyBytes});
    if (frame.kind == http::Frame::Rejected) {
        sendReply(i, plainReply(frame.status, frame.reason));
        return;
    }
    if (frame.kind == http::Frame::Incomplete)
        return;
    slot.complete = true;
    // A copy (shared, not duplicated): answering frees the slot and its buffer.
    const QByteArray request = slot.buffer;
    ProcessRequest(i, request);
}

void Webserver::sendReply(int i, const QByteArray &reply)
{
    Slot &slot = m_slots[size_t(i)];
    if (slot.fd < 0 || slot.answered)
        return;
    slot.answered = true;
    slot.reply = reply;
    slot.written = 0;
    writeReply(i);
}

void Webserver::writeReply(int i)
{
    // Writes what the socket takes; the rest when it can take more. Once
    // everything is written the connection is closed and the slot is free.
    Slot &slot = m_slots[size_t(i)];
    if (slot.fd < 0 || !slot.answered)
        return;
    while (slot.written < slot.reply.size()) {
        const ssize_t n = ::send(int(slot.fd), slot.reply.constData() + slot.written,
                                 size_t(slot.reply.size() - slot.written), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            slot.writable->setEnabled(true);
            return;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the client is gone
        slot.written += n;
    }
    freeSlot(i);
}

} // namespace tvl
