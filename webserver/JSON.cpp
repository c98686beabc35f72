#include "webserver/JSON.h"

#include "platform/vbrt/Error.h"
#include "webserver/cStringBuilder.h"

#include <QLocale>

#include <cmath>
#include <functional>

namespace tvl {

// ---------------------------------------------------------------- writer

namespace {

void appendHex4(cStringBuilder &out, ushort unit)
{
    static const char digits[] = "0123456789ABCDEF";
    out.Append(QStringLiteral("\\u"));
    for (int shift = 12; shift >= 0; shift -= 4)
        out.Append(QChar(QLatin1Char(digits[(unit >> shift) & 0xF])));
}

void escapeInto(cStringBuilder &out, const QString &text)
{
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        switch (u) {
        case '"':
            out.Append(QStringLiteral("\\\""));
            break;
        case '\\':
            out.Append(QStringLiteral("\\\\"));
            break;
        case '/':
            out.Append(QStringLiteral("\\/"));
            break;
        case '\b':
            out.Append(QStringLiteral("\\b"));
            break;
        case '\f':
            out.Append(QStringLiteral("\\f"));
            break;
        case '\n':
            out.Append(QStringLiteral("\\n"));
            break;
        case '\r':
            out.Append(QStringLiteral("\\r"));
            break;
        case '\t':
            out.Append(QStringLiteral("\\t"));
            break;
        default:
            if (u >= 32 && u <= 126)
                out.Append(ch);
            else
                appendHex4(out, u);
        }
    }
}

// Short date, a blank and the time as the regional settings write them; only
// the date at midnight, only the time on the zero date (1899-12-30).
QString regionalDateText(const QDateTime &dt)
{
    const QLocale locale = QLocale::system();
    // Removes the 't' field (the time zone in Qt format strings), and trimming drops the blank it
    // leaves behind.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    timeFormat = timeFormat.trimmed();
    const QString date = locale.toString(dt.date(), QLocale::ShortFormat);
    const QString time = locale.toString(dt.time(), timeFormat);
    // The zero-date test comes first, so 1899-12-30 at 00:00 gives the time text alone, not the
    // date.
    if (dt.date() == QDate(1899, 12, 30))
        return time;
    if (dt.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + time;
}

void writeValue(cStringBuilder &out, const JsonValue &value);

// Elements are stored flat with the last dimension varying fastest; dimension is 1-based and
// offset is the flat index where this sub-array starts. With lower {0,0} and upper {1,2},
// dimension 1 has stride 3 and count 2, so the rows start at offsets 0 and 3 and the result is
// [[e0,e1,e2],[e3,e4,e5]]. A bound pair with upper below lower gives count 0 and "[]". A flat
// index past the stored elements is written as null.
void writeArray(cStringBuilder &out, const JsonArray &array, int dimension, qsizetype offset)
{
    const int dims = int(array.lower.size());
    const int d = dimension - 1;
    qsizetype stride = 1;
    for (int k = d + 1; k < dims; ++k)
        stride *= std::max(0, array.upper[k] - array.lower[k] + 1);
    const int count = std::max(0, array.upper[d] - array.lower[d] + 1);
    out.Append(QLatin1Char('['));
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out.Append(QLatin1Char(','));
        const qsizetype at = offset + i * stride;
        if (dimension < dims)
            writeArray(out, array, dimension + 1, at);
        else
            writeValue(out, at < array.elements.size() ? array.elements[at] : JsonValue::null());
    }
    out.Append(QLatin1Char(']'));
}

// writeArray reads upper[k] for every k below lower.size(), so the two bound lists must match and
// hold at least one dimension.
bool arrayShapeValid(const JsonArray &array)
{
    return !array.lower.isEmpty() && array.lower.size() == array.upper.size();
}

// Maps, lists and arrays recurse through here, and map members come out in the map's own iteration
// order. A missing container or an invalid date is written as null, so the text stays parseable.
void writeValue(cStringBuilder &out, const JsonValue &value)
{
    switch (value.kind()) {
    case JsonKind::Empty:
    case JsonKind::Null:
        // An unset value is written as null so the text stays valid JSON.
        out.Append(QStringLiteral("null"));
        break;
    case JsonKind::Bool:
        out.Append(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        break;
    case JsonKind::Int:
    case JsonKind::Double:
        out.Append(JsonNumberText(value));
        break;
    case JsonKind::Text:
        out.Append(QLatin1Char('"'));
        escapeInto(out, value.toText());
        out.Append(QLatin1Char('"'));
        break;
    case JsonKind::Date:
        if (!value.toDate().isValid()) {
            out.Append(QStringLiteral("null"));
            break;
        }
        out.Append(QLatin1Char('"'));
        escapeInto(out, regionalDateText(value.toDate()));
        out.Append(QLatin1Char('"'));
        break;
    case JsonKind::Map: {
        const auto map = value.map();
        if (!map) {
            out.Append(QStringLiteral("null"));
            break;
        }
        out.Append(QLatin1Char('{'));
        bool first = true;
        for (const auto &[key, member] : *map) {
            if (!first)
                out.Append(QLatin1Char(','));
            first = false;
            out.Append(QLatin1Char('"'));
            escapeInto(out, key);
            out.Append(QStringLiteral("\":"));
            writeValue(out, member);
        }
        out.Append(QLatin1Char('}'));
        break;
    }
    case JsonKind::List: {
        const auto list = value.list();
        if (!list) {
            out.Append(QStringLiteral("null"));
            break;
        }
        out.Append(QLatin1Char('['));
        for (qsizetype i = 0; i < list->size(); ++i) {
            if (i > 0)
                out.Append(QLatin1Char(','));
            writeValue(out, list->at(i));
        }
        out.Append(QLatin1Char(']'));
        break;
    }
    case JsonKind::Array: {
        const auto array = value.array();
        if (!array || !arrayShapeValid(*array))
            out.Append(QStringLiteral("null"));
        else
            writeArray(out, *array, 1, 0);
        break;
    }
    }
}

} // namespace

// Empty leaves m_v default-constructed; Null stores the tag, and Long widens to qint64.
JsonValue::JsonValue(const vbrt::Variant &v)
{
    switch (v.type()) {
    case vbrt::Variant::Type::Empty:
        break;
    case vbrt::Variant::Type::Null:
        m_v = NullTag{};
        break;
    case vbrt::Variant::Type::Boolean:
        m_v = v.toBool();
        break;
    case vbrt::Variant::Type::Long:
        m_v = qint64(v.toLong());
        break;
    case vbrt::Variant::Type::Double:
        m_v = v.toDouble();
        break;
    case vbrt::Variant::Type::Date:
        m_v = v.toDateTime();
        break;
    case vbrt::Variant::Type::String:
        m_v = v.toString();
        break;
    }
}

// Non-finite doubles become "null" and non-numbers give an empty string. A whole double below 1e15
// in magnitude drops its fraction: 3.0 gives "3" and -0.0 gives "0". Every other double gets the
// shortest digits that read back the same value: 0.1 gives "0.1" and 1e15 gives "1e+15".
QString JsonNumberText(const JsonValue &number)
{
    if (number.kind() == JsonKind::Int)
        return QString::number(number.toInt());
    if (number.kind() == JsonKind::Double) {
        const double d = number.toDouble();
        if (!std::isfinite(d))
            return QStringLiteral("null");
        if (d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return QString();
}

QString ToJsonText(const JsonValue &value)
{
    cStringBuilder out;
    writeValue(out, value);
    return out.toString();
}

QString JsonEscape(const QString &text)
{
    cStringBuilder out;
    escapeInto(out, text);
    return out.toString();
}

// Writes one sub-array; with the 2x3 example above, dimension 2 and offset 3 give the second row.
// A dimension outside 1 to the number of dimensions gives "null".
QString ArrayToJsonText(const JsonArray &array, int dimension, qsizetype offset)
{
    if (!arrayShapeValid(array) || dimension < 1 || dimension > array.lower.size())
        return QStringLiteral("null");
    cStringBuilder out;
    writeArray(out, array, dimension, offset);
    return out.toString();
}

// ---------------------------------------------------------------- reader

namespace {

// State of one FromJsonText run. The error text lives on between runs, as
// callers read it afterwards.
thread_local cStringBuilder tErrors;
// Depth of the containers currently open; NestingGuard raises it and lowers it again.
thread_local int tDepth = 0;
// Set at the first nesting overflow; every reader then stops, and FromJsonText returns null
// regardless of what was read.
thread_local bool tAborted = false;
thread_local bool tReporting = true; // messages quote the rest of the text; off for large untrusted input

// Built once at static initialisation.
const QString kTypeMismatch = vbrt::Error::typeMismatch().description();
const QString kDuplicateKey = vbrt::Error::duplicateKey().description();
const QString kTooDeep = QStringLiteral("Nesting deeper than %1 levels at position %2");

// Each message ends with CRLF, so JsonParseErrors returns one message per line.
void addError(const QString &message)
{
    tErrors.Append(message);
    tErrors.Append(QStringLiteral("\r\n"));
}

// Positions are 1-based; these helpers turn P into a 0-based index for mid().
QString pos(qsizetype P)
{
    return QString::number(P);
}
QString rest(const QString &text, qsizetype P)
{
    return text.mid(P - 1);
}
QString next20(const QString &text, qsizetype P)
{
    return text.mid(P - 1, 20);
}
QString last20(const QString &text)
{
    return text.right(20);
}

// Past either end this gives a null QChar, which matches no bracket or quote, so callers can peek
// freely and test P > size for the end.
QChar at(const QString &text, qsizetype P)
{
    return (P >= 1 && P <= text.size()) ? text.at(P - 1) : QChar();
}

// Guards the reader's recursion: beyond the limit the whole read is refused.
struct NestingGuard {
    bool ok;
    // Depth is raised even when refused and the destructor always lowers it, so depth stays
    // balanced on every exit path. Only the first overflow writes a message, because tAborted is
    // already set for any later one.
    NestingGuard(const QString &text, qsizetype P)
    {
        ++tDepth;
        ok = !tAborted && tDepth <= JsonMaxNesting;
        if (!ok && !tAborted) {
            tAborted = true;
            if (tReporting)
                addError(kTooDeep.arg(JsonMaxNesting).arg(P) + QStringLiteral(" : ") + next20(text, P));
        }
    }
    ~NestingGuard() { --tDepth; }
};

int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

// The messages of the last FromJsonText on this thread, plus those of any direct ReadJson* calls
// since.
QString JsonParseErrors()
{
    return tErrors.toString();
}

void SkipJsonFiller(const QString &text, qsizetype &P)
{
    bool pending = false, comment = false, block = false;
    const qsizetype n = text.size();
    if (P < 1)
        P = 1;
    while (P <= n) {
        const ushort c = text.at(P - 1).unicode();
        switch (c) {
        case '\r':
        case '\n':
            if (!block)
                pending = comment = false;
            break;
        case ' ':
        case '\t':
        case '(':
        case ')':
            break;
        case '/':
            if (!block) {
                if (pending) {
                    comment = true;
                    pending = false;
                } else {
                    pending = true;
                    comment = block = false;
                }
            } else if (pending) {
                block = pending = comment = false;
            }
            break;
        case '*':
            if (pending) {
                comment = block = true;
                pending = false;
            } else {
                pending = true;
            }
            break;
        default:
            if (!comment)
                return;
        }
        ++P;
    }
}

// Only an object or array may stand at the top level, and text after it is not looked at. "Invalid
// JSON" is written even when collectErrors is false. Messages other than nesting overflow leave
// the partial result in place: members read before the failure are kept.
JsonValue FromJsonText(const QString &text, bool collectErrors)
{
    tErrors.Clear();
    tReporting = collectErrors;
    tDepth = 0;
    tAborted = false;
    qsizetype P = 1;
    SkipJsonFiller(text, P);
    JsonValue result;
    if (at(text, P) == QLatin1Char('{'))
        result = ReadJsonObject(text, P);
    else if (at(text, P) == QLatin1Char('['))
        result = ReadJsonArray(text, P);
    else {
        addError(QStringLiteral("Invalid JSON"));
        return JsonValue::null();
    }
    return tAborted ? JsonValue::null() : result;
}

// Dispatches on the first character after filler, and single quotes also open a string. Anything
// not recognised goes to the number reader, which sets ok false when it collects nothing. Only the
// string and number readers touch ok.
JsonValue ReadJsonValue(const QString &text, qsizetype &P, bool *ok)
{
    if (ok)
        *ok = true;
    SkipJsonFiller(text, P);
    const QChar c = at(text, P);
    if (c == QLatin1Char('{'))
        return ReadJsonObject(text, P);
    if (c == QLatin1Char('['))
        return ReadJsonArray(text, P);
    if (c == QLatin1Char('"') || c == QLatin1Char('\''))
        return ReadJsonString(text, P, ok);
    if (c == QLatin1Char('t') || c == QLatin1Char('f'))
        return ReadJsonBoolean(text, P);
    if (c == QLatin1Char('n'))
        return ReadJsonNull(text, P);
    return ReadJsonNumber(text, P, ok);
}

namespace {

// The loop shared by objects and arrays: brackets, commas, the nesting limit
// and the messages. readItem reads one member or item and tells whether
// reading goes on.
template <typename ReadItem>
void readContainer(const QString &text, qsizetype &P, QChar open, QChar close, const QString &invalidName,
                   bool invalidQuotesRest, ReadItem readItem)
{
    SkipJsonFiller(text, P);
    // Objects quote the whole rest of the text in this message; arrays quote only the next 20
    // characters.
    if (at(text, P) != open) {
        if (tReporting)
            addError(QStringLiteral("Invalid ") + invalidName + QStringLiteral(" at position ") + pos(P) +
                     QStringLiteral(" : ") + (invalidQuotesRest ? rest(text, P) : next20(text, P)));
        return;
    }
    // The guard lives until return, so depth drops as the container is left.
    NestingGuard guard(text, P);
    if (!guard.ok)
        return;
    ++P;
    for (;;) {
        SkipJsonFiller(text, P);
        const QChar c = at(text, P);
        if (c == close) {
            ++P;
            return;
        }
        // A comma is only skipped, and items need none between them: "[1 2]" reads two items. A
        // value at a second comma, as in "[1,,2]", fails as a number and stops the read.
        if (c == QLatin1Char(',')) {
            ++P;
            SkipJsonFiller(text, P);
        } else if (P > text.size()) {
            if (tReporting)
                addError(QStringLiteral("Missing '") + close + QStringLiteral("': ") + last20(text));
            return;
        }
        // Stops after an item that failed or after an abort; what was read so far stays in the
        // container.
        if (!readItem() || tAborted)
            return;
    }
}

// Reads one value for a container; false (with its message written) when
// reading the container must stop.
bool readItemValue(const QString &text, qsizetype &P, JsonValue &value,
                   const std::function<QString()> &failureTail)
{
    // failureTail is only called when a message is written, so quoted text is built only when
    // reporting is on.
    bool ok = true;
    value = ReadJsonValue(text, P, &ok);
    // An overflow deeper down has written its own message already, so none is added here.
    if (tAborted)
        return false;
    if (!ok && tReporting)
        addError(kTypeMismatch + QStringLiteral(": ") + failureTail());
    return ok;
}

} // namespace

// A duplicate key stops reading the object with a message, keeping the members read before it. A
// key that fails in ReadJsonKey does not stop the read: its value is still read from where the key
// reader stopped.
JsonValue ReadJsonObject(const QString &text, qsizetype &P)
{
    auto map = newJsonMap();
    readContainer(text, P, QLatin1Char('{'), QLatin1Char('}'), QStringLiteral("Object"), true, [&] {
        const QString key = ReadJsonKey(text, P);
        const qsizetype valueStart = P;
        JsonValue value;
        if (!readItemValue(text, P, value, [&] { return key; }))
            return false;
        if (map->Exists(key)) {
            if (tReporting)
                addError(kDuplicateKey + QStringLiteral(": ") + key);
            return false;
        }
        map->Add(key, value);
        // A value that could not be read at all (its message is written)
        // would be met again and again: stop reading.
        return P != valueStart || P > text.size();
    });
    return map;
}

// Each item is appended in order; an item that fails stops the list, keeping the items before it.
JsonValue ReadJsonArray(const QString &text, qsizetype &P)
{
    auto list = newJsonList();
    readContainer(text, P, QLatin1Char('['), QLatin1Char(']'), QStringLiteral("Array"), false, [&] {
        const qsizetype valueStart = P;
        JsonValue value;
        if (!readItemValue(text, P, value, [&] { return next20(text, P); }))
            return false;
        list->append(value);
        return P != valueStart || P > text.size();
    });
    return list;
}

// Only the opening kind of quote closes the string, so the other kind reads as a plain character
// inside it. An unterminated string returns what it gathered, with P at size + 1 and ok still
// true.
JsonValue ReadJsonString(const QString &text, qsizetype &P, bool *ok)
{
    if (ok)
        *ok = true;
    SkipJsonFiller(text, P);
    const QChar quote = at(text, P);
    ++P;
    QString out;
    const qsizetype n = text.size();
    while (P <= n) {
        const QChar c = text.at(P - 1);
        // A backslash as the last character fails P < n, so it is kept as a plain character.
        if (c == QLatin1Char('\\') && P < n) {
            const QChar e = text.at(P);
            switch (e.unicode()) {
            case '"':
            case '\\':
            case '/':
            case '\'':
                out.append(e);
                P += 2;
                continue;
            case 'b':
                out.append(QChar(8));
                P += 2;
                continue;
            case 'f':
                out.append(QChar(12));
                P += 2;
                continue;
            case 'n':
                out.append(QChar(10));
                P += 2;
                continue;
            case 'r':
                out.append(QChar(13));
                P += 2;
                continue;
            case 't':
                out.append(QChar(9));
                P += 2;
                continue;
            case 'u': {
                int code = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = hexDigit(at(text, P + 2 + k));
                    if (d < 0) {
                        if (ok)
                            *ok = false;
                        // P is left on the bad digit, or at size + 1 when the text ends first, and
                        // ok reports the failure.
                        P = std::min(P + 2 + k, n + 1);
                        return JsonValue();
                    }
                    code = code * 16 + d;
                }
                out.append(QChar(ushort(code)));
                P += 6;
                continue;
            }
            default:
                // Unknown escape: the backslash is dropped and the character
                // read again as an ordinary one.
                ++P;
                continue;
            }
        }
        ++P;
        if (c == quote)
            return out;
        out.append(c);
    }
    return out;
}

JsonValue ReadJsonNumber(const QString &text, qsizetype &P, bool *ok)
{
    if (ok)
        *ok = true;
    SkipJsonFiller(text, P);
    // Accepted in any order, so "1-2" is collected whole and then fails to convert, setting ok
    // false.
    static const QString allowed = QStringLiteral("+-0123456789.eE");
    QByteArray collected;
    const qsizetype n = text.size();
    while (P <= n && allowed.contains(text.at(P - 1))) {
        collected.append(char(text.at(P - 1).unicode()));
        ++P;
    }
    if (P > n)
        return JsonValue(); // a number that runs to the end of the text
    // Converted independent of the regional settings: "." is the separator.
    bool converted = false;
    static const QByteArray digitsOnly = "+-0123456789";
    // Only signs and digits count as integral: "12" becomes qint64. A value too large for qint64
    // falls through to the double conversion, so "99999999999999999999" becomes 1e20. A text with
    // nothing collected fails both conversions.
    bool integral = !collected.isEmpty();
    for (const char ch : collected)
        if (!digitsOnly.contains(ch))
            integral = false;
    if (integral) {
        const qint64 i = collected.toLongLong(&converted);
        if (converted)
            return JsonValue(i);
    }
    const double d = collected.toDouble(&converted);
    if (converted && std::isfinite(d))
        return JsonValue(d);
    if (ok)
        *ok = false;
    return JsonValue();
}

// Called after ReadJsonValue saw 't' or 'f'; only lowercase "true" or "false" match. On failure P
// stays where it was and ok is not touched, so the caller gets no type mismatch, only this
// message.
JsonValue ReadJsonBoolean(const QString &text, qsizetype &P)
{
    if (QStringView(text).mid(P - 1, 4) == QLatin1String("true")) {
        P += 4;
        return true;
    }
    if (QStringView(text).mid(P - 1, 5) == QLatin1String("false")) {
        P += 5;
        return false;
    }
    if (tReporting)
        addError(QStringLiteral("Invalid Boolean at position ") + pos(P) + QStringLiteral(" : ") +
                 rest(text, P));
    return false;
}

// Like the boolean reader: on failure P stays put and the value is Empty rather than null.
JsonValue ReadJsonNull(const QString &text, qsizetype &P)
{
    if (QStringView(text).mid(P - 1, 4) == QLatin1String("null")) {
        P += 4;
        return JsonValue::null();
    }
    if (tReporting)
        addError(QStringLiteral("Invalid null value at position ") + pos(P) + QStringLiteral(" : ") +
                 rest(text, P));
    return JsonValue();
}

QString ReadJsonKey(const QString &text, qsizetype &P)
{
    // A key may be quoted either way or not quoted. A quoted part reads like
    // a string (escapes decoded, blanks kept), so every key the writer
    // escapes reads back as it was; outside quotes blanks and line breaks
    // are dropped.
    SkipJsonFiller(text, P);
    QString key;
    const qsizetype n = text.size();
    while (P <= n) {
        const QChar c = text.at(P - 1);
        // Quoted and unquoted pieces join, so a"b": reads as "ab". After a quoted piece only
        // filler may come before ':'. Otherwise the key so far is returned with a message, and P
        // is not past ':'.
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            bool ok = true;
            const JsonValue part = ReadJsonString(text, P, &ok);
            if (ok)
                key += part.toText();
            SkipJsonFiller(text, P);
            if (!ok || at(text, P) != QLatin1Char(':')) {
                if (tReporting)
                    addError(QStringLiteral("Invalid Key at position ") + pos(P) + QStringLiteral(" : ") +
                             key);
                return key;
            }
            continue;
        }
        ++P;
        if (c == QLatin1Char(':'))
            return key;
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
            c == QLatin1Char('\n'))
            continue;
        key.append(c);
    }
    // Reached when no ':' comes before the end: the key is returned with no message and P at size
    // + 1.
    return key;
}

} // namespace tvl
