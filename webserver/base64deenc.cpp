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
    // Each group of four characters gives three bytes; a last group that is
    // short is read as if NULs filled it.
    if (text.isEmpty())
        return QByteArray();
    const qsizetype groups = (text.size() + 3) / 4;
    QByteArray out(groups * 3, Qt::Uninitialized);
    const auto at = [&text](qsizetype i) { return i < text.size() ? int(decodeTable[quint8(text[i])]) : 0; };
    char *o = out.data();
    for (qsizetype g = 0; g < groups; ++g) {
        const qsizetype i = g * 4;
        const int a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
        *o++ = char((4 * a + b / 16) % 256);
        *o++ = char((16 * b + c / 4) % 256);
        *o++ = char((64 * c + d) % 256);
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
