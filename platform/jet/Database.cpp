/*
 * Gives a Jet-style database API on top of SQLite. A Connection opens and tunes one SQLite file
 * and keeps two caches: Jet SQL translated to SQLite SQL, and prepared statements keyed by their
 * SQL text. A Statement lends a cached statement through its busy flag, or owns one that is
 * prepared only once. bindValue and columnValue convert between QVariant values and SQLite
 * storage. Database methods check for an open connection, then run SQL inside a WriteScope or a
 * caller's BeginTrans. Stored queries become SQLite views or rows of tvl_querydefs, and nested
 * transactions become savepoints named tvl_nested_N.
 */
#include "platform/jet/Database.h"

#include "platform/jet/Connection.h"
#include "platform/jet/JetFunctions.h"
#include "platform/jet/JetSql.h"
#include "platform/jet/JetText.h"

#include <QDate>
#include <QFileInfo>
#include <QStringEncoder>
#include <sqlite3.h>

namespace tvl::jet {

// ---- Statement / Connection ------------------------------------------------

Statement &Statement::operator=(Statement &&o) noexcept
{
    // Without this check a self-move would release the statement and then copy back the null
    // pointer, leaving the object empty.
    if (this != &o) {
        // The statement held before goes back to the cache or is finalized before o's is taken, so
        // it is not lost.
        release();
        m_stmt = o.m_stmt;
        m_busy = o.m_busy;
        o.m_stmt = nullptr;
        o.m_busy = nullptr;
    }
    return *this;
}

// Two kinds of ownership: with m_busy set, the cache owns the statement, so it is reset and its
// bindings cleared for the next borrower, and the busy flag is cleared; with no m_busy, this
// object owns the statement and finalizes it.
void Statement::release()
{
    if (!m_stmt)
        return;
    if (m_busy) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        *m_busy = false;
    } else {
        sqlite3_finalize(m_stmt);
    }
    // Nulling makes a second call, such as the destructor after a move-assignment, do nothing.
    m_stmt = nullptr;
}

Statement::~Statement()
{
    release();
}

namespace {

// Process-wide settings, made before SQLite's first use: no memory
// statistics. Nothing here reads them, and keeping them takes a global lock
// on every allocation, about a tenth of the time of copying a large
// database. (Had SQLite been started already, the call fails and changes
// nothing.)
void configureSqlite()
{
    // A function-local static runs sqlite3_config once per process, at the first Connection, and
    // C++ makes that initialisation thread-safe.
    static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)once;
}

} // namespace

// With create the file must be absent, and without it the file must exist; checking first gives
// these two errors their own numbers instead of SQLite's. NOMUTEX means SQLite takes no lock of
// its own on this handle, so one thread at a time may use it.
Connection::Connection(const QString &path_, bool create, bool syncWrites) : path(path_)
{
    configureSqlite();
    const QFileInfo fi(path);
    if (!create && !fi.exists())
        throw Error(errFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
    if (create && fi.exists())
        throw Error(errDatabaseExists, QStringLiteral("Database already exists. (%1)").arg(path));
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    // sqlite3_open_v2 can give back a handle even when it fails, so the message is read from it
    // before it is closed.
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = errorFromSqlite(db, rc, path);
        sqlite3_close_v2(db);
        db = nullptr;
        throw e;
    }
    // Extended codes let errorFromSqlite tell a unique-key or NOT NULL violation from other
    // constraint failures.
    sqlite3_extended_result_codes(db, 1);
    // A lock held by another connection is waited on for up to 30000 ms before SQLITE_BUSY is
    // returned.
    sqlite3_busy_timeout(db, 30000);
    registerJetFunctions(db);
    // A constructor that throws runs no destructor, so the statements that execNative cached, and
    // the handle, are freed here before rethrowing.
    try {
        // Reading the schema tells a database from any other file.
        execNative(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        // With synchronous OFF, SQLite does not wait for writes to reach the disk.
        if (!syncWrites)
            execNative(QStringLiteral("PRAGMA synchronous=OFF"));
        // In WAL mode readers keep reading while one connection writes.
        execNative(QStringLiteral("PRAGMA journal_mode=WAL"));
        // Room for big transactions without spilling, and reads through the
        // memory map instead of copies.
        execNative(QStringLiteral("PRAGMA cache_size=-32768"));
        // 268435456 bytes is a 256 MiB memory map.
        execNative(QStringLiteral("PRAGMA mmap_size=268435456"));
    } catch (...) {
        for (auto &e : m_cache)
            sqlite3_finalize(e.second.stmt);
        m_cache.clear();
        sqlite3_close_v2(db);
        db = nullptr;
        throw;
    }
}

// Cached statements are finalized before the handle is closed. An explicit transaction still open
// is rolled back, so unfinished BeginTrans work is discarded.
Connection::~Connection()
{
    for (auto &e : m_cache)
        sqlite3_finalize(e.second.stmt);
    if (db) {
        if (inExplicitTransaction)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
}

// Only idle entries are removed: a busy entry's flag is pointed to by a live Statement, and that
// Statement clears it on release.
void Connection::dropIdleStatements()
{
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->second.busy) {
            ++it;
        } else {
            sqlite3_finalize(it->second.stmt);
            it = m_cache.erase(it);
        }
    }
}

