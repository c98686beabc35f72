#include "importer/GlobalIntake.h"

namespace tvl {

QString ReplaceCharSet(const QString &text, const QString &characters, const QString &replacement)
{
    QString result = text;
    for (const QChar c : characters)
        result.replace(c, replacement);
    return result;
}

} // namespace tvl
