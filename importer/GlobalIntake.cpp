/*
 * Text and file helpers the importer shares: replacing a set of characters in a text, and moving a
 * file to the trash with a reason on failure.
 */
#include "importer/GlobalIntake.h"

namespace tvl {

QString ReplaceCharSet(const QString &text, const QString &characters, const QString &replacement)
{
    QString result = text;
    // Characters are replaced in turn, so a replacement holding a later one is replaced again: set
    // "ab" with replacement "bx" turns "a" into "bxx".
    for (const QChar c : characters)
        result.replace(c, replacement);
    return result;
}

} // namespace tvl

#include "platform/shell/Drives.h"
#include "platform/shell/Shell.h"

namespace tvl {

QString MoveToRecycleBin(const QString &path, bool refuseNetwork)
{
    if (refuseNetwork && shell::driveTypeOfPath(path) == shell::DriveNetwork)
        return QStringLiteral("Dateien von Netzlaufwerken können nicht in den Papierkob verschoben werden.");
    QString error;
    if (!shell::moveToTrash(path, &error))
        return error.isEmpty() ? QStringLiteral("Zugriff verweigert.") : error;
    return QString();
}

} // namespace tvl
