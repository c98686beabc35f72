#include "webserver/response.h"

namespace tvl {

namespace {

const QByteArray kChallenge = QByteArrayLiteral("WWW-Authenticate: Basic realm = \"Tavolier\"\n");
const QByteArray kBody401 = QByteArrayLiteral("<h1>401 Unauthorized</h1>");
const QByteArray kBody403 = QByteArrayLiteral("<h1>403 Forbidden</h1>");
const QByteArray kBody404 = QByteArrayLiteral("<h1>Not Found</h1>");

struct Refusal {
    QByteArray statusLines;
    QByteArray body;
};

// The 401 or 403 reply for a user without "login".
Refusal refusalFor(const request &req)
{
    if (!req.CurrentRemoteUser->userName.isEmpty())
        return {QByteArrayLiteral("HTTP/1.0 403 Forbidden\n"), kBody403};
    return {QByteArrayLiteral("HTTP/1.0 401 Unauthorized\n") + kChallenge, kBody401};
}

QByteArray lengthLine(const QByteArray &body)
{
    return QByteArrayLiteral("Content-Length: ") + QByteArray::number(body.size()) + '\n';
}

} // namespace

bool response::isImageType(const QString &contentType)
{
    return contentType == QLatin1String("image/gif") || contentType == QLatin1String("image/jpeg") ||
           contentType == QLatin1String("image/png");
}

QByteArray response::responseOK(const QString &contentType, const QByteArray &body, const request &req) const
{
    QByteArray status = QByteArrayLiteral("HTTP/1.0 200 OK\n");
    QByteArray content = body;
    QString type = contentType;
    if (!mayReceive(req)) {
        const Refusal refusal = refusalFor(req);
        status = refusal.statusLines;
        content = refusal.body;
        type = QStringLiteral("text/html");
    }
    // Put together in one buffer: this runs for every reply.
    const QByteArray length = QByteArray::number(content.size());
    const QByteArray typeText = type.toUtf8();
    constexpr QByteArrayView server("Server: Tavolier\nContent-Length: ");
    constexpr QByteArrayView typeName("\nContent-Type: ");
    QByteArray reply;
    reply.reserve(status.size() + server.size() + length.size() + typeName.size() + typeText.size() + 2 +
                  content.size());
    reply.append(status)
        .append(server)
        .append(length)
        .append(typeName)
        .append(typeText)
        .append("\n\n", 2)
        .append(content);
    return reply;
}

bool response::mayReceive(const request &req)
{
    return req.CurrentRemoteUser->hasPermission(QStringLiteral("login")) || isImageType(req.contentType());
}

QByteArray response::okHead(const QString &contentType, qint64 length)
{
    return QByteArrayLiteral("HTTP/1.0 200 OK\nServer: Tavolier\nContent-Length: ") +
           QByteArray::number(length) + QByteArrayLiteral("\nContent-Type: ") + contentType.toUtf8() +
           QByteArrayLiteral("\n\n");
}

QByteArray response::responseNotFound(const request &req) const
{
    QByteArray status = QByteArrayLiteral("HTTP/1.0 404 Not Found\n");
    QByteArray content = kBody404;
    if (!req.CurrentRemoteUser->hasPermission(QStringLiteral("login"))) {
        const Refusal refusal = refusalFor(req);
        status = refusal.statusLines;
        content = refusal.body;
    }
    return status + lengthLine(content) + QByteArrayLiteral("Content-Type: text/html\n\n") + content;
}

} // namespace tvl
