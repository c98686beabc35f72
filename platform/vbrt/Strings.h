#pragma once
// String functions whose VB rules differ from Qt's.
#include <QString>
#include <QStringList>

namespace tvl::vbrt {

enum class CompareMethod { Binary, Text };

// Split: an empty text gives no elements; an empty delimiter gives the whole
// text as the one element; empty parts are kept; limit -1 splits everywhere,
// otherwise at most limit parts, the last holding the rest (limit 0: none).
QStringList Split(const QString &expression, const QString &delimiter = QStringLiteral(" "), int limit = -1,
                  CompareMethod compare = CompareMethod::Binary);

// Trim, LTrim, RTrim remove blanks (U+0020) only, never tabs or line breaks.
QString Trim(const QString &text);
QString LTrim(const QString &text);
QString RTrim(const QString &text);

} // namespace tvl::vbrt
