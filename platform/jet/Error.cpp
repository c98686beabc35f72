/*
 * Builds numbered Jet-style errors and turns SQLite failures into them. errorFromSqlite checks in
 * a fixed order: first the extended codes for unique and NOT NULL violations, then disk I/O
 * errors, which gain a note on the folder and the type of disk, then the primary result code, and
 * last patterns in SQLite's message text. Anything left over becomes a reserved error. Each text
 * gains SQLite's own message in parentheses and, when given, the context in square brackets.
 */
#include "platform/jet/Error.h"

#include "platform/shell/Drives.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace tvl::jet {

Error::Error(int number_, QString text_) : number(number_), text(std::move(text_))
{
    // Built once, in UTF-8: number 3024 with text "X" gives "3024: X".
    m_what = (QString::number(number) + QStringLiteral(": ") + text).toUtf8();
}

Error noCurrentRecord()
{
    return Error(errNoCurrentRecord, QStringLiteral("No current record."));
}

Error itemNotFound(const QString &name)
{
    QString t = QStringLiteral("Item not found in this collection.");
    // An empty name adds nothing: the bare sentence is returned.
    if (!name.isEmpty())
        t += QStringLiteral(" (") + name + QLatin1Char(')');
    return Error(errItemNotFound, t);
}

namespace {

// Where the database of db lies, for an error of its disk: the folder and
// the type of the disk it is on, which a disk's driver may not support
// (FAT through fusefat refuses the appends the database's log makes).
QString diskOf(sqlite3 *db)
{
    const char *file = db ? sqlite3_db_filename(db, "main") : nullptr;
    // No file name, as for a temporary or in-memory database, gives no note.
    if (!file || !*file)
        return {};
    const QString folder = QFileInfo(QString::fromUtf8(file)).absolutePath();
    const QString type = shell::driveOfPath(folder).fileSystem;
    return QStringLiteral(
               " The database in %1 lies on a disk of the type %2, which refused what the database "
               "asked of it.")
        .arg(folder, type.isEmpty() ? QStringLiteral("unknown") : type);
}

} // namespace

Error errorFromSqlite(sqlite3 *db, int rc, const QString &context)
{
    // Without a handle, only the given code and SQLite's general text for it are used.
    const int ext = db ? sqlite3_extended_errcode(db) : rc;
    const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    auto withContext = [&](QString t) {
        t += QStringLiteral(" (") + msg + QLatin1Char(')');
        if (!context.isEmpty())
            t += QStringLiteral(" [") + context + QLatin1Char(']');
        return t;
    };
    switch (ext) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID:
        return Error(errDuplicateKey,
                     withContext(QStringLiteral("The changes you requested to the table were not successful "
                                                "because they would create duplicate values in the index, "
                                                "primary key, or relationship.")));
    case SQLITE_CONSTRAINT_NOTNULL:
        return Error(errRequired, withContext(QStringLiteral("The field cannot contain a Null value.")));
    default:
        break;
    }
    // A disk's error, also where the statement that met it tells only that it failed.
    if ((rc & 0xff) == SQLITE_IOERR || (ext & 0xff) == SQLITE_IOERR)
        return Error(errDiskIo, withContext(QStringLiteral("Disk or network error.")) + diskOf(db));
    // Only the primary code is used here, so every variant of busy, read-only or corrupt maps
    // alike.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Error(errLocked, withContext(QStringLiteral("Couldn't update; currently locked.")));
    case SQLITE_FULL:
        return Error(errDiskFull, withContext(QStringLiteral("Not enough space on disk.")));
    case SQLITE_READONLY:
        return Error(errReadOnly,
                     withContext(QStringLiteral("Cannot update. Database or object is read-only.")));
    case SQLITE_CANTOPEN:
        return Error(errCannotOpen, withContext(QStringLiteral("The database engine cannot open the file.")));
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return Error(errUnrecognizedFormat, withContext(QStringLiteral("Unrecognized database format.")));
    case SQLITE_CONSTRAINT:
        return Error(errReserved, withContext(QStringLiteral("The record violates a rule of the table.")));
    default:
        break;
    }
    // The name is everything after the first colon, trimmed: "no such table: T" gives "T".
    if (msg.startsWith(QLatin1String("no such table")) || msg.startsWith(QLatin1String("no such view"))) {
        const QString name = msg.section(QLatin1Char(':'), 1).trimmed();
        return Error(
            errInputTableNotFound,
            withContext(
                QStringLiteral("The database engine cannot find the input table or query '%1'.").arg(name)));
    }
    // An unknown column is reported as one missing parameter.
    if (msg.startsWith(QLatin1String("no such column")))
        return Error(errTooFewParameters, withContext(QStringLiteral("Too few parameters. Expected 1.")));
    if (msg.contains(QLatin1String("already exists")))
        return Error(errTableExists, withContext(QStringLiteral("The object already exists.")));
    if (msg.contains(QLatin1String("syntax error")) || msg.startsWith(QLatin1String("incomplete input")))
        return Error(errSyntax, withContext(QStringLiteral("Syntax error in query expression.")));
    return Error(errReserved, withContext(QStringLiteral("Reserved error.")));
}

} // namespace tvl::jet
