#include "webserver/HttpFraming.h"

#include <cstring>

namespace tvl::http {

namespace {

Frame rejected(int status, const char *reason)
{
    Frame f;
    f.kind = Frame::Rejected;
    f.status = status;
    f.reason = reason;
    return f;
}

} // namespace

qsizetype lineEnd(QByteArrayView text, qsizetype from, qsizetype *next)
{
    for (qsizetype at = from; at + 1 < text.size(); ++at) {
        const void *cr = std::memchr(text.data() + at, '\r', size_t(text.size() - at - 1));
        if (!cr)
            break;
        at = static_cast<const char *>(cr) - text.data();
        if (text[at + 1] == '\n') {
            *next = at + 2;
            return at;
        }
    }
    *next = text.size();
    return -1;
}

qsizetype bodyStart(QByteArrayView received)
{
    qsizetype next = 0;
    for (qsizetype at = 0;;) {
        const qsizetype end = lineEnd(received, at, &next);
        if (end < 0)
            return -1;
        if (end == at && at > 0)
            return next;
        at = next;
    }
}

qint64 declaredLength(QByteArrayView header)
{
    static const QByteArrayView name("content-length");
    qsizetype next = 0;
    qsizetype at = 0;
    lineEnd(header, 0, &at); // the request line
    while (at < header.size()) {
        const qsizetype end = lineEnd(header, at, &next);
        const QByteArrayView line = header.sliced(at, (end < 0 ? header.size() : end) - at);
        at = next;
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            const QByteArrayView value = line.sliced(colon + 1).trimmed();
            if (value.isEmpty() || value.size() > 18)
                return -1;
            qint64 n = 0;
            for (const char c : value) {
                if (c < '0' || c > '9')
                    return -1;
                n = n * 10 + (c - '0');
            }
            return n;
        }
    }
    return 0;
}

Frame frameRequest(QByteArrayView received, const Limits &limits)
{
    Frame f;
    f.bodyStart = bodyStart(received);
    if (f.bodyStart < 0) {
        if (received.size() > limits.maxHeaderBytes)
            return rejected(413, "Request Entity Too Large");
        return f;
    }
    if (f.bodyStart > limits.maxHeaderBytes)
        return rejected(413, "Request Entity Too Large");
    f.bodyLength = declaredLength(received.first(f.bodyStart));
    if (f.bodyLength < 0)
        return rejected(400, "Bad Request");
    if (f.bodyLength > limits.maxBodyBytes)
        return rejected(413, "Request Entity Too Large");
    if (received.size() - f.bodyStart >= f.bodyLength)
        f.kind = Frame::Complete;
    return f;
}

} // namespace tvl::http
