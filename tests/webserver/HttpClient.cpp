#include "tests/webserver/HttpClient.h"

#include "platform/ini/Ini.h"
#include "tests/support/WaitUntil.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>

namespace tvl::test {

namespace {

QByteArray authorization(const QString &user, const QString &password)
{
    if (user.isEmpty())
        return {};
    return "Authorization: Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64() + "\r\n";
}

} // namespace

QJsonObject HttpReply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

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
            if (c == '\\')
                ++i;
            else if (c == '"') {
                inString = false;
                qsizetype j = i + 1;
                while (j < body.size() && body[j] == ' ')
                    ++j;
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

QByteArray getRequest(const QString &path, const QString &user, const QString &password)
{
    return "GET " + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + authorization(user, password) +
           "\r\n";
}

QByteArray jsonRequest(const QByteArray &body, const QString &user, const QString &password,
                       const QString &path)
{
    return "POST " + path.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           authorization(user, password) + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
           body;
}

HttpReply parseReply(const QByteArray &raw, bool closed)
{
    HttpReply reply;
    reply.closed = closed;
    qsizetype split = raw.indexOf("\n\n");
    qsizetype skip = 2;
    const qsizetype crlf = raw.indexOf("\r\n\r\n");
    if (crlf >= 0 && (split < 0 || crlf < split)) {
        split = crlf;
        skip = 4;
    }
    reply.head = split < 0 ? raw : raw.left(split);
    reply.body = split < 0 ? QByteArray() : raw.mid(split + skip);
    static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] (\\d{3})"));
    const auto m = statusLine.match(QString::fromLatin1(reply.head));
    if (m.hasMatch())
        reply.status = m.captured(1).toInt();
    return reply;
}

OpenConnection::OpenConnection(quint16 port) : m_socket(std::make_unique<QTcpSocket>())
{
    QObject::connect(m_socket.get(), &QTcpSocket::readyRead, [this] { m_received += m_socket->readAll(); });
    QObject::connect(m_socket.get(), &QTcpSocket::disconnected, [this] { m_closed = true; });
    QObject::connect(m_socket.get(), &QTcpSocket::errorOccurred, [this] { m_closed = true; });
    QObject::connect(m_socket.get(), &QTcpSocket::connected, [this] {
        m_socket->write(m_pending);
        m_pending.clear();
    });
    m_socket->connectToHost(QHostAddress::LocalHost, port);
}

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

HttpReply exchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    OpenConnection c(port);
    if (c.waitConnected(timeoutMs))
        c.send(request);
    c.waitClosed(timeoutMs);
    return parseReply(c.received(), c.isClosed());
}

quint16 setFreeServerPort(const QString &dataFolder)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    ini::WritePrivateProfileString(QStringLiteral("Value"), QStringLiteral("server.port"),
                                   QString::number(port), dataFolder + QStringLiteral("/tavolier4.ini"));
    return port;
}

} // namespace tvl::test
