/*
 * Gives each SQLite connection a text collation and scalar functions that behave like Jet's
 * built-ins, and provides the date text and formatting used across the layer. Every function
 * converts its SQLite arguments to Qt types through textArg, variantArg or numberArg, and hands
 * text back through resultText. Most functions return NULL as soon as any argument is NULL; nz,
 * isnull and format look only at their first argument. Dates travel as "YYYY-MM-DD HH:MM:SS"
 * local-time text, written by formatDateTime and read back by textToDateTime. now() reads a clock
 * that setClock can replace for the whole process.
 */
#include "platform/jet/JetFunctions.h"

#include "platform/jet/JetText.h"

#include <cmath>
#include <cstdio>
#include <sqlite3.h>

namespace tvl::jet {

namespace {

// A function-local static, so the clock is constructed on first use whatever the order of static
// initialization. While it is empty, currentDateTime falls back to the system clock.
std::function<QDateTime()> &clockRef()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// sqlite3_value_text is called before sqlite3_value_bytes, so the byte count belongs to the UTF-8
// text just produced. Numbers come back as their text form, and SQL NULL gives a null QString.
QString textArg(sqlite3_value *v)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(v));
    return p ? storedText(p, sqlite3_value_bytes(v)) : QString();
}

// Keeps SQLite's storage class: integers become qlonglong, reals become double and NULL becomes an
// invalid QVariant, while text and blobs go through textArg.
QVariant variantArg(sqlite3_value *v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_value_double(v));
    case SQLITE_NULL:
        return QVariant();
    default:
        return QVariant(textArg(v));
    }
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because b is destroyed when this
// returns.
void resultText(sqlite3_context *ctx, const QString &s)
{
    const QByteArray b = s.toUtf8();
    sqlite3_result_text(ctx, b.constData(), int(b.size()), SQLITE_TRANSIENT);
}

bool anyNull(int argc, sqlite3_value **argv)
{
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return true;
    return false;
}

// Rounds half to the even neighbour, as Jet's CLng and CInt do.
qint64 roundHalfEven(double d)
{
    // For example, 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, where rounding halves away from
    // zero would give 3, 4 and -3.
    const double r = std::nearbyint(d); // default rounding mode: to nearest, ties to even
    return qint64(r);
}