void Connection::beginWrite()
{
    // IMMEDIATE takes the write lock at the start, so the busy wait happens here and not at some
    // later write inside the transaction.
    execNative(QStringLiteral("BEGIN IMMEDIATE"));
}

void Connection::setBusyTimeout(int ms)
{
    sqlite3_busy_timeout(db, ms);
}

void Connection::addSetup(const std::function<void(sqlite3 *)> &setup)
{
    // The callback runs once, now, on the open handle; nothing is kept for later.
    setup(db);
}

void Connection::fail(int rc, const QString &context)
{
    // This always throws, and callers count on it never returning.
    throw errorFromSqlite(db, rc, context);
}

// Keeps a memo of Jet text to SQLite text. When it holds more than 256 entries, a miss clears it
// before inserting, so at most 257 are kept: a miss at 257 entries leaves 1.
QString Connection::translated(const QString &jetSql)
{
    const auto it = m_translations.constFind(jetSql);
    if (it != m_translations.constEnd())
        return it.value();
    if (m_translations.size() > 256)
        m_translations.clear();
    const QString native = translateJetSql(jetSql);
    m_translations.insert(jetSql, native);
    return native;
}

// An idle cached statement is marked busy and lent out. If the same text is already in use, for
// example while stepping, a private copy is prepared and finalized on release. A miss is prepared
// and then added to the cache.
Statement Connection::prepare(const QString &sql)
{
    const auto hit = m_cache.find(sql);
    if (hit != m_cache.end() && !hit->second.busy) {
        hit->second.busy = true;
        return Statement(hit->second.stmt, &hit->second.busy);
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    // The byte length is passed so SQLite need not look for the terminator; tail points just past
    // the first statement.
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &st, &tail);
    if (rc != SQLITE_OK)
        fail(rc, sql);
    // Wrapping at once means the throws below finalize the statement.
    Statement s(st);
    // SQLITE_OK with a null statement happens when the text holds only whitespace or comments.
    if (!st)
        throw Error(errSyntax, QStringLiteral("Invalid SQL statement. (%1)").arg(sql));
    // Only semicolons and whitespace may follow the first statement: "SELECT 1;" passes, but
    // "SELECT 1; SELECT 2" is refused rather than running only the first.
    for (const char *p = tail; p && *p; ++p) {
        if (*p != ';' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            throw Error(errCharactersAfterEnd,
                        QStringLiteral("Characters found after end of SQL statement."));
    }
    if (hit != m_cache.end())
        return s; // the cached one is in use: this one is used once
    // At 128 entries every idle statement is dropped; busy ones stay, so the cache can grow past
    // 128 while many are in use.
    if (m_cache.size() >= 128)
        dropIdleStatements();
    // Keep it: from now on the cache owns the statement.
    sqlite3_stmt *raw = s.take();
    CacheEntry &e = m_cache[sql];
    e.stmt = raw;
    // Busy from the start, so a nested prepare of the same text gets its own statement.
    e.busy = true;
    return Statement(raw, &e.busy);
}

void Connection::execNative(const QString &sql)
{
    // Any rows are stepped through and discarded; the statement returns to the cache when st
    // leaves scope.
    Statement st = prepare(sql);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(rc, sql);
}

// An invalid or null QVariant binds NULL. Each other type goes to the closest SQLite storage
// class, and a bind failure throws through fail with no context.
void bindValue(Connection &c, sqlite3_stmt *st, int i, const QVariant &v)
{
    int rc = SQLITE_OK;
    if (!v.isValid() || v.isNull()) {
        rc = sqlite3_bind_null(st, i);
    } else {
        switch (v.metaType().id()) {
        case QMetaType::Bool:
            // True is stored as -1 and False as 0.
            rc = sqlite3_bind_int(st, i, v.toBool() ? -1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(st, i, v.toLongLong());
            break;
        case QMetaType::ULong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(st, i, qint64(v.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(st, i, v.toDouble());
            break;
        case QMetaType::QDateTime:
        case QMetaType::QDate: {
            // buf holds the formatted date, and the length returned by formatDateTime is passed as
            // the byte count. SQLITE_TRANSIENT makes SQLite copy the text before buf leaves scope.
            char buf[32];
            // A QDate becomes midnight at the start of that day, in local time.
            const QDateTime dt =
                v.metaType().id() == QMetaType::QDate ? v.toDate().startOfDay() : v.toDateTime();
            // A date that holds no moment is stored as Null, never as a text
            // no reader can take for a date.
            rc = dt.isValid() ? sqlite3_bind_text(st, i, buf, formatDateTime(dt, buf), SQLITE_TRANSIENT)
                              : sqlite3_bind_null(st, i);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(st, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QString: {
            // UTF-8 through one reused buffer: SQLite copies it once and
            // stores it as it is.
            const QString &s = *static_cast<const QString *>(v.constData());
            // The buffer is reused for each thread's binds. requiredSpace is only an upper bound,
            // so the true length is end minus the start. SQLITE_TRANSIENT copies the bytes before
            // the buffer is reused.
            thread_local std::string buf;
            QStringEncoder encoder(QStringEncoder::Utf8);
            buf.resize(size_t(encoder.requiredSpace(s.size())));
            char *end = encoder.appendToBuffer(buf.data(), s);
            rc = sqlite3_bind_text64(st, i, buf.data(), sqlite3_uint64(end - buf.data()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        default: {
            // Any other type is bound as the UTF-8 text of its toString().
            const QByteArray b = v.toString().toUtf8();
            rc = sqlite3_bind_text64(st, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        c.fail(rc);
}

// Positional values are used only when no named values are given, and their count must equal the
// statement's parameters: two ? marks with three values is too many. Named keys are matched
// without case; extra keys are ignored.
void Connection::bind(sqlite3_stmt *st, const QVariantList &positional, const QVariantMap &named)
{
    const int count = sqlite3_bind_parameter_count(st);
    if (named.isEmpty()) {
        if (positional.size() < count)
            throw Error(errTooFewParameters, QStringLiteral("Too few parameters. Expected %1.").arg(count));
        if (positional.size() > count)
            throw Error(errInvalidArgument, QStringLiteral("Too many parameters: %1 given, %2 expected.")
                                                .arg(positional.size())
                                                .arg(count));
        for (int i = 1; i <= count; ++i)
            bindValue(*this, st, i, positional[i - 1]);
        return;
    }
    QHash<QString, QVariant> byName;
    for (auto it = named.begin(); it != named.end(); ++it)
        byName.insert(it.key().toLower(), it.value());
    int missing = 0;
    for (int i = 1; i <= count; ++i) {
        const char *n = sqlite3_bind_parameter_name(st, i);
        // SQLite's name keeps its prefix character, which n + 1 drops, so ":Start" matches the key
        // "start". A bare ? has no name and counts as missing.
        const QString key = n ? QString::fromUtf8(n + 1).toLower() : QString();
        if (!n || !byName.contains(key)) {
            ++missing;
            continue;
        }
        bindValue(*this, st, i, byName.value(key));
    }
    // Every parameter that can be matched is bound first; then the number of missing ones is
    // reported.
    if (missing)
        throw Error(errTooFewParameters, QStringLiteral("Too few parameters. Expected %1.").arg(missing));
}

QVariant columnValue(sqlite3_stmt *st, int col, int fieldType)
{
    // Values come back in SQLite's stored class, whatever the column's declared type.
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER: {
        const qint64 v = sqlite3_column_int64(st, col);
        // An integer that fits comes back as int, and a larger one, such as 3000000000, comes back
        // as qlonglong.
        if (v >= INT_MIN && v <= INT_MAX)
            return QVariant(int(v));
        return QVariant(qlonglong(v));
    }
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, col));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(st, col)),
                                   sqlite3_column_bytes(st, col)));
    default: {
        const QString s = storedText(reinterpret_cast<const char *>(sqlite3_column_text(st, col)),
                                     sqlite3_column_bytes(st, col));
        // Date-typed fields holding text are parsed into a QDateTime; text that does not parse is
        // returned as it is.
        if (fieldType == dbDate) {
            const QDateTime dt = textToDateTime(s);
            if (dt.isValid())
                return dt;
        }
        return s;
    }
    }
}

// Returns "table", "view", "query" or an empty string. A bracketed name loses its first and last
// characters, so "[Orders]" becomes "Orders". Names match without case, because of the NOCASE
// clause for tables and views and the NOCASE key of tvl_querydefs.
QString Connection::objectKind(const QString &name)
{
    const QString n = name.startsWith(QLatin1Char('[')) ? name.mid(1, name.size() - 2) : name;
    {
        Statement st = prepare(QStringLiteral("SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE "
                                              "AND type IN ('table','view')"));
        bindValue(*this, st.get(), 1, n);
        if (sqlite3_step(st.get()) == SQLITE_ROW)
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    }
    // Without this check, a database lacking the internal table would raise "no such table"
    // instead of answering "not found".
    if (tableExists(kQueryDefTable)) {
        Statement st =
            prepare(QStringLiteral("SELECT 1 FROM %1 WHERE Name = ?").arg(QLatin1String(kQueryDefTable)));
        bindValue(*this, st.get(), 1, n);
        if (sqlite3_step(st.get()) == SQLITE_ROW)
            return QStringLiteral("query");
    }
    return {};
}

bool Connection::tableExists(const char *table)
{
    // The name is compared with SQLite's default binary collation, so case must match.
    Statement st = prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name = ?"));
    bindValue(*this, st.get(), 1, QString::fromLatin1(table));
    return sqlite3_step(st.get()) == SQLITE_ROW;
}

QString Connection::querySql(const QString &name)
{
    Statement st =
        prepare(QStringLiteral("SELECT SQL FROM %1 WHERE Name = ?").arg(QLatin1String(kQueryDefTable)));
    bindValue(*this, st.get(), 1, name);
    // A missing name throws item-not-found instead of returning empty SQL.
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        throw itemNotFound(name);
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
}

QStringList Connection::viewKeys(const QString &view)
{
    if (!tableExists(kViewKeyTable))
        return {};
    Statement st =
        prepare(QStringLiteral("SELECT KeyColumns FROM %1 WHERE Name = ?").arg(QLatin1String(kViewKeyTable)));
    bindValue(*this, st.get(), 1, view);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        return {};
    // Keys are stored comma-joined by CreateQueryDef; SkipEmptyParts turns an empty value into an
    // empty list.
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)))
        .split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Outside an explicit transaction, the scope starts and owns one. Inside one, it joins the
// caller's. Autocommit being on while the caller's flag is still set means SQLite already ended
// that transaction.
WriteScope::WriteScope(Connection &c) : m_conn(c)
{
    if (!c.inExplicitTransaction) {
        c.beginWrite();
        m_own = true;
    } else if (sqlite3_get_autocommit(c.db)) {
        // The engine ended the caller's transaction after an error (a full
        // disk, an I/O error): a write now would be saved on its own, outside
        // the all-or-nothing the caller asked for.
        throw Error(3034, QStringLiteral("The transaction was ended by an earlier error."));
    }
}

WriteScope::~WriteScope()
{
    // An owned, uncommitted transaction is rolled back, for example when a step threw. The result
    // is ignored because this may run while an exception unwinds.
    if (m_own && !m_done)
        sqlite3_exec(m_conn.db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteScope::commit()
{
    // m_done is set only after COMMIT returns, so a failed COMMIT still leaves the destructor to
    // roll back; a joined scope just marks itself done.
    if (m_own && !m_done)
        m_conn.execNative(QStringLiteral("COMMIT"));
    m_done = true;
}

// ---- Database ----------------------------------------------------------------

void executeSql(Connection &c, const QString &jetSql, const QVariantList &positional,
                const QVariantMap &named)
{
    const QString native = c.translated(jetSql);
    Statement st = c.prepare(native);
    // A read-only statement that returns columns is a SELECT, which Execute refuses.
    if (sqlite3_stmt_readonly(st.get()) && sqlite3_column_count(st.get()) > 0)
        throw Error(errCannotExecuteSelect, QStringLiteral("Cannot execute a select query."));
    faultPoint("write");
    // The scope opens before binding, so a bind or step failure rolls back a transaction this call
    // owns.
    WriteScope scope(c);
    c.bind(st.get(), positional, named);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        c.fail(rc, jetSql);
    // The row count is taken before COMMIT, from the statement just stepped.
    c.recordsAffected = sqlite3_changes(c.db);
    scope.commit();
}

namespace {

// The NOCASE primary keys keep names unique whatever their case. IF NOT EXISTS lets CreateQueryDef
// run this every time at no harm.
const char *kInternalTables =
    "CREATE TABLE IF NOT EXISTS tvl_querydefs (Name TEXT PRIMARY KEY COLLATE NOCASE, SQL TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tvl_viewkeys (Name TEXT PRIMARY KEY COLLATE NOCASE, KeyColumns TEXT NOT "
    "NULL);";

} // namespace

// A bare name that is a stored query runs that query's Jet SQL. A table or view is refused as a
// select. An unknown name, or any other text, is run as SQL.
void runStoredOrSql(Connection &c, const QString &source, const QVariantList &positional,
                    const QVariantMap &named)
{
    if (isBareName(source)) {
        const QString kind = c.objectKind(source);
        if (kind == QLatin1String("query")) {
            executeSql(c, c.querySql(source.trimmed()), positional, named);
            return;
        }
        if (!kind.isEmpty())
            throw Error(errCannotExecuteSelect, QStringLiteral("Cannot execute a select query."));
    }
    executeSql(c, source, positional, named);
}

Database::Database(const QString &path) : m_conn(std::make_shared<Connection>(path, false)) {}

// The internal tables are made at once, in one sqlite3_exec that runs both statements.
Database Database::CreateDatabase(const QString &path)
{
    auto c = std::make_shared<Connection>(path, true);
    if (sqlite3_exec(c->db, kInternalTables, nullptr, nullptr, nullptr) != SQLITE_OK)
        c->fail(SQLITE_ERROR, path);
    return Database(c);
}

// A Database after Close holds a null pointer, and every method that needs the connection throws
// here.
static Connection &need(const std::shared_ptr<Connection> &c)
{
    if (!c)
        throw Error(3420, QStringLiteral("Object invalid or no longer set."));
    return *c;
}

QString Database::Name() const
{
    return need(m_conn).path;
}

void Database::Execute(const QString &sqlOrQueryName, const QVariantList &params)
{
    runStoredOrSql(need(m_conn), sqlOrQueryName, params, {});
}

void Database::Execute(const QString &sqlOrQueryName, const QVariantMap &params)
{
    runStoredOrSql(need(m_conn), sqlOrQueryName, {}, params);
}

int Database::RecordsAffected() const
{
    return need(m_conn).recordsAffected;
}

Recordset Database::OpenRecordset(const QString &source, const QVariantList &params)
{
    // Called only for its throw: openRecordset takes the shared pointer itself.
    need(m_conn);
    return openRecordset(m_conn, source, params, {});
}

Recordset Database::OpenRecordset(const QString &source, const QVariantMap &params)
{
    need(m_conn);
    return openRecordset(m_conn, source, {}, params);
}

// A view is read back from SQLite's own CREATE VIEW text, returning what follows the first " AS "
// (for 'CREATE VIEW "Q" AS SELECT 1', "SELECT 1") and the name as SQLite stored it. A stored query
// returns the Jet text it was saved with.
QueryDef Database::QueryDefs(const QString &name)
{
    Connection &c = need(m_conn);
    const QString kind = c.objectKind(name);
    if (kind == QLatin1String("view")) {
        Statement st =
            c.prepare(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='view' AND name=? "
                                     "COLLATE NOCASE"));
        bindValue(c, st.get(), 1, name);
        sqlite3_step(st.get());
        const QString real =
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
        QString sql = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1)));
        const int as = int(sql.indexOf(QLatin1String(" AS "), 0, Qt::CaseInsensitive));
        return QueryDef(m_conn, real, as >= 0 ? sql.mid(as + 4).trimmed() : sql, true);
    }
    if (kind == QLatin1String("query")) {
        Statement st = c.prepare(QStringLiteral("SELECT Name, SQL FROM tvl_querydefs WHERE Name=?"));
        bindValue(c, st.get(), 1, name);
        sqlite3_step(st.get());
        return QueryDef(
            m_conn, QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0))),
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1))), false);
    }
    throw itemNotFound(name);
}

