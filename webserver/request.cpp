#include "webserver/request.h"

#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Strings.h"
#include "webserver/HttpFraming.h"
#include "webserver/JSON.h"
#include "webserver/RemoteUsers.h"
#include "webserver/base64deenc.h"

#include <QFileInfo>

#include <algorithm>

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

// A path of printable ASCII without escapes and backslashes whose segments
// are neither empty nor "." nor "..".
bool plainPath(QByteArrayView path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    qsizetype segment = 1;
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const QByteArrayView name = path.sliced(segment, i - segment);
            if (name.isEmpty() || name == "." || name == "..")
                return false;
            segment = i + 1;
            continue;
        }
        const uchar c = uchar(path[i]);
        if (c <= 0x20 || c >= 0x7f || c == '%' || c == '\\')
            return false;
    }
    return true;
}

// Whether a header name is the one given (in lower case), compared as the
// header map compares its names: without regard to case.
bool sameHeaderName(QByteArrayView name, QLatin1StringView wanted)
{
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii)
        return name.size() == wanted.size() &&
               name.compare(QByteArrayView(wanted.data(), wanted.size()), Qt::CaseInsensitive) == 0;
    return QString::fromUtf8(name).toCaseFolded() == wanted;
}

// A header line's value as the header map keeps it.
QString headerValue(QByteArrayView value)
{
    return vbrt::Trim(QString::fromUtf8(value));
}

} // namespace

request::request(const QString &dataPath, std::shared_ptr<const RemoteUsers> users)
    : m_dataPath(dataPath), m_webFolder(dataPath + QStringLiteral("/Webserver")), m_users(std::move(users))
{
}

QString request::contentTypeForPath(const QString &path, bool *isApplication)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QStringView ext = dot < 0 ? QStringView(path) : QStringView(path).sliced(dot + 1);
    // Few and short: compared one by one, without regard to case.
    static const struct {
        QLatin1StringView ext;
        QString type;
    } types[] = {
        {QLatin1StringView("html"), QStringLiteral("text/html")},
        {QLatin1StringView("htm"), QStringLiteral("text/html")},
        {QLatin1StringView("shtml"), QStringLiteral("text/html")},
        {QLatin1StringView("txt"), QStringLiteral("text/plain")},
        {QLatin1StringView("gif"), QStringLiteral("image/gif")},
        {QLatin1StringView("jpg"), QStringLiteral("image/jpeg")},
        {QLatin1StringView("png"), QStringLiteral("image/png")},
        {QLatin1StringView("css"), QStringLiteral("text/css")},
        {QLatin1StringView("js"), QStringLiteral("text/javascript")},
        {QLatin1StringView("svg"), QStringLiteral("image/svg+xml")},
        {QLatin1StringView("ico"), QStringLiteral("image/x-icon")},
        {QLatin1StringView("json"), QStringLiteral("application/json")},
        {QLatin1StringView("webp"), QStringLiteral("image/webp")},
    };
    // Lower case as the run-time lowers it: a letter outside ASCII may lower
    // to one of these.
    const auto lowered = [&ext] {
        const bool ascii = std::all_of(ext.begin(), ext.end(), [](QChar c) { return c.unicode() < 0x80; });
        return ascii ? QString() : ext.toString().toLower();
    }();
    const QStringView key = lowered.isNull() ? ext : QStringView(lowered);
    const Qt::CaseSensitivity cs = lowered.isNull() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const auto same = [&key, cs](QLatin1StringView name) {
        return key.size() == name.size() && key.compare(name, cs) == 0;
    };
    if (isApplication && same(QLatin1StringView("shtml")))
        *isApplication = true;
    for (const auto &row : types)
        if (same(row.ext))
            return row.type;
    return QStringLiteral("text/plain");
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
    m_received = requestData; // shared, not copied
    m_headerSize = header.size();
    m_bodyStart = body;

    qsizetype next = 0;
    qsizetype end = http::lineEnd(header, 0, &next);
    const QList<QByteArrayView> parts = http::requestLineParts(header.first(end < 0 ? header.size() : end));
    const bool requestLine = parts.size() == 3;
    if (requestLine) {
        const QByteArrayView target = parts[1];
        const qsizetype q = target.indexOf('?');
        const QByteArrayView rawPath = q < 0 ? target : target.first(q);
        m_url = QString::fromUtf8(rawPath);
        mapLocalPath(rawPath);
        m_method = QString::fromUtf8(parts[0]);
    }

    // Of the header lines only those this request is served by are read
    // now, the first of each name as the header map would keep it; the map
    // itself is made when it is asked for.
    QByteArrayView contentType, authorization, method;
    bool hasContentType = false, hasAuthorization = false, hasMethod = requestLine;
    while (end >= 0 && next < header.size()) {
        const qsizetype start = next;
        end = http::lineEnd(header, start, &next);
        const QByteArrayView line = header.sliced(start, (end < 0 ? header.size() : end) - start);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArrayView name = line.first(colon);
        const auto take = [&](bool &has, QByteArrayView &value, QLatin1StringView wanted) {
            if (has || !sameHeaderName(name, wanted))
                return false;
            has = true;
            value = line.sliced(colon + 1);
            return true;
        };
        take(hasContentType, contentType, QLatin1StringView("content-type")) ||
            take(hasAuthorization, authorization, QLatin1StringView("authorization")) ||
            take(hasMethod, method, QLatin1StringView("method"));
    }
    if (!requestLine && hasMethod)
        m_method = headerValue(method);

    if (hasAuthorization)
        parseCredentials(authorization);

    m_jsonContent = hasContentType && headerValue(contentType).contains(QLatin1String("application/json"));
    if (m_jsonContent)
        m_contentType = QStringLiteral("application/json");
    if (readBody)
        this->readBody();
}