double valOf(const QString &s)
{
    QString num;
    int i = 0;
    while (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')))
        ++i;
    bool dot = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
        num += s[i++];
    for (; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isDigit())
            num += c;
        else if (c == QLatin1Char('.') && !dot) {
            dot = true;
            num += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        else
            break;
    }
    bool ok = false;
    const double d = num.toDouble(&ok);
    return ok ? d : 0.0;
}

// SQLite calls like(pattern, text) for "text LIKE pattern", so argv[0] is the pattern. The
// compiled LikePattern is kept as auxdata on that argument, so a constant pattern is built once
// per statement rather than once per row.
void fnLike(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    if (anyNull(argc, argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    auto *pattern = static_cast<LikePattern *>(sqlite3_get_auxdata(ctx, 0));
    if (!pattern) {
        const auto *p = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        pattern = new LikePattern(p, sqlite3_value_bytes(argv[0]));
        sqlite3_set_auxdata(ctx, 0, pattern, [](void *x) { delete static_cast<LikePattern *>(x); });
        // SQLite may discard auxdata at once and run the deleter, so the pointer is fetched again
        // rather than reusing the one just handed over.
        pattern = static_cast<LikePattern *>(sqlite3_get_auxdata(ctx, 0));
        if (!pattern) { // not kept (not a constant): match once with a local copy
            const auto *q = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
            LikePattern local(q, sqlite3_value_bytes(argv[0]));
            const auto *t = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
            sqlite3_result_int(ctx, local.matches(t, sqlite3_value_bytes(argv[1])) ? 1 : 0);
            return;
        }
    }
    const auto *t = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
    sqlite3_result_int(ctx, pattern->matches(t, sqlite3_value_bytes(argv[1])) ? 1 : 0);
}

// Collation callback. SQLite passes byte lengths of UTF-8 strings that are not NUL-terminated, so
// both lengths go on to compareText.
int collate(void *, int la, const void *a, int lb, const void *b)
{
    return compareText(static_cast<const char *>(a), la, static_cast<const char *>(b), lb);
}

// Expands only inside a function that has ctx, argc and argv in scope.
#define NULL_IN_NULL_OUT                                                                                     \
    if (anyNull(argc, argv)) {                                                                               \
        sqlite3_result_null(ctx);                                                                            \
        return;                                                                                              \
    }

// Counts the UTF-16 units of the argument's text, so len(123) is 3 and a character outside the
// Basic Multilingual Plane counts as 2.
void fnLen(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    sqlite3_result_int64(ctx, textArg(argv[0]).size());
}

void fnMid(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    const QString s = textArg(argv[0]);
    // The start is 1-based and raised to at least 1, a negative length counts as 0, and a missing
    // length takes the rest. mid('Hello', 2, 3) calls s.mid(1, 3) and gives "ell"; mid('Hello', 0)
    // gives the whole text, and a start past the end gives empty text.
    const qint64 start = std::max<qint64>(1, sqlite3_value_int64(argv[1]));
    const qint64 len = argc > 2 ? std::max<qint64>(0, sqlite3_value_int64(argv[2])) : s.size();
    resultText(ctx, s.mid(start - 1, len));
}

// Registered as jet_left, the name that translateJetSql gives to left(. A negative count yields
// empty text.
void fnLeft(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    resultText(ctx, textArg(argv[0]).left(std::max<qint64>(0, sqlite3_value_int64(argv[1]))));
}

// Works like fnLeft from the end of the text, and is registered as jet_right.
void fnRight(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    resultText(ctx, textArg(argv[0]).right(std::max<qint64>(0, sqlite3_value_int64(argv[1]))));
}

// Simple (one-to-one) case mapping: "ß" stays "ß" in upper case, as in Jet.
QString mapCase(const QString &s, bool upper)
{
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        char32_t c = s[i].unicode();
        // A high surrogate is joined with the next unit into one code point before mapping, then
        // split again below. QChar::toUpper maps one code point to exactly one, which keeps "ß"
        // and keeps the length.
        if (s[i].isHighSurrogate() && i + 1 < s.size()) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        const char32_t m = upper ? QChar::toUpper(c) : QChar::toLower(c);
        // Character by character: QString::fromUcs4 would drop a U+FEFF.
        if (QChar::requiresSurrogates(m)) {
            out += QChar(QChar::highSurrogate(m));
            out += QChar(QChar::lowSurrogate(m));
        } else {
            out += QChar(char16_t(m));
        }
    }
    return out;
}

void fnUcase(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    resultText(ctx, mapCase(textArg(argv[0]), true));
}

void fnLcase(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    resultText(ctx, mapCase(textArg(argv[0]), false));
}

void fnNz(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // Only the first argument is tested. A non-null value is returned with its own type; otherwise
    // the second argument is returned, or empty text when there is none, so nz(NULL) is ''.
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL)
        sqlite3_result_value(ctx, argv[0]);
    else if (argc > 1)
        sqlite3_result_value(ctx, argv[1]);
    else
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
}

void fnIsNull(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    // Returns Jet's Yes/No values, -1 for NULL and 0 otherwise. It is registered as jet_isnull
    // because translateJetSql renames isnull(.
    sqlite3_result_int(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? -1 : 0);
}

void fnNow(sqlite3_context *ctx, int, sqlite3_value **)
{
    // Registered as non-deterministic, so SQLite does not assume that repeated calls give one
    // value.
    resultText(ctx, dateTimeToText(currentDateTime()));
}

void fnFormat(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // Only the value is tested for NULL. A NULL format reads as an empty QString through textArg,
    // so format(x, NULL) acts like format(x).
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    resultText(ctx, formatValue(variantArg(argv[0]), argc > 1 ? textArg(argv[1]) : QString()));
}

void fnCDate(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    const QDateTime dt = textToDateTime(textArg(argv[0]));
    // Text that fits none of textToDateTime's forms raises an SQL error, which ends the statement.
    // Valid input comes back in the stored form, so "dd.MM.yyyy" text becomes "yyyy-MM-dd
    // 00:00:00".
    if (!dt.isValid()) {
        sqlite3_result_error(ctx, "Type mismatch in CDate", -1);
        return;
    }
    resultText(ctx, dateTimeToText(dt));
}

// Integers and reals are used as they are; any other storage class goes through valOf. So
// clng('2.5') is 2 and clng('abc') is 0. Every caller tests for NULL first.
double numberArg(sqlite3_value *v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return double(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return sqlite3_value_double(v);
    default:
        return valOf(textArg(v));
    }
}

void fnCLng(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // Also registered as cint, so both round half to even: 2.5 gives 2.
    NULL_IN_NULL_OUT
    sqlite3_result_int64(ctx, roundHalfEven(numberArg(argv[0])));
}

void fnCStr(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    resultText(ctx, textArg(argv[0]));
}

void fnVal(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    const double d = valOf(textArg(argv[0]));
    // A whole number below 9e15 in magnitude, where a double still holds every integer exactly,
    // comes back as an integer, so val('12') is integer 12. Anything else stays a real: val('3.5')
    // is 3.5, while val('x') is integer 0.
    if (d == std::floor(d) && std::fabs(d) < 9e15)
        sqlite3_result_int64(ctx, qint64(d));
    else
        sqlite3_result_double(ctx, d);
}

void fnInt(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // floor moves toward minus infinity, so int(-2.5) is -3, while fix truncates toward zero and
    // gives -2.
    NULL_IN_NULL_OUT
    sqlite3_result_int64(ctx, qint64(std::floor(numberArg(argv[0]))));
}

void fnFix(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    sqlite3_result_int64(ctx, qint64(std::trunc(numberArg(argv[0]))));
}

// DateAdd(interval, number, date): "yyyy", "q", "m", "y"/"d"/"w", "ww",
// "h", "n", "s", as in Jet.
void fnDateAdd(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    NULL_IN_NULL_OUT
    const QString interval = textArg(argv[0]).toLower();
    // The count is rounded half to even first, so dateadd('d', 1.5, x) adds 2 days. "y", "d" and
    // "w" all add days, and "q" adds three months. addMonths and addYears keep the day inside the
    // target month, so the 31st plus one month falls on that month's last day. A text that is not
    // a date, or an unknown interval, raises an SQL error.
    const qint64 n = roundHalfEven(numberArg(argv[1]));
    QDateTime dt = textToDateTime(textArg(argv[2]));
    if (!dt.isValid()) {
        sqlite3_result_error(ctx, "Type mismatch in DateAdd", -1);
        return;
    }
    if (interval == QLatin1String("yyyy"))
        dt = dt.addYears(int(n));
    else if (interval == QLatin1String("q"))
        dt = dt.addMonths(int(3 * n));
    else if (interval == QLatin1String("m"))
        dt = dt.addMonths(int(n));
    else if (interval == QLatin1String("y") || interval == QLatin1String("d") ||
             interval == QLatin1String("w"))
        dt = dt.addDays(n);
    else if (interval == QLatin1String("ww"))
        dt = dt.addDays(7 * n);
    else if (interval == QLatin1String("h"))
        dt = dt.addSecs(3600 * n);
    else if (interval == QLatin1String("n"))
        dt = dt.addSecs(60 * n);
    else if (interval == QLatin1String("s"))
        dt = dt.addSecs(n);
    else {
        sqlite3_result_error(ctx, "Invalid procedure call in DateAdd", -1);
        return;
    }
    resultText(ctx, dateTimeToText(dt));
}

template <int Part> void fnDatePart(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    // Part picks year, month, day, hour, minute or second from v, in the order used by
    // registerJetFunctions. Unlike cdate and dateadd, a text that is not a date gives NULL rather
    // than an error.
    NULL_IN_NULL_OUT
    const QDateTime dt = textToDateTime(textArg(argv[0]));
    if (!dt.isValid()) {
        sqlite3_result_null(ctx);
        return;
    }
    const int v[] = {dt.date().year(), dt.date().month(),  dt.date().day(),
                     dt.time().hour(), dt.time().minute(), dt.time().second()};
    sqlite3_result_int(ctx, v[Part]);
}

void add(sqlite3 *db, const char *name, int nArg, void (*fn)(sqlite3_context *, int, sqlite3_value **),
         bool deterministic = true)
{
    // SQLITE_DETERMINISTIC lets SQLite reuse a result for equal arguments and allows the function
    // in index expressions. now() is the one function registered without it.
    sqlite3_create_function_v2(db, name, nArg, SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0),
                               nullptr, fn, nullptr, nullptr, nullptr);
}

} // namespace

