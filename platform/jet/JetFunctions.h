#pragma once
// The collation and the Jet functions registered on every connection, so that
// stored SQL keeps Jet's meaning: len, mid, left, right, ucase, lcase, nz,
// isnull, now, format, cdate, clng, cint, cstr, val, int, fix, year, month,
// day, hour, minute, second, dateadd, and LIKE with Jet patterns (see JetText.h).
// trim, ltrim, rtrim and iif are SQLite's own, with the same meaning.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>

struct sqlite3;

namespace tvl::jet {

void registerJetFunctions(sqlite3 *db);

// The clock behind now(); tests put their own in place (nullptr restores
// the system clock).
void setClock(std::function<QDateTime()> clock);
QDateTime currentDateTime();

// Dates are stored as ISO text in local time.
QString dateTimeToText(const QDateTime &dt);
int formatDateTime(const QDateTime &dt, char *buf32); // the same text into a buffer of 32; its length
QDateTime textToDateTime(const QString &text);

// VB's Format for dates and numbers ("dd.mm.yyyy hh:nn:ss", "0.00", ...).
QString formatValue(const QVariant &value, const QString &format);

} // namespace tvl::jet