// Views come first, then stored queries, each in rowid order.
QStringList Database::QueryDefNames()
{
    Connection &c = need(m_conn);
    QStringList names;
    {
        Statement st =
            c.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type='view' ORDER BY rowid"));
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    }
    if (c.tableExists(kQueryDefTable)) {
        Statement st = c.prepare(QStringLiteral("SELECT Name FROM tvl_querydefs ORDER BY rowid"));
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    }
    return names;
}

// Embedded double quotes are doubled, so a"b becomes "a""b".
static QString quoteName(const QString &n)
{
    QString s = n;
    s.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// A name already used by any table, view or query is refused. The translated text is prepared
// once, so bad SQL fails now. Only a read-only statement with columns and no parameters becomes a
// view, which stores the translated SQL; anything else, such as SELECT with a ? or an UPDATE, is
// saved as Jet text and translated again at each run.
QueryDef Database::CreateQueryDef(const QString &name, const QString &jetSql, const QStringList &keyColumns)
{
    Connection &c = need(m_conn);
    if (!c.objectKind(name).isEmpty())
        throw Error(errTableExists, QStringLiteral("Object '%1' already exists.").arg(name));
    const QString native = translateJetSql(jetSql);
    bool isView = false;
    {
        // The block releases the probe before writing starts.
        Statement probe = c.prepare(native); // checks the text now, not at first use
        isView = sqlite3_stmt_readonly(probe.get()) && sqlite3_column_count(probe.get()) > 0 &&
                 sqlite3_bind_parameter_count(probe.get()) == 0;
    }
    // The view and its key row, or the query row, are committed together or not at all.
    WriteScope scope(c);
    if (sqlite3_exec(c.db, kInternalTables, nullptr, nullptr, nullptr) != SQLITE_OK)
        c.fail(SQLITE_ERROR);
    if (isView) {
        c.execNative(QStringLiteral("CREATE VIEW %1 AS %2").arg(quoteName(name), native));
        if (!keyColumns.isEmpty()) {
            Statement st = c.prepare(
                QStringLiteral("INSERT OR REPLACE INTO tvl_viewkeys (Name, KeyColumns) VALUES (?, ?)"));
            bindValue(c, st.get(), 1, name);
            bindValue(c, st.get(), 2, keyColumns.join(QLatin1Char(',')));
            if (sqlite3_step(st.get()) != SQLITE_DONE)
                c.fail(SQLITE_ERROR);
        }
    } else {
        Statement st = c.prepare(QStringLiteral("INSERT INTO tvl_querydefs (Name, SQL) VALUES (?, ?)"));
        bindValue(c, st.get(), 1, name);
        bindValue(c, st.get(), 2, jetSql);
        const int rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE)
            c.fail(rc);
    }
    scope.commit();
    // The result is read back from the database, so it carries the stored name and text.
    return QueryDefs(name);
}

