/*
 * Implements Jet-style recordsets over SQLite. openRecordset turns a table, view, stored query or
 * Jet SQL text into one statement and reads its rows into a RecordsetData, which the Recordset and
 * its Field objects share. It also decides whether changes go to a table, found by rowid, or to a
 * view, found by its key columns. A cursor moves over the cached rows and skips deleted ones. Edit
 * or AddNew opens a change, Field setters collect values and chunks, and Update writes them inside
 * a WriteScope and reads the row back. A table opened by bare name is read only when first needed.
 */
#include "platform/jet/Recordset.h"

#include "platform/jet/Connection.h"
#include "platform/jet/JetFunctions.h"
#include "platform/jet/JetSql.h"
#include "platform/jet/TableDef.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <sqlite3.h>

#include <optional>

namespace tvl::jet {

namespace {
// The rowid is injected as result column 0 under this alias, which puts every user column one
// index further on.
const char *kRowIdAlias = "tvl_rowid__";
}

// One result column. Type and size come from the declared type; originTable and originColumn come
// from SQLite's column metadata.
struct Column {
    QString name;
    int type = dbText;
    int size = 0;
    QString originTable;
    QString originColumn; // column to write when the row is changed; empty: not updatable
};

// One cached result row, with values indexed like RecordsetData::columns.
struct Row {
    QVector<QVariant> values;
    QVector<qint64> lazyBlob; // size of a long binary value not read yet, else -1
    qint64 rowid = 0;
    // Deleted rows stay in the vector, so the indices that serve as bookmarks keep pointing at the
    // same rows; moves skip them.
    bool deleted = false;
};

// State shared by a Recordset and every Field taken from it, so a Field sees its recordset's
// cursor and open edit.
struct RecordsetData {
    std::shared_ptr<Connection> conn;
    QVector<Column> columns;
    QHash<QString, int> byName; // lower-case names, also "table.column"
    QVector<Row> rows;
    // Index of the current row in rows. It can sit at -1 (before the first row) or at rows.size()
    // (after the last).
    int pos = 0;
    int live = 0; // rows not deleted

    // Where changes go.
    enum class Target { None, Table, View } target = Target::None;
    QString targetName;
    // The key columns of a view target, used to find its row again when updating, deleting and
    // rereading. An empty list leaves the view read-only.
    QStringList viewKeys;
    QString rereadSql; // one row by rowid (table) or by key values (view)
    // True when the statement carries the injected rowid as column 0.
    bool hasRowId = false;

    enum class Mode { None, Edit, Add } mode = Mode::None;
    // Values set through Field::setValue, by column index, for Update to write.
    QMap<int, QVariant> pending;
    // Pieces from AppendChunk, by column. Each setter removes the column from the other map, so a
    // column is never in both pending and chunks.
    QMap<int, QList<QByteArray>> chunks;
    // Index of the row Update last wrote; -1 until then.
    int lastModified = -1;

    // A table opened by name is read on first use: code that opens a table
    // only to add rows never reads the rows already there.
    bool loaded = true;
    QString sql; // what load() runs
    // Rows written by AddNew before load(). They are merged in after the read, unless the read
    // already returned them.
    QVector<Row> addedBeforeLoad;
    // The rowid of the latest such row. LastModified turns it into an index once the rows are
    // loaded; -1 when none is waiting.
    qint64 lastAddedRowid = -1;
    void load();

