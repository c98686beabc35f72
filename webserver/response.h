#pragma once
// Builds the whole HTTP/1.0 reply: status line, header lines each ending in a
// single line feed, the empty line and the body. Content goes only to users
// with the permission "login" (pictures to anyone): without a user name the
// reply is 401 with a Basic challenge, with one it is 403.
#include "webserver/request.h"

#include <QByteArray>
#include <QString>

namespace tvl {

class response {
public:
    QByteArray responseOK(const QString &contentType, const QByteArray &body, const request &req) const;
    QByteArray responseNotFound(const request &req) const;
    // 503 for a connection no slot is free for: a page that says so and
    // loads itself again after a few seconds, and the same hint for clients.
    static QByteArray responseBusy();
    // True when the request's user may receive content of that type: with
    // "login" anything, without it pictures only.
    static bool mayReceive(const request &req);
    // The head of a 200 reply whose body of that length follows separately.
    static QByteArray okHead(const QString &contentType, qint64 length);

private:
    static bool isImageType(const QString &contentType);
};

} // namespace tvl
