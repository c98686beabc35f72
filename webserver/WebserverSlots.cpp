// The server window's side of the connections: starting and stopping the
// transport with the settings' limits, and each request through the engine
// to its reply and the player commands it asks for.
#include "webserver/Webserver.h"

#include "platform/vbrt/Conversion.h"

#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>

#include <algorithm>

namespace tvl {

bool Webserver::isListening() const
{
    return m_transport.isListening();
}

quint16 Webserver::serverPort() const
{
    return m_transport.port();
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
    const QString portText = valueText(QStringLiteral("server.port"));
    m_localAddress.clear();
    m_limits.maxSlots = m_slotCount;
    // At least one connection per address: a stored 0 (or no number) is no
    // share at all and gives the default.
    m_limits.perAddress = m_context.settings().GetKeyValueLong(
        QStringLiteral("Global"), QString::fromLatin1(SlotsPerAddressKey), DefaultSlotsPerAddress, 1);
    m_transport.setLimits(m_limits);
    const double number = vbrt::roundHalfEven(vbrt::Val(portText));
    const bool validPort = number >= 0 && number <= 65535;
    QString errorText = QStringLiteral("Invalid property value");
    int errorNumber = 380;
    if (!validPort || !m_transport.listen(quint16(number), &errorText, &errorNumber)) {
        const QString message = item(QStringLiteral("server.start.error"))
                                    ->GetDescription(portText, errorNumber, errorText, QString());
        emit startFailed(message);
        showMessage(this, QMessageBox::Critical, QStringLiteral("Tavolier"), message);
        return;
    }
    setServerControlsEnabled(false);
    UpdateCaption();
    emit listening(m_transport.port());
}

void Webserver::StopServer()
{
    m_transport.close();
    setServerControlsEnabled(true);
    setWindowTitle(QStringLiteral("Tavolier Server"));
    // The next start sets the full caption again.
    m_lastCaption.clear();
}

void Webserver::CloseAllSlots()
{
    m_transport.close();
}

int Webserver::FindFreeSlot()
{
    return m_transport.freeSlot();
}

void Webserver::handleRequest(const HttpIncoming &incoming)
{
    const quint64 connection = incoming.connection;
    const bool later = m_engine.handle(incoming, [this, connection](EngineResult result) {
        for (const PlayerCommand &c : result.commands)
            BroadcastMessage(c.message, c.value1, c.value2);
        m_transport.reply(connection, result.reply);
    });
    // A request waiting for its password check holds no slot meanwhile.
    if (later)
        m_transport.setAside(connection);
}

} // namespace tvl