void Database::DeleteQueryDef(const QString &name)
{
    Connection &c = need(m_conn);
    const QString kind = c.objectKind(name);
    // Tables are not query definitions, so they are reported as not found.
    if (kind.isEmpty() || kind == QLatin1String("table"))
        throw itemNotFound(name);
    WriteScope scope(c);
    if (kind == QLatin1String("view")) {
        c.execNative(QStringLiteral("DROP VIEW %1").arg(quoteName(name)));
        if (c.tableExists(kViewKeyTable)) {
            Statement st = c.prepare(QStringLiteral("DELETE FROM tvl_viewkeys WHERE Name=?"));
            bindValue(c, st.get(), 1, name);
            sqlite3_step(st.get());
        }
    } else {
        Statement st = c.prepare(QStringLiteral("DELETE FROM tvl_querydefs WHERE Name=?"));
        bindValue(c, st.get(), 1, name);
        sqlite3_step(st.get());
    }
    scope.commit();
}

// The outer level is BEGIN IMMEDIATE, and each inner level is a savepoint tvl_nested_1 to
// tvl_nested_4. The count rises only after the SAVEPOINT succeeds, so a failure leaves it as it
// was.
void Database::BeginTrans()
{
    Connection &c = need(m_conn);
    if (c.inExplicitTransaction) {
        if (c.nestedTransactions >= 4)
            throw Error(3003,
                        QStringLiteral("Could not start transaction; too many transactions already nested."));
        c.execNative(QStringLiteral("SAVEPOINT tvl_nested_%1").arg(c.nestedTransactions + 1));
        ++c.nestedTransactions;
        return;
    }
    c.beginWrite();
    c.inExplicitTransaction = true;
}

