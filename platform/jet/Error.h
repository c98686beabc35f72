#pragma once
// The one error type of the database layer: Jet's error number and text.
// Numbers that callers test keep Jet's values (3022 duplicate key, 3021 no
// current record, 3265 item not found, ...).
#include <QString>
#include <exception>

struct sqlite3;

namespace tvl::jet {

class Error : public std::exception {
public:
    Error(int number, QString text);
    int number = 0;
    QString text;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// Jet numbers the layer raises itself.
enum ErrorNumber {
    errReserved = 3000,
    errInvalidArgument = 3001,
    errTableExists = 3010,
    errNoCurrentRecord = 3021,
    errDuplicateKey = 3022,
    errFileNotFound = 3024,
    errDiskFull = 3026,
    errReadOnly = 3027,
    errUpdateWithoutEdit = 3020,
    errDiskIo = 3043,
    errCannotOpen = 3051,
    errTooFewParameters = 3061,
    errCannotExecuteSelect = 3065,
    errSyntax = 3075,
    errInputTableNotFound = 3078,
    errCharactersAfterEnd = 3142,
    errRecordDeleted = 3167,
    errDatabaseExists = 3204,
    errLocked = 3260,
    errItemNotFound = 3265,
    errRequired = 3314,
    errUnrecognizedFormat = 3343,
    errCompactCheckFailed = 3049,
};

// Turns the state of an SQLite call into the matching Jet error.
Error errorFromSqlite(sqlite3 *db, int rc, const QString &context = {});

// Common texts.
Error noCurrentRecord();
Error itemNotFound(const QString &name = {});

} // namespace tvl::jet
