// libFuzzer target: any bytes as the text received on one connection. The
// parser must not crash, and the file it names must lie inside the web folder
// or the picture folder.
#include "webserver/request.h"
#include "webserver/response.h"

#include <QDir>

#include <cstdint>
#include <cstdlib>

namespace {

const QString kData = QStringLiteral("/nonexistent/tvl-fuzz-data");

bool inside(const QString &path, const QString &folder)
{
    const QString clean = QDir::cleanPath(path);
    return clean == folder || clean.startsWith(folder + QLatin1Char('/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tvl::request req(kData);
    req.setRequestData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    const QString local = req.getDateiName();
    if (!local.isEmpty() && !inside(local, kData + QStringLiteral("/Webserver")) &&
        !inside(local, kData + QStringLiteral("/Image")))
        std::abort();
    if (local.contains(QChar(0)))
        std::abort();

    (void)req.ActionName();
    (void)req.getJsonKey(QStringLiteral("command"));
    (void)req.exitsFile();
    const tvl::response reply;
    const QByteArray ok = reply.responseOK(req.contentType(), req.getPostData(), req);
    const QByteArray missing = reply.responseNotFound(req);
    if (!ok.startsWith("HTTP/1.0 ") || !missing.startsWith("HTTP/1.0 "))
        std::abort();
    return 0;
}
