#pragma once
// Tolerant Base64 decoding of the Basic credentials (standard alphabet, "+"
// and "/"): bytes outside the alphabet decode as if they were "A", padding
// decodes to NUL bytes.
#include <QByteArray>
#include <QString>

namespace tvl::base64deenc {

QByteArray Base64DecodeText(const QByteArray &text);
// The text without any CR LF pair; a lone CR or LF stays.
QString StripCrLf(const QString &text);

} // namespace tvl::base64deenc
