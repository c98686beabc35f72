#pragma once
// Internal: one open SQLite connection shared by a Database and the
// recordsets and query definitions opened from it.
#include "platform/jet/Error.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace tvl::jet {

// A prepared statement: finalized when it goes out of scope, or, when it
// came from the connection's cache, reset and handed back for reuse.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt *s, bool *cacheBusy = nullptr) : m_stmt(s), m_busy(cacheBusy) {}
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    Statement(Statement &&o) noexcept : m_stmt(o.m_stmt), m_busy(o.m_busy)
    {
        o.m_stmt = nullptr;
        o.m_busy = nullptr;
    }
    Statement &operator=(Statement &&o) noexcept;
    ~Statement();
    sqlite3_stmt *get() const { return m_stmt; }
    sqlite3_stmt *take()
    {
        sqlite3_stmt *s = m_stmt;
        m_stmt = nullptr;
        return s;
    }

private:
    void release();
    sqlite3_stmt *m_stmt = nullptr;
    bool *m_busy = nullptr;
};

// An open database. Its file is never replaced under it: compaction works
// in place under SQLite's own locks (see CompactInPlace), so the handle
// stays on the file at its path for as long as it is open.
class Connection {
public:
    // syncWrites false: the connection's writes are not flushed to the disk
    // (synchronous=OFF); the caller makes the file durable itself.
    explicit Connection(const QString &path, bool create, bool syncWrites = true);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *db = nullptr;
    QString path;
    bool inExplicitTransaction = false;
    // Transactions begun inside the explicit one (savepoints), 0 to 4.
    int nestedTransactions = 0;
    int recordsAffected = 0;

    // Prepares SQLite SQL (already translated); one statement only. Reused
    // statements come from a cache, so a loop of the same statement is
    // prepared once.
    Statement prepare(const QString &sql);
    // Jet SQL translated once per text.
    QString translated(const QString &jetSql);
    // Binds positional values, or named ones (case-insensitive names).
    void bind(sqlite3_stmt *st, const QVariantList &positional, const QVariantMap &named);
    [[noreturn]] void fail(int rc, const QString &context = {});
    void execNative(const QString &sql);

    // Kind of a named object: "table", "view", "query" or empty.
    QString objectKind(const QString &name);
    QString querySql(const QString &name); // stored query text, Jet SQL
    QStringList viewKeys(const QString &view);

    // BEGIN IMMEDIATE: the write lock, waited for as for any lock.
    void beginWrite();
    // How long a statement waits for another program's lock (30 s unless set).
    void setBusyTimeout(int ms);
    // A setting of the connection's own (a function, a handler), made on
    // its handle now.
    void addSetup(const std::function<void(sqlite3 *)> &setup);

private:
    struct CacheEntry {
        sqlite3_stmt *stmt = nullptr;
        bool busy = false;
    };
    struct Hash {
        size_t operator()(const QString &s) const { return qHash(s); }
    };
    // Finalizes the cached statements nobody holds now.
    void dropIdleStatements();

    std::unordered_map<QString, CacheEntry, Hash> m_cache;
    QHash<QString, QString> m_translations;

public:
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

// The test seam of DBEngine.h: throws when a test makes this step fail.
void faultPoint(const char *step);

// Runs Jet SQL that writes; RecordsAffected is kept on the connection.
void executeSql(Connection &c, const QString &jetSql, const QVariantList &positional,
                const QVariantMap &named);

// Name of the tables that hold the stored queries and the keys of the
// updatable views.
inline constexpr const char *kQueryDefTable = "tvl_querydefs";
inline constexpr const char *kViewKeyTable = "tvl_viewkeys";

} // namespace tvl::jet
