#include "platform/shell/FileNames.h"

#include "platform/vbrt/Codec.h"

#include <utility>

namespace tvl::shell {

namespace {

QString hex(uint value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

// A character that would end or break a line where a person reads it, or
// that no text can carry (a lone surrogate).
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0xD800 && c <= 0xDFFF);
}

// True when the unit at i of text is a control character or a surrogate
// without its partner.
bool unitNeedsEscape(const QString &text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (!isControl(c))
        return false;
    // Surrogates in a proper pair stand for one character above U+FFFF.
    if (QChar::isHighSurrogate(c))
        return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(c))
        return i == 0 || !text[i - 1].isHighSurrogate();
    return true;
}

// Appends the escape of one 16-bit unit that needs one.
void appendEscape(QString &out, char16_t c)
{
    static const std::pair<char16_t, const char *> named[] = {
        {u'\t', "\\t"}, {u'\n', "\\n"}, {u'\r', "\\r"}, {u'\\', "\\\\"}};
    for (const auto &[unit, escape] : named) {
        if (c == unit) {
            out += QLatin1String(escape);
            return;
        }
    }
    if (c < 0x80)
        out += QStringLiteral("\\x") + hex(c, 2);
    else
        out += QStringLiteral("\\u") + hex(c, 4);
}

} // namespace

bool isStorableName(const QByteArray &name)
{
    for (qsizetype i = 0; i < name.size();) {
        const int n = vbrt::utf8SequenceLength(name, i);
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
        const int n = vbrt::utf8SequenceLength(name, i);
        if (n == 0) {
            text += QStringLiteral("\\x") + hex(static_cast<unsigned char>(name[i]), 2);
            ++i;
            continue;
        }
        const QString character = QString::fromUtf8(name.constData() + i, n);
        if (character.size() == 1 && (isControl(character[0].unicode()) || character[0] == u'\\'))
            appendEscape(text, character[0].unicode());
        else
            text += character;
        i += n;
    }
    return text;
}

QString escapedText(const QString &text)
{
    auto needsEscape = [&](qsizetype i) { return unitNeedsEscape(text, i); };
    qsizetype first = 0;
    while (first < text.size() && !needsEscape(first))
        ++first;
    if (first == text.size())
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\\' || needsEscape(i))
            appendEscape(out, c);
        else
            out += text[i];
    }
    return out;
}

QString blankedText(const QString &text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (unitNeedsEscape(text, i))
            out[i] = u' ';
    }
    return out;
}

} // namespace tvl::shell
