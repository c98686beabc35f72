#include "webserver/base64deenc.h"

#include <QString>

#include <array>

namespace tvl::base64deenc {

namespace {

std::array<quint8, 256> decodeTable{};

void BuildDecodeTable(const QByteArray &alphabet)
{
    decodeTable.fill(0);
    for (qsizetype i = 0; i < alphabet.size() && i < 64; ++i)
        decodeTable[quint8(alphabet[i])] = quint8(i);
}

} // namespace

void SetBase64Alphabet(const QByteArray &alphabet)
{
    BuildDecodeTable(alphabet);
}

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
