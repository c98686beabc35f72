#pragma once
// Where a request received on a connection ends: the header block up to the
// empty line, then "Content-Length" bytes of body. The listener uses it to
// know when a request is complete, the request parser to find its lines and
// its body, so both read the bytes the same way.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace tvl::http {

// The end of the line that starts at from: the index of its terminator, or
// -1 when the text holds no further line end. *next is set to the start of
// the following line. A line ends at LF, with or without a CR before it; a
// lone CR stays inside its line.
qsizetype lineEnd(QByteArrayView text, qsizetype from, qsizetype *next);

// The parts of a request line: split at its first blank, then at its
// second; the third part keeps any further blanks, and consecutive blanks
// give empty parts. A request line is three parts, none of them empty
// (method, target, protocol).
QList<QByteArrayView> requestLineParts(QByteArrayView line);
bool isRequestLine(const QList<QByteArrayView> &parts);

// The index of the first body byte, just after the empty line that ends the
// header block; -1 while that line has not arrived.
qsizetype bodyStart(QByteArrayView received);

// What a header block (request line included) says about its body.
struct HeaderFacts {
    qint64 length = -1;          // Content-Length; -1 without one
    bool badLength = false;      // a Content-Length that is no plain number
    bool lengthConflict = false; // two Content-Length headers that differ
    bool transferEncoding = false;
    bool chunked = false;
    // A line folded onto the one before (it starts with a blank), or a
    // blank between a name and its colon: read one way here and another by
    // a proxy in front.
    bool malformedLine = false;
};
HeaderFacts headerFacts(QByteArrayView header);

// "Content-Length" of a header block: the number of body bytes; 0 without
// the header; -1 when it is not a plain number or two of them differ.
qint64 declaredLength(QByteArrayView header);

// How far a request has arrived, and whether it can be served at all.
struct Frame {
    enum Kind { Incomplete, Complete, Rejected };
    Kind kind = Incomplete;
    qsizetype bodyStart = -1; // -1 while the header block is incomplete
    qint64 bodyLength = 0;
    int status = 0; // Rejected: the status of the refusal (400, 413, 501)
    QByteArray reason;
};

struct Limits {
    qsizetype maxHeaderBytes = 16 * 1024;
    qsizetype maxBodyBytes = 1024 * 1024;
};

Frame frameRequest(QByteArrayView received, const Limits &limits = Limits());

} // namespace tvl::http
