#include "platform/vbrt/Codec.h"

#include <QStringDecoder>
#include <QtEndian>

namespace tvl::vbrt {

namespace {
// 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int byteFor(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return u;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u)
            return 0x80 + i;
    return -1;
}

char byteOrQuestionMark(char16_t u)
{
    const int b = byteFor(u);
    return static_cast<char>(b < 0 ? '?' : b);
}

// Texts are ASCII nearly throughout: four characters are looked at in one
// word. The four, one in each 16 bits from the lowest up, when all four
// are ASCII; else kNotAscii.
constexpr quint64 kNotAscii = ~quint64(0);
inline quint64 asciiFour(const char16_t *at)
{
    const quint64 four = qFromLittleEndian<quint64>(at);
    return four & 0xFF80FF80FF80FF80ULL ? kNotAscii : four;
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
    const qsizetype size = text.size();
    QByteArray out(size, Qt::Uninitialized);
    const auto *s = reinterpret_cast<const char16_t *>(text.utf16());
    char *d = out.data();
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint64 four = asciiFour(s + i);
        if (four != kNotAscii) {
            qToLittleEndian<quint32>(quint32((four & 0xFF) | ((four >> 8) & 0xFF00) |
                                             ((four >> 16) & 0xFF0000) | ((four >> 24) & 0xFF000000)),
                                     d + i);
            continue;
        }
        for (qsizetype k = i; k < i + 4; ++k)
            d[k] = byteOrQuestionMark(s[k]);
    }
    for (; i < size; ++i)
        d[i] = byteOrQuestionMark(s[i]);
    return out;
}

bool fitsWindows1252(const QString &text)
{
    const qsizetype size = text.size();
    const auto *s = reinterpret_cast<const char16_t *>(text.utf16());
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        if (asciiFour(s + i) != kNotAscii)
            continue;
        for (qsizetype k = i; k < i + 4; ++k)
            if (byteFor(s[k]) < 0)
                return false;
    }
    for (; i < size; ++i)
        if (byteFor(s[i]) < 0)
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
