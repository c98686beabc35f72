/*
 * Decides how far a request on a connection has arrived and whether it can be served at all.
 * frameRequest is the entry point: it finds where the header block ends through bodyStart, checks
 * the request line, collects HeaderFacts over the header block, and compares the declared body
 * length with the bytes received. Every function works on views of the caller's bytes and keeps no
 * state between calls. lineEnd is the one line scanner all the others use, so every reader splits
 * lines the same way.
 */
#include "webserver/HttpFraming.h"

#include <algorithm>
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
    const qsizetype lf = from < text.size() ? text.indexOf('\n', from) : -1;
    if (lf < 0) {
        *next = text.size();
        return -1;
    }
    *next = lf + 1;
    // Trace: for "GET / HTTP/1.0\r\n" from 0, the LF is at 15 and byte 14 is CR, so 14 is returned
    // and *next becomes 16. The check lf > from keeps a CR before the line's start out of it.
    return lf > from && text[lf - 1] == '\r' ? lf - 1 : lf;
}

QList<QByteArrayView> requestLineParts(QByteArrayView line)
{
    QList<QByteArrayView> parts;
    qsizetype start = 0;
    // Only two splits: "GET  /x HTTP/1.0" gives "GET", "" and "/x HTTP/1.0", which isRequestLine
    // rejects for the empty part.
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

bool isRequestLine(const QList<QByteArrayView> &parts)
{
    return parts.size() == 3 &&
           std::none_of(parts.begin(), parts.end(), [](QByteArrayView part) { return part.isEmpty(); });
}

qsizetype bodyStart(QByteArrayView received)
{
    qsizetype next = 0;
    for (qsizetype at = 0;;) {
        const qsizetype end = lineEnd(received, at, &next);
        if (end < 0)
            return -1;
        // An empty line ends the header only after the first line; a leading empty line is
        // skipped. For "GET / HTTP/1.0\r\n\r\n" the empty line starts at 16 and 18 is returned.
        if (end == at && at > 0)
            return next;
        at = next;
    }
}

HeaderFacts headerFacts(QByteArrayView header)
{
    HeaderFacts facts;
    qsizetype next = 0;
    qsizetype at = 0;
    lineEnd(header, 0, &at); // the request line
    while (at < header.size()) {
        const qsizetype end = lineEnd(header, at, &next);
        // A last line without a terminator runs to the end of the view.
        const QByteArrayView line = header.sliced(at, (end < 0 ? header.size() : end) - at);
        at = next;
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        if (!line.isEmpty() && blank(line.front()))
            facts.malformedLine = true;
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or starting with one, is skipped without being marked.
        if (colon <= 0)
            continue;
        if (blank(line[colon - 1]))
            facts.malformedLine = true;
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        constexpr QByteArrayView contentLength("content-length"), transferEncoding("transfer-encoding");
        if (name.size() == contentLength.size() && name.compare(contentLength, Qt::CaseInsensitive) == 0) {
            qint64 n = 0;
            // At most 18 digits keeps n below the qint64 limit; signs, blanks inside and an empty
            // value make badLength.
            bool number = !value.isEmpty() && value.size() <= 18;
            for (const char c : number ? value : QByteArrayView()) {
                if (c < '0' || c > '9') {
                    number = false;
                    break;
                }
                n = n * 10 + (c - '0');
            }
            if (!number)
                facts.badLength = true;
            else if (facts.length >= 0 && facts.length != n)
                facts.lengthConflict = true;
            else
                facts.length = n;
        } else if (name.size() == transferEncoding.size() &&
                   name.compare(transferEncoding, Qt::CaseInsensitive) == 0) {
            facts.transferEncoding = true;
            if (value.toByteArray().toLower().contains("chunked"))
                facts.chunked = true;
        }
    }
    return facts;
}

qint64 declaredLength(QByteArrayView header)
{
    const HeaderFacts facts = headerFacts(header);
    if (facts.badLength || facts.lengthConflict)
        return -1;
    return facts.length < 0 ? 0 : facts.length;
}

Frame frameRequest(QByteArrayView received, const Limits &limits)
{
    Frame f;
    f.bodyStart = bodyStart(received);
    // Until the empty line arrives, only an oversize header is refused; otherwise the frame stays
    // Incomplete with bodyStart -1.
    if (f.bodyStart < 0) {
        if (received.size() > limits.maxHeaderBytes)
            return rejected(413, "Request Entity Too Large");
        return f;
    }
    if (f.bodyStart > limits.maxHeaderBytes)
        return rejected(413, "Request Entity Too Large");
    // A first line that is not a request line is no request to answer.
    qsizetype next = 0;
    // bodyStart was found, so the first line has an end here.
    const qsizetype lineEnds = lineEnd(received, 0, &next);
    if (!isRequestLine(requestLineParts(received.first(lineEnds))))
        return rejected(400, "Bad Request");
    // A body framed any other way than by one Content-Length could be read
    // differently by a proxy in front: refused, and the connection closed.
    const HeaderFacts facts = headerFacts(received.first(f.bodyStart));
    // Chunked is checked first, so it gets 501 even when other faults are present.
    if (facts.chunked)
        return rejected(501, "Not Implemented");
    if (facts.transferEncoding || facts.badLength || facts.lengthConflict || facts.malformedLine)
        return rejected(400, "Bad Request");
    f.bodyLength = facts.length < 0 ? 0 : facts.length;
    if (f.bodyLength > limits.maxBodyBytes)
        return rejected(413, "Request Entity Too Large");
    // Bytes beyond the body do not stop the request from counting as complete.
    if (received.size() - f.bodyStart >= f.bodyLength)
        f.kind = Frame::Complete;
    return f;
}

} // namespace tvl::http