void setClock(std::function<QDateTime()> clock)
{
    // An empty function restores the system clock. The clock is shared by every connection in the
    // process.
    clockRef() = std::move(clock);
}

QDateTime currentDateTime()
{
    return clockRef() ? clockRef()() : QDateTime::currentDateTime();
}

int formatDateTime(const QDateTime &value, char *buf)
{
    // A value in UTC or another time spec is converted to local time first, and milliseconds are
    // dropped. buf must hold 32 bytes. The return value is snprintf's count, 19 for a four-digit
    // year, which dateTimeToText uses as the length.
    const QDateTime dt = value.timeSpec() == Qt::LocalTime ? value : value.toLocalTime();
    const QDate d = dt.date();
    const QTime t = dt.time();
    return std::snprintf(buf, 32, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                         t.minute(), t.second());
}

QString dateTimeToText(const QDateTime &value)
{
    char buf[32];
    const int n = formatDateTime(value, buf);
    return QString::fromLatin1(buf, n);
}

QDateTime textToDateTime(const QString &text)
{
    const QString t = text.trimmed();
    static const char *formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm",
                                    "yyyy-MM-dd",          "dd.MM.yyyy HH:mm:ss", "d.M.yyyy H:mm:ss",
                                    "dd.MM.yyyy HH:mm",    "dd.MM.yyyy",          "d.M.yyyy"};
    // Tries the forms in order on the trimmed text and returns the first valid result, or an
    // invalid QDateTime when none fits. ISO forms come first, with a space or "T", with or without
    // seconds, or date only. Dotted day-month-year forms follow, with or without leading zeros. A
    // text with a date only gives midnight.
    for (const char *f : formats) {
        QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return {};
}