const vbrt::Dictionary<QString> &request::getRequestHeader() const
{
    if (m_headerMapMade || m_received.isEmpty())
        return m_headerMap;
    m_headerMapMade = true;
    const QByteArrayView header = QByteArrayView(m_received).first(m_headerSize);
    qsizetype next = 0;
    qsizetype end = http::lineEnd(header, 0, &next);
    const QList<QByteArrayView> parts = http::requestLineParts(header.first(end < 0 ? header.size() : end));
    if (parts.size() == 3) {
        m_headerMap.Add(QStringLiteral("Method"), QString::fromUtf8(parts[0]));
        m_headerMap.Add(QStringLiteral("Url"), QString::fromUtf8(parts[1]));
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
            m_headerMap.Add(name, headerValue(line.sliced(colon + 1)));
    }
    return m_headerMap;
}

void request::readBody()
{
    if (m_bodyRead)
        return;
    m_bodyRead = true;
    const QByteArray &received = m_received;
    if (m_method == QLatin1String("POST") && m_bodyStart >= 0) {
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

void request::mapLocalPath(QByteArrayView rawPath)
{
    // Percent-escapes are decoded and "." and ".." resolved before the path
    // is joined to its folder; a path that would leave the folder, or that
    // holds a NUL, names no file at all. A plain path, as the web client's
    // are, is its own decoded and resolved form.
    if (plainPath(rawPath)) {
        const QString path = QString::fromLatin1(rawPath);
        m_contentType = contentTypeForPath(path, &m_isApplication);
        if (!m_contentType.contains(QLatin1String("image"))) {
            m_localPath = m_webFolder + path;
            return;
        }
    }
    const QByteArray decodedBytes = QByteArray::fromPercentEncoding(rawPath.toByteArray());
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

void request::parseCredentials(QByteArrayView authorization)
{
    // The value's second word (words split at each blank, the value trimmed
    // of blanks) holds "name:password" in Base64; a password may hold ":".
    // Blanks are the same bytes in the text as in its UTF-8, so the words
    // are found in the bytes.
    while (!authorization.isEmpty() && authorization.front() == ' ')
        authorization = authorization.sliced(1);
    while (!authorization.isEmpty() && authorization.back() == ' ')
        authorization.chop(1);
    const qsizetype first = authorization.indexOf(' ');
    if (first < 0)
        return;
    const qsizetype second = authorization.indexOf(' ', first + 1);
    const QByteArrayView word =
        authorization.sliced(first + 1, (second < 0 ? authorization.size() : second) - first - 1);
    const bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return uchar(c) < 0x80; });
    QByteArray decoded =
        base64deenc::Base64DecodeText(ascii ? word.toByteArray() : QString::fromUtf8(word).toUtf8());
    decoded.removeIf([](char c) { return c == '\0'; });
    const QString credentials = QString::fromUtf8(decoded);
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