void Database::CommitTrans()
{
    Connection &c = need(m_conn);
    if (!c.inExplicitTransaction)
        throw Error(3034,
                    QStringLiteral("You tried to commit or rollback without first beginning a transaction."));
    // RELEASE folds the innermost level's changes into the level around it.
    if (c.nestedTransactions > 0) {
        c.execNative(QStringLiteral("RELEASE tvl_nested_%1").arg(c.nestedTransactions));
        --c.nestedTransactions;
        return;
    }
    // The flag is cleared only after COMMIT succeeds; if COMMIT throws, the transaction still
    // counts as open.
    c.execNative(QStringLiteral("COMMIT"));
    c.inExplicitTransaction = false;
}

void Database::Rollback()
{
    Connection &c = need(m_conn);
    if (!c.inExplicitTransaction)
        throw Error(3034,
                    QStringLiteral("You tried to commit or rollback without first beginning a transaction."));
    if (c.nestedTransactions > 0) {
        // The name is taken before the count drops, so it names the innermost savepoint.
        const QString name = QStringLiteral("tvl_nested_%1").arg(c.nestedTransactions);
        --c.nestedTransactions;
        if (sqlite3_get_autocommit(c.db)) {
            // The database ended the whole transaction itself (a full disk,
            // an I/O error): nothing is left to roll back at any level.
            c.nestedTransactions = 0;
            c.inExplicitTransaction = false;
            throw Error(3034, QStringLiteral("You tried to commit or rollback without first beginning a "
                                             "transaction."));
        }
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE is needed to
        // remove it.
        c.execNative(QStringLiteral("ROLLBACK TO ") + name);
        c.execNative(QStringLiteral("RELEASE ") + name);
        return;
    }
    // The flag is cleared before ROLLBACK, so even a ROLLBACK that throws leaves this connection
    // out of the transaction.
    c.inExplicitTransaction = false;
    c.execNative(QStringLiteral("ROLLBACK"));
}

void Database::Close()
{
    // Only this Database's reference is dropped; the Connection closes when no other holder of the
    // shared pointer remains.
    m_conn.reset();
}

std::shared_ptr<Connection> Database::connection() const
{
    return m_conn;
}

} // namespace tvl::jet