QString formatValue(const QVariant &value, const QString &format)
{
    QDateTime dt;
    if (value.metaType().id() == QMetaType::QDateTime)
        dt = value.toDateTime();
    else if (value.metaType().id() == QMetaType::QString)
        dt = textToDateTime(value.toString());
    // Dates come from a QDateTime value, or from text that textToDateTime accepts. Numbers come
    // from anything else that converts to double. Anything else, and any number with no format,
    // comes back through toString, so 2.5 gives "2.5".
    if (dt.isValid()) {
        if (format.isEmpty())
            return dateTimeToText(dt);
        QString out;
        bool lastWasHour = false;
        // The format is read in runs of one letter, in either case. Four or more y give the full
        // year; fewer give its last two digits. Two d, h, n or s give a padded field, any other
        // count an unpadded one. A run of one or two m means minutes after an h with only
        // non-letters between, so "hh:mm" is hour and minute but "dd.mm" is day and month. A
        // backslash copies the next character; other runs are copied as they stand.
        for (int i = 0; i < format.size();) {
            const QChar c = format[i].toLower();
            int run = 1;
            while (i + run < format.size() && format[i + run].toLower() == c)
                ++run;
            auto pad = [](int v, int w) { return QString::number(v).rightJustified(w, QLatin1Char('0')); };
            if (c == QLatin1Char('y')) {
                out += run >= 4 ? pad(dt.date().year(), 4) : pad(dt.date().year() % 100, 2);
            } else if (c == QLatin1Char('m')) {
                if (lastWasHour && run <= 2)
                    out += run == 2 ? pad(dt.time().minute(), 2) : QString::number(dt.time().minute());
                else
                    out += run == 2 ? pad(dt.date().month(), 2) : QString::number(dt.date().month());
            } else if (c == QLatin1Char('d')) {
                out += run == 2 ? pad(dt.date().day(), 2) : QString::number(dt.date().day());
            } else if (c == QLatin1Char('h')) {
                out += run == 2 ? pad(dt.time().hour(), 2) : QString::number(dt.time().hour());
            } else if (c == QLatin1Char('n')) {
                out += run == 2 ? pad(dt.time().minute(), 2) : QString::number(dt.time().minute());
            } else if (c == QLatin1Char('s')) {
                out += run == 2 ? pad(dt.time().second(), 2) : QString::number(dt.time().second());
            } else if (c == QLatin1Char('\\') && i + 1 < format.size()) {
                out += format[i + 1];
                i += 2;
                continue;
            } else {
                out += format.mid(i, run);
            }
            if (c == QLatin1Char('h'))
                lastWasHour = true;
            else if (c.isLetter())
                lastWasHour = false;
            i += run;
        }
        return out;
    }
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok || format.isEmpty())
        return value.toString();
    // Numbers: "0", "00", "0.00", "#,##0.0" (grouping left out).
    const int point = int(format.indexOf(QLatin1Char('.')));
    // Decimals are the zeros after the point, and the minimum integer digits are the zeros before
    // it. "#,##0.0" gives one of each, so 1234.56 prints as "1234.6". With no zero before the
    // point, a fraction's leading 0 is removed: 0.5 with "#.00" gives ".50". The sign is added
    // back from d.
    const int decimals = point < 0 ? 0 : int(format.mid(point + 1).count(QLatin1Char('0')));
    const int minInt = int((point < 0 ? format : format.left(point)).count(QLatin1Char('0')));
    QString s = QString::number(std::fabs(d), 'f', decimals);
    const int dot = int(s.indexOf(QLatin1Char('.')));
    const int intLen = dot < 0 ? int(s.size()) : dot;
    if (intLen < minInt)
        s = QString(minInt - intLen, QLatin1Char('0')) + s;
    if (minInt == 0 && s.startsWith(QLatin1String("0.")))
        s.remove(0, 1);
    return (d < 0 ? QStringLiteral("-") : QString()) + s;
}

