/*
 * Prepares one translated Jet statement at construction, refuses it if it would write, and records
 * each column's name and its DataType taken from the declared type. Each run resets the statement
 * and binds new values, next steps it, and value converts a column of the current row through
 * columnValue using the recorded type. onRow is the state next and value share: restart and the
 * end of the rows clear it, so value throws noCurrentRecord until next has returned true.
 */
#include "platform/jet/RowReader.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"
#include "platform/jet/TableDef.h"

#include <QVector>
#include <sqlite3.h>

namespace tvl::jet {

struct RowReader::Data {
    std::shared_ptr<Connection> conn;
    QString source;
    Statement st;
    QStringList names;
    QVector<int> types; // DataType of each column, from its declared type
    // True only while the last step produced a row.
    bool onRow = false;
    void restart();
};

RowReader::RowReader(const Database &db, const QString &jetSql) : d(std::make_unique<Data>())
{
    d->conn = db.connection();
    if (!d->conn)
        throw Error(3420, QStringLiteral("Object invalid or no longer set."));
    Connection &c = *d->conn;
    d->source = jetSql;
    d->st = c.prepare(c.translated(jetSql));
    // The check runs on the translated statement, so an insert, update or delete is refused here
    // rather than on the first next.
    if (!sqlite3_stmt_readonly(d->st.get()))
        throw Error(errInvalidArgument, QStringLiteral("Only a select query can be read row by row."));
    const int ncols = sqlite3_column_count(d->st.get());
    d->types.resize(ncols);
    for (int i = 0; i < ncols; ++i) {
        d->names << QString::fromUtf8(sqlite3_column_name(d->st.get(), i));
        const char *decl = sqlite3_column_decltype(d->st.get(), i);
        // Expressions such as count(*) have no declared type and are read as text.
        d->types[i] = decl ? dataTypeOf(QString::fromUtf8(decl)) : dbText;
    }
}

RowReader::~RowReader() = default;

QStringList RowReader::columnNames() const
{
    return d->names;
}

int RowReader::columnIndex(const QString &name) const
{
    for (int i = 0; i < d->names.size(); ++i)
        if (d->names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    throw itemNotFound(name);
}

void RowReader::Data::restart()
{
    sqlite3_reset(st.get());
    onRow = false;
}

void RowReader::run(const QVariantList &params)
{
    d->restart();
    d->conn->bind(d->st.get(), params, {});
}

void RowReader::run(const QVariantMap &params)
{
    d->restart();
    d->conn->bind(d->st.get(), {}, params);
}

bool RowReader::next()
{
    const int rc = sqlite3_step(d->st.get());
    d->onRow = rc == SQLITE_ROW;
    if (d->onRow)
        return true;
    // Done or failed: the statement lets go of the database either way.
    sqlite3_reset(d->st.get());
    // The error names the caller's Jet SQL rather than the translated text.
    if (rc != SQLITE_DONE)
        d->conn->fail(rc, d->source);
    return false;
}

QVariant RowReader::value(int column) const
{
    if (!d->onRow)
        throw noCurrentRecord();
    // d->types holds one entry per column, so this bounds check covers every index value could
    // read.
    if (column < 0 || column >= d->types.size())
        throw itemNotFound(QString::number(column));
    return columnValue(d->st.get(), column, d->types[column]);
}

} // namespace tvl::jet
