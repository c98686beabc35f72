#include "platform/shell/FileNames.h"

namespace tvl::shell {

namespace {

// The length of the valid UTF-8 sequence at i (1 to 4), 0 when there is none:
// no stray continuation byte, no overlong form, no surrogate, nothing above U+10FFFF.
int sequenceLength(const QByteArray &s, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80; // bounds of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (int k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

bool isStorableName(const QByteArray &name)
{
    for (qsizetype i = 0; i < name.size();) {
        const int n = sequenceLength(name, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

QString escapedName(const QByteArray &name)
{
    QString text;
    for (qsizetype i = 0; i < name.size();) {
        const int n = sequenceLength(name, i);
        const auto byte = static_cast<unsigned char>(name[i]);
        if (n == 0 || byte < 0x20 || byte == 0x7F) {
            text += QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, u'0');
            ++i;
        } else if (byte == '\\') {
            text += QStringLiteral("\\\\");
            ++i;
        } else {
            text += QString::fromUtf8(name.constData() + i, n);
            i += n;
        }
    }
    return text;
}

} // namespace tvl::shell
