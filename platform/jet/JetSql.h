#pragma once
// Translation of the Jet SQL dialect that the programs write into SQLite SQL,
// token by token, outside string literals and bracketed names:
//   True / False            -> -1 / 0 (Jet's Yes/No values)
//   now (without brackets)  -> now()
//   a & b                   -> a || b (text concatenation)
//   a / b                   -> a *1.0/ b (Jet divides as floating point)
//   Mod                     -> %
//   SELECT [DISTINCT] TOP n -> ... LIMIT n at the end of that SELECT
//   DISTINCTROW             -> DISTINCT
//   left( right( isnull(    -> jet_left( ... (keywords to SQLite)
//   UPDATE t SET t.col = .. -> UPDATE t SET col = .. (qualified targets)
// Values never pass through here: they are bound parameters.
#include <QString>

namespace tvl::jet {

QString translateJetSql(const QString &jetSql);

// True when the text is one bare name (a table, view or stored query),
// not an SQL statement.
bool isBareName(const QString &source);

} // namespace tvl::jet