    // Loads the rows first if needed. Throws when the cursor is before the first row, after the
    // last row, or on a deleted row.
    Row &current()
    {
        load();
        if (pos < 0 || pos >= rows.size())
            throw noCurrentRecord();
        if (rows[pos].deleted)
            throw Error(errRecordDeleted, QStringLiteral("Record is deleted."));
        return rows[pos];
    }
    void readRow(sqlite3_stmt *st, Row &row);
    void checkEditing(int col) const;
};

namespace {

// Turns a name into a double-quoted SQLite identifier. A bracketed name is unwrapped first, a name
// already in double quotes is returned as it is, and embedded quotes are doubled: [Order Lines]
// gives "Order Lines", and a"b gives "a""b".
QString quoteName(const QString &n)
{
    QString s = n;
    if (s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']')))
        s = s.mid(1, s.size() - 2);
    else if (s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        return s;
    s.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Strips one pair of brackets or double quotes; doubled quotes inside stay as they are.
QString unquote(const QString &n)
{
    if (n.size() >= 2 && ((n.startsWith(QLatin1Char('[')) && n.endsWith(QLatin1Char(']'))) ||
                          (n.startsWith(QLatin1Char('"')) && n.endsWith(QLatin1Char('"')))))
        return n.mid(1, n.size() - 2);
    return n;
}

// A statement over one source whose rows can be changed through the
// recordset: SELECT list FROM source [alias] [WHERE ...] [ORDER BY ...].
struct SingleSource {
    bool ok = false;
    QString selectList, source, alias, rest;
};

// The alias group refuses keywords, so "FROM t WHERE ..." is not read as the alias WHERE. A join
// or a comma list of sources does not fit the pattern at all. The result is marked ok only when
// the select list has no aggregate, DISTINCT or subselect, and the tail has no GROUP BY, UNION or
// HAVING.
SingleSource parseSingleSource(const QString &sql)
{
    static const QRegularExpression re(
        QStringLiteral(
            "^\\s*select\\s+(.*?)\\s+from\\s+(\"[^\"]+\"|\\[[^\\]]+\\]|[A-Za-z_]\\w*)"
            "(?:\\s+(?:as\\s+)?(?!(?:where|order|limit|group|inner|left|right|join|union|cross|natural)\\b)"
            "(\"[^\"]+\"|\\[[^\\]]+\\]|[A-Za-z_]\\w*))?"
            "((?:\\s+(?:where|order|limit)\\b.*)?)\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression notPlain(
        QStringLiteral(
            "\\b(group\\s+by|union|distinct|count|sum|min|max|avg|first|last)\\b|\\(\\s*select\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression groupOrUnion(QStringLiteral("\\b(group\\s+by|union|having)\\b"),
                                                 QRegularExpression::CaseInsensitiveOption);
    SingleSource s;
    const auto m = re.match(sql);
    if (!m.hasMatch())
        return s;
    s.selectList = m.captured(1);
    s.source = m.captured(2);
    s.alias = m.captured(3);
    s.rest = m.captured(4);
    if (notPlain.match(s.selectList).hasMatch() || groupOrUnion.match(s.rest).hasMatch())
        return s;
    s.ok = true;
    return s;
}

} // namespace

// Fills row from the current step of st, reading the injected rowid first when there is one.
void RecordsetData::readRow(sqlite3_stmt *st, Row &row)
{
    const int offset = hasRowId ? 1 : 0;
    row.values.resize(columns.size());
    row.lazyBlob.fill(-1, columns.size());
    if (hasRowId)
        row.rowid = sqlite3_column_int64(st, 0);
    for (int i = 0; i < columns.size(); ++i) {
        const int c = i + offset;
        // Only BLOBs of writable columns in a result that carries the rowid are deferred, because
        // readBlob later opens them by table, origin column and rowid. Other BLOBs are read at
        // once.
        if (hasRowId && sqlite3_column_type(st, c) == SQLITE_BLOB && !columns[i].originColumn.isEmpty()) {
            // Long binary values are read piecewise when asked for.
            row.lazyBlob[i] = sqlite3_column_bytes(st, c);
            // Value, IsNull, FieldSize and GetChunk check lazyBlob before they look at this empty
            // array.
            row.values[i] = QVariant(QByteArray());
            continue;
        }
        row.values[i] = columnValue(st, c, columns[i].type);
    }
}

// The precondition of every Field setter: an Edit or AddNew must be open, and the column must map
// to a writable origin column.
void RecordsetData::checkEditing(int col) const
{
    if (mode == Mode::None)
        throw Error(errUpdateWithoutEdit, QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
    if (columns[col].originColumn.isEmpty())
        throw Error(3164, QStringLiteral("Field cannot be updated. (%1)").arg(columns[col].name));
}

Recordset openRecordset(const std::shared_ptr<Connection> &conn, const QString &source,
                        const QVariantList &positional, const QVariantMap &named)
{
    Connection &c = *conn;
    auto d = std::make_shared<RecordsetData>();
    d->conn = conn;

    QString native;
    QString viewName;
    // A bare name is looked up as a table, a view or a stored query. Tables and views are read
    // with SELECT *; a stored query's SQL is translated.
    if (isBareName(source)) {
        const QString name = source.trimmed();
        const QString kind = c.objectKind(name);
        if (kind == QLatin1String("table")) {
            native = QStringLiteral("SELECT * FROM ") + quoteName(name);
        } else if (kind == QLatin1String("view")) {
            native = QStringLiteral("SELECT * FROM ") + quoteName(name);
        } else if (kind == QLatin1String("query")) {
            native = c.translated(c.querySql(name));
        } else {
            throw Error(
                errInputTableNotFound,
                QStringLiteral("The database engine cannot find the input table or query '%1'.").arg(name));
        }
    } else {
        native = c.translated(source);
    }

    // Decide where changes of the rows go.
    const SingleSource ss = parseSingleSource(native);
    QString sql = native;
    // Only a single-source statement can be written back; any other stays read-only, with target
    // None.
    if (ss.ok) {
        const QString srcName = unquote(ss.source);
        const QString kind = c.objectKind(srcName);
        const QString qualifier = ss.alias.isEmpty() ? quoteName(srcName) : ss.alias;
        if (kind == QLatin1String("table")) {
            // The source's rowid is put in front, qualified by the alias when there is one: SELECT
            // a FROM t x WHERE ... becomes SELECT x._rowid_ AS tvl_rowid__, a FROM t x WHERE ....
            const QString injected = qualifier + QStringLiteral("._rowid_ AS ") + QLatin1String(kRowIdAlias) +
                                     QStringLiteral(", ") + ss.selectList;
            const QString candidate =
                QStringLiteral("SELECT ") + injected + QStringLiteral(" FROM ") + ss.source +
                (ss.alias.isEmpty() ? QString() : QStringLiteral(" ") + ss.alias) + ss.rest;
            d->target = RecordsetData::Target::Table;
            d->targetName = srcName;
            d->hasRowId = true;
            // rereadSql fetches one row with the same select list but without the statement's
            // WHERE and ORDER BY, so a row Update has written is read back even when it no longer
            // meets the filter.
            d->rereadSql = QStringLiteral("SELECT ") + injected + QStringLiteral(" FROM ") + ss.source +
                           (ss.alias.isEmpty() ? QString() : QStringLiteral(" ") + ss.alias) +
                           QStringLiteral(" WHERE ") + qualifier + QStringLiteral("._rowid_ = ?");
            sql = candidate;
        } else if (kind == QLatin1String("view")) {
            viewName = srcName;
            // A view is writable only when the connection reports key columns for it. Its rows are
            // then found again with IS, so NULL keys match too.
            d->viewKeys = c.viewKeys(srcName);
            if (!d->viewKeys.isEmpty()) {
                d->target = RecordsetData::Target::View;
                d->targetName = srcName;
                QStringList conds;
                for (const QString &k : d->viewKeys)
                    conds << quoteName(k) + QStringLiteral(" IS ?");
                // No rowid is injected for a view, so the statement itself stays unchanged.
                d->rereadSql = QStringLiteral("SELECT ") + ss.selectList + QStringLiteral(" FROM ") +
                               ss.source + (ss.alias.isEmpty() ? QString() : QStringLiteral(" ") + ss.alias) +
                               QStringLiteral(" WHERE ") + conds.join(QStringLiteral(" AND "));
            }
        }
    }

    Statement st;
    // When the rewritten form cannot be prepared, the recordset falls back to the original
    // statement. An error in the original text itself is rethrown.
    try {
        st = c.prepare(sql);
    } catch (const Error &) {
        if (sql == native)
            throw;
        // The rewritten form is refused: open the rows read-only.
        d->target = RecordsetData::Target::None;
        d->hasRowId = false;
        sql = native;
        st = c.prepare(native);
    }
    // Values are bound once, here. load() prepares the SQL again without binding, which is why a
    // deferred read is chosen only when there are no values.
    c.bind(st.get(), positional, named);
    d->sql = sql;

    const int offset = d->hasRowId ? 1 : 0;
    // Column metadata is read from the prepared statement before any step, leaving out the rowid
    // column.
    const int ncols = sqlite3_column_count(st.get()) - offset;
    d->columns.resize(ncols);
    for (int i = 0; i < ncols; ++i) {
        Column &col = d->columns[i];
        const int sc = i + offset;
        col.name = QString::fromUtf8(sqlite3_column_name(st.get(), sc));
        const char *decl = sqlite3_column_decltype(st.get(), sc);
        // A column without a declared type, such as an expression, is treated as text of size 0.
        col.type = decl ? dataTypeOf(QString::fromUtf8(decl), &col.size) : dbText;
        if (!decl)
            col.size = 0;
        const char *tbl = sqlite3_column_table_name(st.get(), sc);
        const char *org = sqlite3_column_origin_name(st.get(), sc);
        col.originTable = tbl ? QString::fromUtf8(tbl) : QString();
        // For a table target, a column is writable only when it comes straight from that table;
        // expressions have no origin and stay read-only.
        if (d->target == RecordsetData::Target::Table && tbl && org &&
            col.originTable.compare(d->targetName, Qt::CaseInsensitive) == 0)
            col.originColumn = QString::fromUtf8(org);
        else if (d->target == RecordsetData::Target::View && tbl)
            col.originColumn = col.name; // written through the view's own triggers
        const QString lower = col.name.toLower();
        // On duplicate names the first column wins; the table.column key lets callers reach a
        // later duplicate.
        if (!d->byName.contains(lower))
            d->byName.insert(lower, i);
        if (!col.originTable.isEmpty() && org) {
            const QString q = col.originTable.toLower() + QLatin1Char('.') + QString::fromUtf8(org).toLower();
            if (!d->byName.contains(q))
                d->byName.insert(q, i);
        }
    }
    // A table opened by bare name with no bound values leaves its read to load().
    if (isBareName(source) && d->target == RecordsetData::Target::Table && positional.isEmpty() &&
        named.isEmpty()) {
        d->loaded = false;
    } else {
        int rc;
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
            Row row;
            d->readRow(st.get(), row);
            d->rows.append(std::move(row));
        }
        if (rc != SQLITE_DONE)
            c.fail(rc, source);
        d->live = int(d->rows.size());
    }
    Recordset rs;
    rs.m_d = d;
    return rs;
}

// The first time rows are needed, reads a table whose read was deferred, then appends the rows
// added before that read which the query did not return. The cursor goes to the first row.
void RecordsetData::load()
{
    if (loaded)
        return;
    Connection &c = *conn;
    Statement st = c.prepare(sql);
    int rc;
    QSet<qint64> seen;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        Row row;
        readRow(st.get(), row);
        // seen collects rowids, so a row added earlier that the read already returned is not
        // listed twice.
        seen.insert(row.rowid);
        rows.append(std::move(row));
    }
    if (rc != SQLITE_DONE)
        c.fail(rc, sql);
    // Rows added before reading stay in the set, as in a dynaset.
    for (Row &r : addedBeforeLoad)
        if (!seen.contains(r.rowid))
            rows.append(std::move(r));
    addedBeforeLoad.clear();
    live = int(rows.size());
    pos = 0;
    loaded = true;
}

// ---- Recordset ----------------------------------------------------------------

static RecordsetData &need(const std::shared_ptr<RecordsetData> &d)
{
    if (!d)
        throw Error(3420, QStringLiteral("Object invalid or no longer set."));
    // Every call that looks at rows or the cursor goes through here, so the deferred read happens
    // on the first such call.
    d->load();
    return *d;
}

// For what needs no rows: field names, AddNew.
static RecordsetData &needUnloaded(const std::shared_ptr<RecordsetData> &d)
{
    if (!d)
        throw Error(3420, QStringLiteral("Object invalid or no longer set."));
    return *d;
}

bool Recordset::Eof() const
{
    const auto &d = need(m_d);
    // EOF also holds when every row is deleted, even while pos is still inside the vector.
    return d.live == 0 || d.pos >= d.rows.size();
}

bool Recordset::Bof() const
{
    const auto &d = need(m_d);
    return d.live == 0 || d.pos < 0;
}

void Recordset::MoveNext()
{
    auto &d = need(m_d);
    if (Eof())
        throw noCurrentRecord();
    // Moving abandons an open Edit or AddNew without writing it.
    d.mode = RecordsetData::Mode::None;
    // Steps over deleted rows and may stop at rows.size(), which reads as EOF.
    do
        ++d.pos;
    while (d.pos < d.rows.size() && d.rows[d.pos].deleted);
}

void Recordset::MovePrevious()
{
    auto &d = need(m_d);
    if (Bof())
        throw noCurrentRecord();
    d.mode = RecordsetData::Mode::None;
    // Steps over deleted rows and may stop at -1, which reads as BOF.
    do
        --d.pos;
    while (d.pos >= 0 && d.rows[d.pos].deleted);
}

void Recordset::MoveFirst()
{
    auto &d = need(m_d);
    if (d.live == 0)
        throw noCurrentRecord();
    d.mode = RecordsetData::Mode::None;
    d.pos = 0;
    // live > 0 guarantees a row that is not deleted, so this loop stays in range.
    while (d.rows[d.pos].deleted)
        ++d.pos;
}

void Recordset::MoveLast()
{
    auto &d = need(m_d);
    if (d.live == 0)
        throw noCurrentRecord();
    d.mode = RecordsetData::Mode::None;
    d.pos = int(d.rows.size()) - 1;
    // live > 0 guarantees a row that is not deleted, so this loop stays in range.
    while (d.rows[d.pos].deleted)
        --d.pos;
}

int Recordset::RecordCount() const
{
    return need(m_d).live;
}

Field Recordset::Fields(const QString &name) const
{
    auto &d = needUnloaded(m_d);
    // Names match in lower case, either as the result name or as table.column.
    const auto it = d.byName.constFind(name.toLower());
    if (it == d.byName.constEnd())
        throw itemNotFound(name);
    return Field(m_d, it.value());
}

Field Recordset::Fields(int index) const
{
    auto &d = needUnloaded(m_d);
    if (index < 0 || index >= d.columns.size())
        throw itemNotFound(QString::number(index));
    return Field(m_d, index);
}

int Recordset::FieldCount() const
{
    return int(needUnloaded(m_d).columns.size());
}

QStringList Recordset::FieldNames() const
{
    QStringList names;
    for (const Column &c : needUnloaded(m_d).columns)
        names << c.name;
    return names;
}

bool Recordset::Updatable() const
{
    // AddNew also needs a table target; a view target passes this check but takes only edits and
    // deletes.
    return needUnloaded(m_d).target != RecordsetData::Target::None;
}

void Recordset::Edit()
{
    auto &d = need(m_d);
    if (d.target == RecordsetData::Target::None)
        throw Error(errReadOnly, QStringLiteral("Cannot update. Database or object is read-only."));
    // Called for its check alone: it throws when there is no current row.
    d.current();
    d.mode = RecordsetData::Mode::Edit;
    d.pending.clear();
    d.chunks.clear();
}

void Recordset::AddNew()
{
    // Needs no rows, so AddNew on a table whose read is deferred leaves it unread.
    auto &d = needUnloaded(m_d);
    if (d.target != RecordsetData::Target::Table)
        throw Error(errReadOnly, QStringLiteral("Cannot update. Database or object is read-only."));
    d.mode = RecordsetData::Mode::Add;
    d.pending.clear();
    d.chunks.clear();
}

void Recordset::CancelUpdate()
{
    auto &d = needUnloaded(m_d);
    if (d.mode == RecordsetData::Mode::None)
        throw Error(errUpdateWithoutEdit, QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
    d.mode = RecordsetData::Mode::None;
    d.pending.clear();
    d.chunks.clear();
}

namespace {

// Writes long binary values piece by piece into space reserved by zeroblob().
void writeChunks(Connection &c, const QString &table, const QString &column, qint64 rowid,
                 const QList<QByteArray> &pieces)
{
    // Opens the blob for writing and copies each piece at the running offset. The space must
    // already hold the total size, which insertRow or updateRow reserve with zeroblob.
    sqlite3_blob *blob = nullptr;
    int rc = sqlite3_blob_open(c.db, "main", table.toUtf8().constData(), column.toUtf8().constData(), rowid,
                               1, &blob);
    if (rc != SQLITE_OK)
        c.fail(rc, table + QLatin1Char('.') + column);
    int offset = 0;
    for (const QByteArray &p : pieces) {
        rc = sqlite3_blob_write(blob, p.constData(), int(p.size()), offset);
        if (rc != SQLITE_OK) {
            sqlite3_blob_close(blob);
            c.fail(rc, table + QLatin1Char('.') + column);
        }
        // Pieces of 3 and 5 bytes are written at offsets 0 and 3.
        offset += int(p.size());
    }
    rc = sqlite3_blob_close(blob);
    if (rc != SQLITE_OK)
        c.fail(rc);
}

qint64 totalSize(const QList<QByteArray> &pieces)
{
    qint64 n = 0;
    for (const QByteArray &p : pieces)
        n += p.size();
    return n;
}

// The values an update writes, as they are bound: plain values, or the
// reserved size of a chunked value (a view takes the whole value: it has
// no row to write pieces into).
class PendingValues {
public:
    // Columns from pending and chunks are merged and sorted. Because the setters keep the two maps
    // apart, no column appears twice.
    explicit PendingValues(const RecordsetData &d) : m_d(d), m_table(d.target == RecordsetData::Target::Table)
    {
        m_columns = d.pending.keys();
        for (int k : d.chunks.keys())
            m_columns << k;
        std::sort(m_columns.begin(), m_columns.end());
    }
    // The columns written, in order.
    const QList<int> &columns() const { return m_columns; }
    void bind(Connection &c, sqlite3_stmt *st, int idx, int col) const
    {
        // In a table, a chunked column gets zeroblob space of the summed size, which writeChunks
        // fills once the statement has run.
        if (m_table && m_d.chunks.contains(col)) {
            const int rc = sqlite3_bind_zeroblob64(st, idx, sqlite3_uint64(totalSize(m_d.chunks.value(col))));
            if (rc != SQLITE_OK)
                c.fail(rc);
        } else {
            bindValue(c, st, idx, valueOf(col));
        }
    }

private:
    QVariant valueOf(int col) const
    {
        if (m_d.pending.contains(col))
            return m_d.pending.value(col);
        if (m_table)
            return {};
        // A view has no blob handle, so its pieces are joined and bound as one value.
        QByteArray whole;
        for (const QByteArray &p : m_d.chunks.value(col))
            whole += p;
        return whole;
    }

    const RecordsetData &m_d;
    const bool m_table;
    QList<int> m_columns;
};

// The new row of AddNew; its rowid.
qint64 insertRow(RecordsetData &d, const PendingValues &values)
{
    Connection &c = *d.conn;
    QStringList names, marks;
    for (int col : values.columns()) {
        names << quoteName(d.columns[col].originColumn);
        marks << QStringLiteral("?");
    }
    // With no field set, the row is inserted with DEFAULT VALUES, so AddNew followed by Update
    // still adds a row of defaults.
    const QString sql = names.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteName(d.targetName))
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(quoteName(d.targetName), names.join(QStringLiteral(", ")),
                                       marks.join(QStringLiteral(", ")));
    Statement st = c.prepare(sql);
    for (int i = 0; i < values.columns().size(); ++i)
        values.bind(c, st.get(), i + 1, values.columns()[i]);
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE)
        c.fail(rc, sql);
    // The rowid of this insert, used for the chunk writes and for the read-back.
    return sqlite3_last_insert_rowid(c.db);
}

// The key values of a view's row, as they are once the update is written.
QVariantList viewKeyValues(const RecordsetData &d, const Row &row)
{
    QVariantList keyValues;
    for (const QString &k : d.viewKeys) {
        const int kc = d.byName.value(k.toLower(), -1);
        // A key changed in this Edit is taken from pending, so readBack finds the row under its
        // new key.
        keyValues << (d.pending.contains(kc) ? d.pending.value(kc) : row.values[kc]);
    }
    return keyValues;
}

// The current row of Edit, changed in the table (by its rowid) or the view
// (by its key values, as it was read).
void updateRow(RecordsetData &d, const Row &row, const PendingValues &values)
{
    Connection &c = *d.conn;
    const bool table = d.target == RecordsetData::Target::Table;
    QStringList sets;
    for (int col : values.columns())
        sets << quoteName(d.columns[col].originColumn) + QStringLiteral(" = ?");
    QString where;
    if (table) {
        where = QStringLiteral("_rowid_ = ?");
    } else {
        // A view row is located by its key values as they were read, before the change.
        QStringList conds;
        for (const QString &k : d.viewKeys)
            conds << quoteName(k) + QStringLiteral(" IS ?");
        where = conds.join(QStringLiteral(" AND "));
    }
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                            .arg(quoteName(d.targetName), sets.join(QStringLiteral(", ")), where);
    Statement st = c.prepare(sql);
    int idx = 1;
    for (int col : values.columns())
        values.bind(c, st.get(), idx++, col);
    if (table) {
        sqlite3_bind_int64(st.get(), idx, row.rowid);
    } else {
        for (const QString &k : d.viewKeys) {
            const int kc = d.byName.value(k.toLower(), -1);
            // A key column missing from the select list cannot locate the row.
            if (kc < 0)
                throw Error(errReadOnly,
                            QStringLiteral("Cannot update: key column %1 is not selected.").arg(k));
            bindValue(c, st.get(), idx++, row.values[kc]);
        }
    }
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE)
        c.fail(rc, sql);
    // Another writer removed the row since it was read.
    if (table && sqlite3_changes(c.db) == 0)
        throw Error(errRecordDeleted, QStringLiteral("Record is deleted."));
}

// The row as it is stored now (counters, defaults and triggers show), by
// its rowid or, in a view, its key values; none where it cannot be read.
std::optional<Row> readBack(RecordsetData &d, qint64 rowid, const QVariantList &keyValues)
{
    // Without reread SQL nothing is read back, and the caller keeps its own values.
    if (d.rereadSql.isEmpty())
        return std::nullopt;
    Connection &c = *d.conn;
    Statement st = c.prepare(d.rereadSql);
    if (d.target == RecordsetData::Target::Table)
        sqlite3_bind_int64(st.get(), 1, rowid);
    else
        for (int i = 0; i < keyValues.size(); ++i)
            bindValue(c, st.get(), i + 1, keyValues[i]);
    // When no row is found, keepWritten falls back to the pending values.
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        return std::nullopt;
    Row fresh;
    d.readRow(st.get(), fresh);
    return fresh;
}

// The row written, among the recordset's rows: added (or kept for when
// the rows are read), or in the place of the row edited.
void keepWritten(RecordsetData &d, std::optional<Row> fresh)
{
    if (d.mode == RecordsetData::Mode::Add) {
        // Before load() the row waits in addedBeforeLoad, and lastAddedRowid lets LastModified
        // find it after the read.
        if (fresh && !d.loaded) {
            d.lastAddedRowid = fresh->rowid;
            d.addedBeforeLoad.append(std::move(*fresh));
        } else if (fresh) {
            // After load() the row is appended at the end, whatever the statement's ORDER BY, and
            // becomes LastModified.
            d.rows.append(std::move(*fresh));
            ++d.live;
            d.lastModified = int(d.rows.size()) - 1;
            // Clears any lookup still waiting, so LastModified uses this index.
            d.lastAddedRowid = -1;
        }
        return;
    }
    // An edited row is replaced in place, so its index and any bookmark stay valid. When it cannot
    // be reread, the pending values are copied into it instead.
    if (fresh)
        d.rows[d.pos] = std::move(*fresh);
    else
        for (int col : d.pending.keys())
            d.rows[d.pos].values[col] = d.pending.value(col);
    d.lastModified = d.pos;
}

} // namespace

