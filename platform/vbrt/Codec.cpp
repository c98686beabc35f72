#include "platform/vbrt/Codec.h"

#include <QStringDecoder>

namespace tvl::vbrt {

namespace {
// 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int byteFor(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u)
            return 0x80 + i;
    return -1;
}
} // namespace

QString fromWindows1252(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        *d++ = (b >= 0x80 && b < 0xA0) ? QChar(kHigh[b - 0x80]) : QChar(b);
    }
    return out;
}

QByteArray toWindows1252(const QString &text)
{
    QByteArray out(text.size(), Qt::Uninitialized);
    char *d = out.data();
    for (const QChar c : text) {
        const int b = byteFor(c);
        *d++ = static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

bool fitsWindows1252(const QString &text)
{
    for (const QChar c : text)
        if (byteFor(c) < 0)
            return false;
    return true;
}

QString decodeText(const QByteArray &bytes, bool *wasUtf8)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    const bool ok = !utf8.hasError();
    if (wasUtf8)
        *wasUtf8 = ok;
    return ok ? text : fromWindows1252(bytes);
}

int utf8LeadLength(uchar byte)
{
    return byte < 0x80 ? 1 : byte < 0xC0 ? 0 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

int utf8SequenceLength(const QByteArray &bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<uchar>(bytes[k]); };
    const uchar lead = at(i);
    const int length = utf8LeadLength(lead);
    if (length == 1)
        return 1;
    // Leads of overlong two-byte forms and of code points above U+10FFFF.
    if (length == 0 || (length == 2 && lead < 0xC2) || (length == 4 && lead > 0xF4))
        return 0;
    uchar low = 0x80; // bounds of the second byte
    uchar high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0; // overlong three-byte forms
    else if (lead == 0xED)
        high = 0x9F; // surrogates
    else if (lead == 0xF0)
        low = 0x90; // overlong four-byte forms
    else if (lead == 0xF4)
        high = 0x8F; // above U+10FFFF
    if (i + length > bytes.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (int k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    }
    return length;
}

qsizetype utf8CutTailLength(const QByteArray &bytes)
{
    // A lead claims at most four bytes, so only the last four can be cut.
    for (qsizetype back = 1; back <= qMin<qsizetype>(4, bytes.size()); ++back) {
        const int length = utf8LeadLength(static_cast<uchar>(bytes[bytes.size() - back]));
        if (length == 0)
            continue; // a continuation byte: its lead is further back
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace tvl::vbrt
