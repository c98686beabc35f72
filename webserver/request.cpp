#include "webserver/request.h"

#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Strings.h"
#include "webserver/HttpFraming.h"
#include "webserver/JSON.h"
#include "webserver/RemoteUsers.h"
#include "webserver/base64deenc.h"

#include <QFileInfo>

#include <utility>

namespace tvl {

namespace {

QByteArray trimBlanks(const QByteArray &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) == ' ')
        ++b;
    while (e > b && s.at(e - 1) == ' ')
        --e;
    return s.mid(b, e - b);
}

// Splits at the first blank, then at the second; the third part keeps any
// further blanks. Consecutive blanks give empty parts.
QList<QByteArrayView> splitRequestLine(QByteArrayView line)
{
    QList<QByteArrayView> parts;
    qsizetype start = 0;
    for (int k = 0; k < 2; ++k) {
        const qsizetype blank = line.indexOf(' ', start);
        if (blank < 0)
            break;
        parts.append(line.sliced(start, blank - start));
        start = blank + 1;
    }
    parts.append(line.sliced(start));
    return parts;
}

} // namespace

request::request(const QString &dataPath, std::shared_ptr<const RemoteUsers> users)
    : m_dataPath(dataPath), m_webFolder(dataPath + QStringLiteral("/Webserver")), m_users(std::move(users))
{
}

QString request::contentTypeForPath(const QString &path, bool *isApplication)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = (dot < 0 ? path : path.mid(dot + 1)).toLower();
    static const vbrt::Dictionary<QString> types = [] {
        vbrt::Dictionary<QString> t;
        const char *table[][2] = {
            {"html", "text/html"},    {"htm", "text/html"},    {"shtml", "text/html"},
            {"txt", "text/plain"},    {"gif", "image/gif"},    {"jpg", "image/jpeg"},
            {"png", "image/png"},     {"css", "text/css"},     {"js", "text/javascript"},
            {"svg", "image/svg+xml"}, {"ico", "image/x-icon"}, {"json", "application/json"},
            {"webp", "image/webp"},
        };
        for (const auto &row : table)
            t.Add(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]));
        return t;
    }();
    if (isApplication && ext == QLatin1String("shtml"))
        *isApplication = true;
    return types.value(ext, QStringLiteral("text/plain"));
}

void request::setRequestData(const QByteArray &requestData, bool readBody)
{
    if (requestData.isEmpty())
        return;
    const QByteArrayView all(requestData);
    // The header block ends at the empty line; without one, every line is
    // read as a header line.
    const qsizetype body = http::bodyStart(all);
    const QByteArrayView header = body < 0 ? all : all.first(body);

    qsizetype next = 0;
    qsizetype end = http::lineEnd(header, 0, &next);
    const QList<QByteArrayView> parts = splitRequestLine(header.first(end < 0 ? header.size() : end));
    if (parts.size() == 3) {
        const QByteArrayView target = parts[1];
        const qsizetype q = target.indexOf('?');
        const QByteArray rawPath = (q < 0 ? target : target.first(q)).toByteArray();
        m_url = QString::fromUtf8(rawPath);
        mapLocalPath(rawPath);
        m_headerMap.Add(QStringLiteral("Method"), QString::fromUtf8(parts[0]));
        m_headerMap.Add(QStringLiteral("Url"), QString::fromUtf8(target));
        m_headerMap.Add(QStringLiteral("Protokoll"), QString::fromUtf8(parts[2]));
    }

    while (end >= 0 && next < header.size()) {
        const qsizetype start = next;
        end = http::lineEnd(header, start, &next);
        const QByteArrayView line = header.sliced(start, (end < 0 ? header.size() : end) - start);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QString name = QString::fromUtf8(line.first(colon));
        if (!m_headerMap.Exists(name))
            m_headerMap.Add(name, vbrt::Trim(QString::fromUtf8(line.sliced(colon + 1))));
    }

    parseCredentials();

    // Header names match in any case; looked up in lower case, as the map
    // keeps them for matching, they need no folded copy.
    m_jsonContent =
        m_headerMap.value(QStringLiteral("content-type")).contains(QLatin1String("application/json"));
    if (m_jsonContent)
        m_contentType = QStringLiteral("application/json");
    m_received = requestData; // shared, not copied
    m_bodyStart = body;
    if (readBody)
        this->readBody();
}

