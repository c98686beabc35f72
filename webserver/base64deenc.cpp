#include "webserver/base64deenc.h"

#include <QString>

#include <array>

namespace tvl::base64deenc {

namespace {

// The decoding table of the one alphabet the Basic scheme uses; a byte
// outside it decodes as 0.
constexpr std::array<quint8, 256> decodeTable = [] {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<quint8, 256> table{};
    for (int i = 0; i < 64; ++i)
        table[quint8(alphabet[i])] = quint8(i);
    return table;
}();

} // namespace

QByteArray Base64DecodeText(const QByteArray &text)
{
    if (text.isEmpty())
        return QByteArray();
    QByteArray in = text;
    while (in.size() % 4 != 0)
        in.append('\0');
    QByteArray out;
    out.reserve(in.size() / 4 * 3);
    for (qsizetype i = 0; i < in.size(); i += 4) {
        const int a = decodeTable[quint8(in[i])];
        const int b = decodeTable[quint8(in[i + 1])];
        const int c = decodeTable[quint8(in[i + 2])];
        const int d = decodeTable[quint8(in[i + 3])];
        out.append(char((4 * a + b / 16) % 256));
        out.append(char((16 * b + c / 4) % 256));
        out.append(char((64 * c + d) % 256));
    }
    return out;
}

QString StripCrLf(const QString &text)
{
    QString out = text;
    out.remove(QStringLiteral("\r\n"));
    return out;
}

} // namespace tvl::base64deenc