// Writes the open Edit or AddNew in one write scope: the insert or update first, then the chunk
// writes. Only after the commit is the row read back and the edit state cleared, so a thrown error
// leaves mode, pending values and chunks as they were.
void Recordset::Update()
{
    auto &d = needUnloaded(m_d);
    if (d.mode == RecordsetData::Mode::None)
        throw Error(errUpdateWithoutEdit, QStringLiteral("Update or CancelUpdate without AddNew or Edit."));
    const bool table = d.target == RecordsetData::Target::Table;
    const PendingValues values(d);
    faultPoint("write");
    WriteScope scope(*d.conn);
    qint64 rowid = 0;
    QVariantList keyValues;
    if (d.mode == RecordsetData::Mode::Add) {
        rowid = insertRow(d, values);
    } else {
        // Edit needs a current row. An Edit with nothing set writes nothing but still rereads the
        // row.
        const Row &row = d.current();
        if (!values.columns().isEmpty())
            updateRow(d, row, values);
        // For a view, hasRowId is false and rowid stays 0; keyValues locate the row instead.
        rowid = row.rowid;
        if (!table)
            keyValues = viewKeyValues(d, row);
    }
    // Chunks go through blob handles only for tables; a view has had its pieces bound whole.
    if (table) {
        for (auto it = d.chunks.constBegin(); it != d.chunks.constEnd(); ++it)
            writeChunks(*d.conn, d.targetName, d.columns[it.key()].originColumn, rowid, it.value());
    }
    scope.commit();
    keepWritten(d, readBack(d, rowid, keyValues));
    d.mode = RecordsetData::Mode::None;
    d.pending.clear();
    d.chunks.clear();
}