void registerJetFunctions(sqlite3 *db)
{
    // Functions and collations belong to one connection, so this must run on each connection
    // before its SQL uses these names. mid, nz and format are registered for two argument counts,
    // and SQLite picks by the count used. like is replaced only in its two-argument form, so LIKE
    // ... ESCAPE still reaches SQLite's own three-argument like.
    sqlite3_create_collation_v2(db, kTextCollation, SQLITE_UTF8, nullptr, collate, nullptr);
    add(db, "like", 2, fnLike);
    add(db, "len", 1, fnLen);
    add(db, "mid", 2, fnMid);
    add(db, "mid", 3, fnMid);
    add(db, "jet_left", 2, fnLeft);
    add(db, "jet_right", 2, fnRight);
    add(db, "ucase", 1, fnUcase);
    add(db, "lcase", 1, fnLcase);
    add(db, "nz", 1, fnNz);
    add(db, "nz", 2, fnNz);
    add(db, "jet_isnull", 1, fnIsNull);
    add(db, "now", 0, fnNow, false);
    add(db, "format", 1, fnFormat);
    add(db, "format", 2, fnFormat);
    add(db, "cdate", 1, fnCDate);
    add(db, "clng", 1, fnCLng);
    add(db, "cint", 1, fnCLng);
    add(db, "cstr", 1, fnCStr);
    add(db, "val", 1, fnVal);
    add(db, "int", 1, fnInt);
    add(db, "fix", 1, fnFix);
    add(db, "dateadd", 3, fnDateAdd);
    add(db, "year", 1, fnDatePart<0>);
    add(db, "month", 1, fnDatePart<1>);
    add(db, "day", 1, fnDatePart<2>);
    add(db, "hour", 1, fnDatePart<3>);
    add(db, "minute", 1, fnDatePart<4>);
    add(db, "second", 1, fnDatePart<5>);
}

} // namespace tvl::jet