void request::readBody()
{
    if (m_bodyRead)
        return;
    m_bodyRead = true;
    const QByteArray received = std::exchange(m_received, QByteArray());
    if (m_headerMap.value(QStringLiteral("method")) == QLatin1String("POST") && m_bodyStart >= 0) {
        // The body is what follows the empty line, cut to "Content-Length"
        // bytes; a shorter body is taken as it arrived.
        const qint64 n = http::declaredLength(QByteArrayView(received).first(m_bodyStart));
        if (n > 0)
            m_postData =
                trimBlanks(received.mid(m_bodyStart, qsizetype(std::min<qint64>(n, received.size()))));
    }
    if (m_jsonContent)
        parseJsonBody();
}

void request::mapLocalPath(const QByteArray &rawPath)
{
    // Percent-escapes are decoded and "." and ".." resolved before the path
    // is joined to its folder; a path that would leave the folder, or that
    // holds a NUL, names no file at all.
    const QByteArray decodedBytes = QByteArray::fromPercentEncoding(rawPath);
    const QString decoded = QString::fromUtf8(decodedBytes);
    QStringList segments;
    bool escapes = decodedBytes.contains('\0');
    for (const QString &segment :
         QString(decoded).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (segments.isEmpty())
                escapes = true;
            else
                segments.removeLast();
            continue;
        }
        segments.append(segment);
    }
    const QString path = QLatin1Char('/') + segments.join(QLatin1Char('/'));
    m_contentType = contentTypeForPath(decoded, &m_isApplication);
    if (escapes)
        return;

    const bool picture = m_contentType.contains(QLatin1String("image")) && segments.size() > 1 &&
                         segments.first(segments.size() - 1).contains(QStringLiteral("vimages"));
    if (picture) {
        segments.removeAll(QStringLiteral("vimages"));
        m_localPath = m_dataPath + QStringLiteral("/Image/") + segments.join(QLatin1Char('/'));
    } else {
        m_localPath = segments.isEmpty() ? m_webFolder : m_webFolder + path;
    }
}

void request::parseCredentials()
{
    if (!m_headerMap.Exists(QStringLiteral("authorization")))
        return;
    const QStringList words = vbrt::Split(m_headerMap.value(QStringLiteral("authorization")));
    if (words.size() < 2)
        return;
    QByteArray decoded = base64deenc::Base64DecodeText(words[1].toUtf8());
    decoded.replace(QByteArray(1, '\0'), QByteArray());
    const QString credentials = QString::fromUtf8(decoded);
    // Split at the first ":" only, so a password may hold ":".
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    if (credentials.isEmpty() || colon < 0)
        return;
    const QString name = vbrt::Trim(credentials.left(colon));
    const QString password = base64deenc::StripCrLf(credentials.mid(colon + 1));
    m_hasCredentials = true;
    m_credentialName = name;
    m_credentialPassword = password;
    CurrentRemoteUser = m_users ? m_users->getUser(name, password) : RemoteUsers().getUser(name, password);
}

void request::parseJsonBody()
{
    // A real JSON object; its members with text values form the map, the
    // first of two equal keys counts and reading stops there.
    const JsonValue body = FromJsonText(QString::fromUtf8(m_postData), false);
    const auto map = body.map();
    if (!map)
        return;
    for (const auto &[key, value] : *map)
        if (value.isText())
            m_jsonMap.Add(key, value.toText());
}

QString request::ActionName() const
{
    return m_url.mid(m_url.lastIndexOf(QLatin1Char('/')) + 1).toLower();
}

bool request::exitsFile() const
{
    if (m_localPath.isEmpty())
        return false;
    const QFileInfo info(m_localPath);
    return info.exists() && info.isFile();
}

QString request::getJsonKey(const QString &name) const
{
    return m_jsonMap.Exists(name) ? m_jsonMap.value(name) : QStringLiteral("null");
}

} // namespace tvl