void Recordset::Delete()
{
    auto &d = need(m_d);
    if (d.target == RecordsetData::Target::None)
        throw Error(errReadOnly, QStringLiteral("Cannot update. Database or object is read-only."));
    // A reference into rows, marked deleted only after the commit.
    Row &row = d.current();
    Connection &c = *d.conn;
    faultPoint("write");
    WriteScope scope(c);
    if (d.target == RecordsetData::Target::Table) {
        Statement st =
            c.prepare(QStringLiteral("DELETE FROM %1 WHERE _rowid_ = ?").arg(quoteName(d.targetName)));
        sqlite3_bind_int64(st.get(), 1, row.rowid);
        const int rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE)
            c.fail(rc);
        // Zero changes means the row was already gone.
        if (sqlite3_changes(c.db) == 0)
            throw Error(errRecordDeleted, QStringLiteral("Record is deleted."));
    } else {
        QStringList conds;
        for (const QString &k : d.viewKeys)
            conds << quoteName(k) + QStringLiteral(" IS ?");
        Statement st = c.prepare(QStringLiteral("DELETE FROM %1 WHERE %2")
                                     .arg(quoteName(d.targetName), conds.join(QStringLiteral(" AND "))));
        int idx = 1;
        for (const QString &k : d.viewKeys)
            bindValue(c, st.get(), idx++, row.values[d.byName.value(k.toLower())]);
        const int rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE)
            c.fail(rc);
    }
    scope.commit();
    // The row stays in rows, so other rows' positions and bookmarks keep their meaning; the cursor
    // stays on it until moved.
    row.deleted = true;
    --d.live;
    d.mode = RecordsetData::Mode::None;
}

