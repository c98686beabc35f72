/*
 * Builds each reply as one byte string: a status line, header lines ending in a single line feed,
 * an empty line, then the body. Before content goes out, the request's user is checked for
 * "login". A refusal swaps the status and body for the login page: 401 with a Basic challenge when
 * no user name is known, 403 otherwise. okHead gives only the head of a file whose body the caller
 * sends separately, and responseBusy needs no request at all.
 */
#include "webserver/response.h"

#include <cstdio>

namespace tvl {

namespace {

// Appended right after the 401 status line, so it ends in a line feed like the status line does.
const QByteArray kChallenge = QByteArrayLiteral("WWW-Authenticate: Basic realm = \"Tavolier\"\n");
// A refused login leaves the browser holding the refused credentials, which
// it sends again with every request and never asks anew. The refusal page
// therefore asks for new ones itself: a request that carries them in its
// URL goes out without the held ones, meets the challenge, and when the
// server accepts them the browser keeps them for the web client.
QByteArray loginPage(const char *heading)
{
    return QByteArrayLiteral(
               "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
               "<title>Tavolier</title><style>"
               "body{margin:0;background:#14171c;color:#e6e9ef;font:16px system-ui,sans-serif}"
               "form{max-width:22em;margin:3em auto;padding:0 1em;display:grid;gap:.8em}"
               "h1{font-size:1.1em;color:#8f98a8;margin:0}"
               "input,button{font:inherit;padding:.6em .8em;border-radius:8px;border:1px solid #2c323d;"
               "background:#1d2129;color:inherit;width:100%;box-sizing:border-box}"
               "button{background:#2bb3a3;color:#0f1216;font-weight:600}"
               "#m{color:#e0a030;min-height:1.2em;margin:0}</style></head><body>"
               "<form id=\"f\"><h1>") +
           heading +
           QByteArrayLiteral(
               "</h1><p>Anmeldung abgelehnt. Bitte Benutzername und Passwort eingeben.</p>"
               "<input id=\"u\" name=\"u\" autocomplete=\"username\" placeholder=\"Benutzername\" "
               "aria-label=\"Benutzername\" required>"
               "<input id=\"p\" name=\"p\" type=\"password\" autocomplete=\"current-password\" "
               "placeholder=\"Passwort\" aria-label=\"Passwort\" required>"
               "<button>Anmelden</button><p id=\"m\" role=\"alert\"></p></form><script>"
               "document.getElementById('f').onsubmit=function(e){e.preventDefault();"
               "var m=document.getElementById('m'),x=new XMLHttpRequest();m.textContent='';"
               "x.open('GET','/index.html',true,document.getElementById('u').value,"
               "document.getElementById('p').value);"
               "x.onload=function(){if(x.status==200)location.replace('/index.html');"
               "else m.textContent='Anmeldung abgelehnt \\u2013 bitte noch einmal versuchen.'};"
               "x.onerror=function(){m.textContent='keine Verbindung'};x.send()}"
               "</script></body></html>");
}

// Both login pages are built once, at static initialization, and differ only in their heading.
const QByteArray kBody401 = loginPage("401 Unauthorized");
const QByteArray kBody403 = loginPage("403 Forbidden");
const QByteArray kBody404 = QByteArrayLiteral("<h1>Not Found</h1>");

// statusLines may hold more than the status line (the 401 carries the challenge), so each of its
// lines ends in a line feed and the next header follows directly.
struct Refusal {
    QByteArray statusLines;
    QByteArray body;
};

// The 401 or 403 reply for a user without "login".
Refusal refusalFor(const request &req)
{
    // Any non-empty name gets 403 without a challenge, whether or not the user is known, so the
    // browser is not asked again and only the page's own form offers new credentials.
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
    // mayReceive judges the request's own content type, taken from its URL, not the contentType
    // argument. A refused reply is always sent as text/html, whatever type was asked for.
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
    // The 2 is for the two line feeds that end the head. For a 1234-byte body, length is "1234",
    // four bytes.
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
    // Only three exact type texts count as pictures, so a type carrying parameters such as a
    // charset is not one.
    return req.CurrentRemoteUser->hasPermission(QStringLiteral("login")) || isImageType(req.contentType());
}

QByteArray response::okHead(const QString &contentType, qint64 length)
{
    // Put together in one buffer: this runs for every file sent.
    constexpr QByteArrayView start("HTTP/1.0 200 OK\nServer: Tavolier\nContent-Length: ");
    constexpr QByteArrayView typeName("\nContent-Type: ");
    const QByteArray type = contentType.toUtf8();
    // A signed 64-bit value needs at most 20 characters with its sign, so 24 leaves room for the
    // terminator. snprintf returns the count written, so 1048576 gives n = 7.
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(length));
    QByteArray head;
    head.reserve(start.size() + n + typeName.size() + type.size() + 2);
    head.append(start).append(digits, n).append(typeName).append(type).append("\n\n", 2);
    return head;
}

QByteArray response::responseNotFound(const request &req) const
{
    QByteArray status = QByteArrayLiteral("HTTP/1.0 404 Not Found\n");
    QByteArray content = kBody404;
    // Unlike responseOK there is no picture exception here: a missing picture asked for without
    // "login" gets the refusal, not 404.
    if (!req.CurrentRemoteUser->hasPermission(QStringLiteral("login"))) {
        const Refusal refusal = refusalFor(req);
        status = refusal.statusLines;
        content = refusal.body;
    }
    return status + lengthLine(content) + QByteArrayLiteral("Content-Type: text/html\n\n") + content;
}

QByteArray response::responseBusy()
{
    // Built on the first call and kept. Its refresh after 5 seconds matches the Retry-After line,
    // so browsers and other clients wait the same time.
    static const QByteArray body = QByteArrayLiteral(
        "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta http-equiv=\"refresh\" content=\"5\"><title>Tavolier</title></head>"
        "<body style=\"margin:0;background:#14171c;color:#e6e9ef;font:16px system-ui,sans-serif\">"
        "<h1 style=\"font-size:1.1em;margin:0;padding:.8em 1em;background:#d9534f;color:#fff\">"
        "503 Service Unavailable \xe2\x80\x93 keine Verbindung</h1>"
        "<p style=\"padding:0 1em\">Der Server ist gerade ausgelastet. Die Seite versucht es in "
        "wenigen Sekunden von selbst noch einmal.</p></body></html>");
    // Depends on no request, so it goes to anyone, logged in or not.
    return QByteArrayLiteral("HTTP/1.0 503 Service Unavailable\nServer: Tavolier\nRetry-After: 5\n") +
           lengthLine(body) + QByteArrayLiteral("Content-Type: text/html; charset=utf-8\n\n") + body;
}

} // namespace tvl
