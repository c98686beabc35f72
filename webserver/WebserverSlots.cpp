// The listener and the client slots of the server window. Every connection
// carries one request: it is read until complete, answered and closed. A
// slot is free again as soon as its connection is gone, whichever side ended
// it; a connection that finds no free slot is told so at once.
#include "webserver/Webserver.h"

#include "foundation/ConfigObjects.h"
#include "platform/vbrt/Conversion.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkInterface>

#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include <cstdio>

namespace tvl {

namespace {

const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");

// "Content-Length" of a header block; -1 when it is not a plain number.
qint64 declaredLength(const QByteArray &header)
{
    qsizetype at = 0;
    while ((at = header.indexOf("\r\n", at)) >= 0) {
        at += 2;
        const qsizetype end = header.indexOf("\r\n", at);
        const QByteArray line = header.mid(at, end < 0 ? -1 : end - at);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
            bool ok = false;
            const qint64 n = line.mid(colon + 1).trimmed().toLongLong(&ok);
            return ok && n >= 0 ? n : -1;
        }
    }
    return 0;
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
    const ConfigObjectPtr port = ConfigObjects::instance().FindObject(QStringLiteral("server.port"));
    const QString portText = ConfigObject::valueText(port->vValue);
    CloseAllSlots();
    m_localAddress.clear();
    m_slotState.assign(size_t(m_slotCount) + 2, SlotFree);
    m_slots.assign(size_t(m_slotCount) + 2, Slot{});
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
    }
    m_listener = new QTcpServer(this);
    m_listener->setListenBacklogSize(1024);
    connect(m_listener, &QTcpServer::newConnection, this, &Webserver::acceptConnections);
    const double number = vbrt::roundHalfEven(vbrt::Val(portText));
    const bool validPort = number >= 0 && number <= 65535;
    if (!validPort || !m_listener->listen(QHostAddress::Any, quint16(number))) {
        const int errorNumber = validPort ? int(m_listener->serverError()) : 380;
        const QString errorText =
            validPort ? m_listener->errorString() : QStringLiteral("Invalid property value");
        const QString message = ConfigObjects::instance()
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
    for (size_t i = 1; i < m_slots.size() && i <= size_t(m_slotCount); ++i) {
        if (m_slotState[i] == SlotFree)
            continue;
        m_slotState[i] = SlotFree;
        if (QTcpSocket *socket = m_slots[i].socket) {
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        m_slots[i].socket = nullptr;
    }
}

int Webserver::FindFreeSlot()
{
    for (int i = 1; i <= m_slotCount && size_t(i) < m_slotState.size(); ++i) {
        if (m_slotState[size_t(i)] == SlotFree)
            return i;
    }
    return 0;
}

void Webserver::acceptConnections()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        const int i = FindFreeSlot();
        if (i < 1) {
            // No slot: a short answer and the end, never a connection left waiting.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(plainReply(503, "Service Unavailable"));
            socket->disconnectFromHost();
            continue;
        }
        m_slotState[size_t(i)] = SlotInUse;
        Slot &slot = m_slots[size_t(i)];
        slot.socket = socket;
        slot.buffer.clear();
        slot.answered = false;
        slot.lastActivity.start();
        connect(socket, &QTcpSocket::readyRead, this, [this, i] { dataArrival(i); });
        connect(socket, &QTcpSocket::disconnected, this, [this, i, socket] { freeSlot(i, socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, i, socket] { freeSlot(i, socket); });
        if (socket->bytesAvailable() > 0)
            dataArrival(i);
    }
}

void Webserver::freeSlot(int i, QTcpSocket *socket)
{
    Slot &slot = m_slots[size_t(i)];
    if (slot.socket != socket)
        return; // an old connection of a slot that has a new one by now
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    slot.socket = nullptr;
    slot.buffer.clear();
    m_slotState[size_t(i)] = SlotFree;
}

void Webserver::sweepIdleSlots()
{
    for (int i = 1; i <= m_slotCount && size_t(i) < m_slots.size(); ++i) {
        Slot &slot = m_slots[size_t(i)];
        if (m_slotState[size_t(i)] == SlotInUse && slot.socket &&
            slot.lastActivity.hasExpired(m_idleTimeoutMs))
            freeSlot(i, slot.socket);
    }
}

void Webserver::dataArrival(int i)
{
    Slot &slot = m_slots[size_t(i)];
    if (!slot.socket)
        return;
    slot.lastActivity.start();
    const QByteArray chunk = slot.socket->readAll();
    if (slot.answered)
        return; // one request per connection; the reply is on its way
    slot.buffer += chunk;

    // A request is served once, when it is complete: the header block, then
    // "Content-Length" bytes of body.
    const qsizetype headerEnd = slot.buffer.indexOf(kHeaderEnd);
    if (headerEnd < 0) {
        if (slot.buffer.size() > MaxHeaderBytes)
            sendReply(i, plainReply(413, "Request Entity Too Large"));
        return;
    }
    if (headerEnd + kHeaderEnd.size() > MaxHeaderBytes) {
        sendReply(i, plainReply(413, "Request Entity Too Large"));
        return;
    }
    const qint64 length = declaredLength(slot.buffer.left(headerEnd + 2));
    if (length < 0) {
        sendReply(i, plainReply(400, "Bad Request"));
        return;
    }
    if (length > MaxBodyBytes) {
        sendReply(i, plainReply(413, "Request Entity Too Large"));
        return;
    }
    if (slot.buffer.size() < headerEnd + kHeaderEnd.size() + length)
        return;
    ProcessRequest(i, slot.buffer);
}

void Webserver::sendReply(int i, const QByteArray &reply)
{
    Slot &slot = m_slots[size_t(i)];
    if (!slot.socket || slot.answered)
        return;
    slot.answered = true;
    slot.socket->write(reply);
    // Closes once everything is written; "disconnected" then frees the slot.
    slot.socket->disconnectFromHost();
}

} // namespace tvl