// A bookmark is the row's index in rows. Rows are only ever appended or replaced in place, so the
// index stays valid.
int Recordset::Bookmark() const
{
    auto &d = need(m_d);
    d.current();
    return d.pos;
}

void Recordset::setBookmark(int bookmark)
{
    auto &d = need(m_d);
    // Indices outside rows and deleted rows are rejected.
    if (bookmark < 0 || bookmark >= d.rows.size() || d.rows[bookmark].deleted)
        throw Error(3159, QStringLiteral("Not a valid bookmark."));
    d.mode = RecordsetData::Mode::None;
    d.pos = bookmark;
}

int Recordset::LastModified() const
{
    auto &d = need(m_d);
    if (d.lastAddedRowid >= 0) { // added before the rows were read
        // Resolved here because the index exists only after load().
        for (int i = int(d.rows.size()) - 1; i >= 0; --i)
            if (d.rows[i].rowid == d.lastAddedRowid)
                d.lastModified = i;
        d.lastAddedRowid = -1;
    }
    if (d.lastModified < 0)
        throw noCurrentRecord();
    return d.lastModified;
}

void Recordset::Close()
{
    // Later calls through this Recordset throw the invalid-object error from need and
    // needUnloaded.
    m_d.reset();
}

// ---- Field --------------------------------------------------------------------

