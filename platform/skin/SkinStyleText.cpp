#include "platform/skin/SkinStyleText.h"

namespace tvl::skin::detail {

namespace {

bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isNewline(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\f';
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c.unicode() >= 0x80;
}

// Whether a backslash at i starts an escape (it does unless a line break
// follows it, or nothing).
bool escapeAt(const QString &s, qsizetype i)
{
    return i + 1 < s.size() && s[i] == u'\\' && !isNewline(s[i + 1]);
}

// Decodes the escape whose backslash is at i; i then stands after it.
QString decodeEscape(const QString &s, qsizetype &i)
{
    ++i; // the backslash
    if (!isHex(s[i]))
        return QString(s[i++]);
    qsizetype end = i;
    while (end < s.size() && end - i < 6 && isHex(s[end]))
        ++end;
    const uint code = s.mid(i, end - i).toUInt(nullptr, 16);
    i = end;
    // One blank after the digits belongs to the escape (CR LF counts as one).
    if (i < s.size() && isBlank(s[i])) {
        if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n')
            ++i;
        ++i;
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return QString(QChar(QChar::ReplacementCharacter));
    const char32_t character = code;
    return QString::fromUcs4(&character, 1);
}

// A quoted text starting at i (its quote); i then stands after its closing
// quote, or at the end. The content with its escapes decoded.
QString readQuoted(const QString &s, qsizetype &i, bool *closed, bool *escaped)
{
    const QChar quote = s[i++];
    QString out;
    *closed = false;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c == quote) {
            ++i;
            *closed = true;
            break;
        }
        if (c == u'\\') {
            *escaped = true;
            if (i + 1 < s.size() && isNewline(s[i + 1])) { // a line continued
                i += (s[i + 1] == u'\r' && i + 2 < s.size() && s[i + 2] == u'\n') ? 3 : 2;
                continue;
            }
            if (i + 1 >= s.size()) {
                ++i;
                continue;
            }
            out += decodeEscape(s, i);
            continue;
        }
        if (isNewline(c))
            break; // an unclosed text ends at its line's end
        out += c;
        ++i;
    }
    return out;
}

bool namesUrl(const QString &text)
{
    return text.contains(QLatin1String("url("), Qt::CaseInsensitive);
}

} // namespace

StyleUrls findStyleUrls(const QString &s)
{
    StyleUrls found;
    qsizetype i = 0;
    while (i < s.size() && found.error.isEmpty()) {
        const QChar c = s[i];
        if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
            const qsizetype close = s.indexOf(QLatin1String("*/"), i + 2);
            i = close < 0 ? s.size() : close + 2;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            bool closed = false;
            bool escaped = false;
            if (namesUrl(readQuoted(s, i, &closed, &escaped)))
                found.error = QStringLiteral("a quoted text in a style names a file with \"url(\"");
            continue;
        }
        if (!isNameChar(c) && !escapeAt(s, i)) {
            ++i;
            continue;
        }
        // A name, its escapes decoded as Qt decodes them.
        const qsizetype begin = i;
        QString name;
        while (i < s.size() && (isNameChar(s[i]) || escapeAt(s, i)))
            name += s[i] == u'\\' ? decodeEscape(s, i) : QString(s[i++]);
        if (name.compare(QLatin1String("url"), Qt::CaseInsensitive) != 0 || i >= s.size() || s[i] != u'(')
            continue;
        StyleUrl url;
        url.begin = begin;
        ++i; // "("
        while (i < s.size() && isBlank(s[i]))
            ++i;
        bool closed = true;
        if (i < s.size() && (s[i] == u'"' || s[i] == u'\'')) {
            url.name = readQuoted(s, i, &closed, &url.escaped);
            while (i < s.size() && isBlank(s[i]))
                ++i;
        } else {
            while (i < s.size() && s[i] != u')' && !isBlank(s[i])) {
                if (s[i] == u'\\' && escapeAt(s, i)) {
                    url.escaped = true;
                    url.name += decodeEscape(s, i);
                } else {
                    url.name += s[i++];
                }
            }
            while (i < s.size() && isBlank(s[i]))
                ++i;
        }
        if (!closed || i >= s.size() || s[i] != u')') {
            found.error = QStringLiteral("a \"url(\" in a style text is not closed");
            break;
        }
        url.end = ++i;
        found.urls << url;
    }
    return found;
}

} // namespace tvl::skin::detail
