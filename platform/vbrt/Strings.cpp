/*
 * Splits and trims strings by the VB rules, with Split's limit and compare mode handled in a
 * single indexOf loop.
 */
#include "platform/vbrt/Strings.h"

namespace tvl::vbrt {

QStringList Split(const QString &expression, const QString &delimiter, int limit, CompareMethod compare)
{
    QStringList parts;
    // An empty expression gives no parts at all, whatever the delimiter.
    if (expression.isEmpty() || limit == 0)
        return parts;
    if (delimiter.isEmpty() || limit == 1) {
        parts << expression;
        return parts;
    }
    const Qt::CaseSensitivity cs = compare == CompareMethod::Text ? Qt::CaseInsensitive : Qt::CaseSensitive;
    qsizetype from = 0;
    // A negative limit cuts at every delimiter. A limit n cuts at most n - 1 times and leaves the
    // rest in the last part, so "a,b,c" with limit 2 gives "a" and "b,c".
    while (limit < 0 || parts.size() < limit - 1) {
        const qsizetype at = expression.indexOf(delimiter, from, cs);
        if (at < 0)
            break;
        parts << expression.mid(from, at - from);
        from = at + delimiter.size();
    }
    parts << expression.mid(from);
    return parts;
}

QString LTrim(const QString &text)
{
    qsizetype i = 0;
    // Only spaces are trimmed, and tabs stay.
    while (i < text.size() && text[i] == u' ')
        ++i;
    return text.mid(i);
}

QString RTrim(const QString &text)
{
    qsizetype n = text.size();
    while (n > 0 && text[n - 1] == u' ')
        --n;
    return text.left(n);
}

QString Trim(const QString &text)
{
    return LTrim(RTrim(text));
}

} // namespace tvl::vbrt