QString Field::Name() const
{
    return m_d->columns[m_col].name;
}

int Field::Type() const
{
    return m_d->columns[m_col].type;
}

int Field::Size() const
{
    return m_d->columns[m_col].size;
}

namespace {

// Reads up to bytes from offset of a stored blob, opened read-only. An offset at or past the end
// gives an empty array; a 10-byte blob read at offset 8 for 5 bytes returns 2 bytes.
QByteArray readBlob(Connection &c, const QString &table, const QString &column, qint64 rowid, qint64 offset,
                    int bytes)
{
    sqlite3_blob *blob = nullptr;
    int rc = sqlite3_blob_open(c.db, "main", table.toUtf8().constData(), column.toUtf8().constData(), rowid,
                               0, &blob);
    if (rc != SQLITE_OK)
        c.fail(rc, table + QLatin1Char('.') + column);
    const qint64 size = sqlite3_blob_bytes(blob);
    QByteArray out;
    if (offset < size) {
        const int n = int(std::min<qint64>(bytes, size - offset));
        out.resize(n);
        rc = sqlite3_blob_read(blob, out.data(), n, int(offset));
        if (rc != SQLITE_OK) {
            sqlite3_blob_close(blob);
            c.fail(rc);
        }
    }
    sqlite3_blob_close(blob);
    return out;
}

} // namespace

