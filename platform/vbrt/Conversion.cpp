#include "platform/vbrt/Conversion.h"

#include "platform/vbrt/Error.h"

#include <cmath>
#include <limits>

namespace tvl::vbrt {

namespace {
bool skippable(QChar c)
{
    // Carriage returns are not skipped, so a CR ends a number.
    return c == u' ' || c == u'\t' || c == u'\n';
}

int digitValue(QChar c, int base)
{
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        v = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        v = c.unicode() - u'A' + 10;
    // A digit at or above the base counts as no digit: '8' in octal gives -1 and ends the literal.
    return v < base ? v : -1;
}

// &H / &O: the literal's size decides the sign, as VB's integer literals do.
double radixValue(const QString &text, int pos, int base)
{
    quint64 value = 0;
    int digits = 0;
    for (; pos < text.size(); ++pos) {
        if (skippable(text[pos]))
            continue;
        const int d = digitValue(text[pos], base);
        if (d < 0)
            break;
        value = value * base + d;
        ++digits;
        // Past 32 bits the value is returned unsigned as it stands, so "&H100000000" gives
        // 4294967296.
        if (value > 0xFFFFFFFFull)
            return static_cast<double>(value);
    }
    // "&HFFFF" is four digits of 65535 and gives -1, while "&H0FFFF" has five digits and gives
    // 65535. "&HFFFFFFFF" falls to the 32-bit cast and gives -1.
    if (value <= 0xFFFF && (base == 16 ? digits <= 4 : digits <= 6))
        return static_cast<qint16>(static_cast<quint16>(value));
    return static_cast<qint32>(static_cast<quint32>(value));
}
} // namespace

double Val(const QString &text)
{
    int pos = 0;
    const int n = text.size();
    while (pos < n && skippable(text[pos]))
        ++pos;
    if (pos + 1 < n && text[pos] == u'&') {
        const QChar p = text[pos + 1].toUpper();
        if (p == u'H')
            return radixValue(text, pos + 2, 16);
        if (p == u'O')
            return radixValue(text, pos + 2, 8);
        // An "&" followed by any other character reads as no number.
        return 0;
    }

    // Collect the number's characters without the blanks, then let the C
    // library convert it (locale-independent through QByteArray).
    QByteArray number;
    bool digits = false, point = false;
    if (pos < n && (text[pos] == u'+' || text[pos] == u'-'))
        number += static_cast<char>(text[pos++].unicode());
    // Blanks after the sign are skipped here, so "- 1 2" reads as -12. A second "." stops the
    // reading, so "1.2.3" gives 1.2.
    for (; pos < n; ++pos) {
        const QChar c = text[pos];
        if (skippable(c))
            continue;
        if (c >= u'0' && c <= u'9') {
            number += static_cast<char>(c.unicode());
            digits = true;
        } else if (c == u'.' && !point) {
            number += '.';
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return 0;
    // The loop above has already skipped the blanks before the exponent letter, so "1 E2" gives
    // 100.
    if (pos < n && (text[pos].toUpper() == u'E' || text[pos].toUpper() == u'D')) {
        QByteArray exponent("e");
        int p = pos + 1;
        while (p < n && skippable(text[p]))
            ++p;
        if (p < n && (text[p] == u'+' || text[p] == u'-'))
            exponent += static_cast<char>(text[p++].unicode());
        bool expDigits = false;
        for (; p < n; ++p) {
            if (skippable(text[p]))
                continue;
            if (text[p] < u'0' || text[p] > u'9')
                break;
            exponent += static_cast<char>(text[p].unicode());
            expDigits = true;
        }
        // An exponent letter with no digits after it, as in "2E", is dropped, and the number reads
        // as 2.
        if (expDigits)
            number += exponent;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok) // only out of range: keep the sign, CLng reports the overflow
        return number.startsWith('-') ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity();
    return value;
}

bool StartsWithNumber(const QString &text)
{
    int pos = 0;
    const int n = text.size();
    const auto skipBlanks = [&] {
        while (pos < n && skippable(text[pos]))
            ++pos;
    };
    skipBlanks();
    if (pos < n && text[pos] == u'&') {
        const QChar prefix = pos + 1 < n ? text[pos + 1].toUpper() : QChar();
        const int base = prefix == u'H' ? 16 : prefix == u'O' ? 8 : 0;
        if (base == 0)
            return false;
        pos += 2;
        skipBlanks();
        // Blanks between the prefix and the first digit are allowed, since radixValue skips them
        // too.
        return pos < n && digitValue(text[pos], base) >= 0;
    }
    if (pos < n && (text[pos] == u'+' || text[pos] == u'-'))
        ++pos;
    skipBlanks();
    if (pos < n && text[pos] == u'.')
        ++pos;
    skipBlanks();
    return pos < n && text[pos] >= u'0' && text[pos] <= u'9';
}

qint32 SettingLong(double number, qint32 defaultValue, qint32 low, qint32 high)
{
    const double r = roundHalfEven(number);
    // NaN and infinities fail both comparisons and give the default.
    return r >= double(low) && r <= double(high) ? static_cast<qint32>(r) : defaultValue;
}

qint32 ClampedLong(double number, qint32 low, qint32 high)
{
    const double r = roundHalfEven(number);
    if (!(r >= double(low))) // below, or no number at all
        return low;
    return r > double(high) ? high : static_cast<qint32>(r);
}

double roundHalfEven(double value)
{
    const double floor = std::floor(value);
    const double diff = value - floor;
    if (diff < 0.5)
        return floor;
    if (diff > 0.5)
        return floor + 1;
    // Only an exact half gets this far. 2.5 has floor 2, which is even, so it stays 2. -2.5 has
    // floor -3, whose remainder -1 is not 0, so it gives -2. A NaN also gets here and comes back
    // as NaN.
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

qint32 CLng(double value)
{
    const double r = roundHalfEven(value);
    // The test is written negated so that NaN, which fails every comparison, raises the overflow
    // too.
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        throw Error::overflow();
    return static_cast<qint32>(r);
}

qint16 CInt(double value)
{
    const double r = roundHalfEven(value);
    if (!(r >= -32768.0 && r <= 32767.0))
        throw Error::overflow();
    return static_cast<qint16>(r);
}

} // namespace tvl::vbrt
