#pragma once
// Internal: one open SQLite connection shared by a Database and the
// recordsets and query definitions opened from it.
#include "platform/jet/Error.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tvl::jet {

// A prepared statement, finalized when it goes out of scope.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt *s) : m_stmt(s) {}
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement(Statement &&o) noexcept : m_stmt(o.m_stmt) { o.m_stmt = nullptr; }
    Statement &operator=(Statement &&o) noexcept;
    ~Statement();
    sqlite3_stmt *get() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

class Connection {
public:
    explicit Connection(const QString &path, bool create);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *db = nullptr;
    QString path;
    bool inExplicitTransaction = false;
    int recordsAffected = 0;

    // Prepares SQLite SQL (already translated); one statement only.
    Statement prepare(const QString &sql);
    // Binds positional values, or named ones (case-insensitive names).
    void bind(sqlite3_stmt *st, const QVariantList &positional, const QVariantMap &named);
    [[noreturn]] void fail(int rc, const QString &context = {});
    void execNative(const QString &sql);

    // Kind of a named object: "table", "view", "query" or empty.
    QString objectKind(const QString &name);
    QString querySql(const QString &name); // stored query text, Jet SQL
    QStringList viewKeys(const QString &view);
    bool tableExists(const char *table); // whether a table of that name exists
};

// Runs a write in a BEGIN IMMEDIATE transaction unless the caller already
// opened one; rolls back when left without commit().
class WriteScope {
public:
    explicit WriteScope(Connection &c);
    ~WriteScope();
    void commit();

private:
    Connection &m_conn;
    bool m_own = false;
    bool m_done = false;
};

void bindValue(Connection &c, sqlite3_stmt *st, int index, const QVariant &v);
QVariant columnValue(sqlite3_stmt *st, int col, int fieldType);

// Runs Jet SQL that writes; RecordsAffected is kept on the connection.
void executeSql(Connection &c, const QString &jetSql, const QVariantList &positional, const QVariantMap &named);

// Name of the tables that hold the stored queries and the keys of the
// updatable views.
inline constexpr const char *kQueryDefTable = "tvl_querydefs";
inline constexpr const char *kViewKeyTable = "tvl_viewkeys";

} // namespace tvl::jet