QVariant Field::Value() const
{
    RecordsetData &d = *m_d;
    // During Edit or AddNew a field shows what has been set: the pending value, or the joined
    // pieces. A field not yet set reads as null under AddNew and as its stored value under Edit.
    if (d.mode != RecordsetData::Mode::None) {
        if (d.pending.contains(m_col))
            return d.pending.value(m_col);
        if (d.chunks.contains(m_col)) {
            QByteArray whole;
            for (const QByteArray &p : d.chunks.value(m_col))
                whole += p;
            return whole;
        }
        if (d.mode == RecordsetData::Mode::Add)
            return {};
    }
    Row &row = d.current();
    // A deferred blob is read in full from the table at this point, and again on each call.
    if (row.lazyBlob[m_col] >= 0)
        return readBlob(*d.conn, d.targetName, d.columns[m_col].originColumn, row.rowid, 0,
                        int(row.lazyBlob[m_col]));
    return row.values[m_col];
}

bool Field::IsNull() const
{
    RecordsetData &d = *m_d;
    if (d.mode == RecordsetData::Mode::None) {
        Row &row = d.current();
        // A deferred blob never reports null, and this check does not read it.
        return row.lazyBlob[m_col] < 0 && row.values[m_col].isNull();
    }
    return Value().isNull();
}

QString Field::AsText() const
{
    const QVariant v = Value();
    if (v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDateTime)
        return dateTimeToText(v.toDateTime());
    return v.toString();
}

qint64 Field::AsLong() const
{
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    // Doubles are rounded with nearbyint, in the current rounding mode, which rounds ties to even
    // by default.
    if (v.metaType().id() == QMetaType::Double)
        return qint64(std::nearbyint(v.toDouble()));
    return v.toLongLong();
}

double Field::AsDouble() const
{
    const QVariant v = Value();
    return v.isNull() ? 0.0 : v.toDouble();
}

bool Field::AsBool() const
{
    const QVariant v = Value();
    // Null is false, and so is any value that toLongLong reads as 0.
    return !v.isNull() && v.toLongLong() != 0;
}

QDateTime Field::AsDateTime() const
{
    const QVariant v = Value();
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    // Values that are not dates are parsed from their text form.
    return v.isNull() ? QDateTime() : textToDateTime(v.toString());
}

void Field::setValue(const QVariant &v)
{
    // A set value replaces any pieces appended earlier in this edit.
    m_d->checkEditing(m_col);
    m_d->chunks.remove(m_col);
    m_d->pending.insert(m_col, v);
}

qint64 Field::FieldSize() const
{
    RecordsetData &d = *m_d;
    if (d.mode == RecordsetData::Mode::None) {
        Row &row = d.current();
        // A deferred blob reports its size without being read.
        if (row.lazyBlob[m_col] >= 0)
            return row.lazyBlob[m_col];
    }
    const QVariant v = Value();
    if (v.isNull())
        return 0;
    if (v.metaType().id() == QMetaType::QByteArray)
        return v.toByteArray().size();
    // Text counts the UTF-16 units of the string.
    return v.toString().size();
}

QByteArray Field::GetChunk(qint64 offset, int bytes) const
{
    RecordsetData &d = *m_d;
    if (d.mode == RecordsetData::Mode::None) {
        Row &row = d.current();
        if (row.lazyBlob[m_col] >= 0)
            return readBlob(*d.conn, d.targetName, d.columns[m_col].originColumn, row.rowid, offset, bytes);
    }
    const QVariant v = Value();
    // Otherwise the whole value is built and then cut; text is cut as UTF-8 bytes.
    const QByteArray all =
        v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
    return all.mid(offset, bytes);
}

void Field::AppendChunk(const QByteArray &piece)
{
    m_d->checkEditing(m_col);
    // The first piece after Edit/AddNew replaces the stored value.
    m_d->pending.remove(m_col);
    // Pieces accumulate in order until Update writes them.
    m_d->chunks[m_col].append(piece);
}

} // namespace tvl::jet
