#include "platform/jet/DBEngine.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"

#include <QFile>
#include <QFileInfo>
#include <exception>
#include <mutex>
#include <sqlite3.h>

namespace tvl::jet {

namespace {

std::function<void(const char *)> &hookRef()
{
    static std::function<void(const char *)> hook;
    return hook;
}

// Writes reach the seam on worker threads too; the hook is called for one
// step at a time.
std::recursive_mutex &hookMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void removeDatabaseFiles(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    QFile::remove(path + QStringLiteral("-journal"));
}

QHash<QString, qint64> rowCounts(Connection &c)
{
    QStringList tables;
    {
        Statement st = c.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"));
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    }
    QHash<QString, qint64> counts;
    for (const QString &t : tables) {
        QString n = t;
        n.replace(QLatin1Char('"'), QLatin1String("\"\""));
        Statement st = c.prepare(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(n));
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            c.fail(SQLITE_ERROR, t);
        counts.insert(t, sqlite3_column_int64(st.get(), 0));
    }
    return counts;
}

QString firstText(Connection &c, const QString &sql)
{
    Statement st = c.prepare(sql);
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
}

} // namespace

void setFaultHook(std::function<void(const char *)> hook)
{
    const std::lock_guard lock(hookMutex());
    hookRef() = std::move(hook);
}

void faultPoint(const char *step)
{
    const std::lock_guard lock(hookMutex());
    if (hookRef())
        hookRef()(step);
}

namespace {

// A pragma set for the life of the scope; the old value comes back after.
class PragmaScope {
public:
    PragmaScope(Connection &c, const char *name, const char *value) : m_db(c.db), m_name(name)
    {
        m_old = firstText(c, QStringLiteral("PRAGMA %1").arg(QLatin1String(name))).toUtf8();
        c.execNative(QStringLiteral("PRAGMA %1=%2").arg(QLatin1String(name), QLatin1String(value)));
    }
    ~PragmaScope()
    {
        const QByteArray sql = "PRAGMA " + m_name + '=' + m_old;
        sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr);
    }
    PragmaScope(const PragmaScope &) = delete;
    PragmaScope &operator=(const PragmaScope &) = delete;

private:
    sqlite3 *m_db;
    QByteArray m_name, m_old;
};

// Copy and check pass every page once: SQLite's default small cache and
// plain reads serve them best. A large cache or the memory map (the
// settings for the programs' work) only cost time to fill; with them the
// copy and the check take about a fifth more CPU.
constexpr const char *kOnePassCache = "-2000";
constexpr const char *kOnePassMmap = "0";

void setOnePass(Connection &c)
{
    c.execNative(QStringLiteral("PRAGMA cache_size=%1").arg(QLatin1String(kOnePassCache)));
    c.execNative(QStringLiteral("PRAGMA mmap_size=%1").arg(QLatin1String(kOnePassMmap)));
}

// Flushes the main file of c to the disk through SQLite's own descriptor:
// a descriptor of a database file opened and closed beside it would take
// every lock the process holds on that file with it.
void syncMainFile(Connection &c, const QString &path)
{
    sqlite3_file *file = nullptr;
    int rc = sqlite3_file_control(c.db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (rc == SQLITE_OK && file && file->pMethods)
        rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK)
        c.fail(rc, path);
}

} // namespace

void CompactDatabase(const QString &src, const QString &dst)
{
    if (QFileInfo::exists(dst))
        throw Error(errDatabaseExists, QStringLiteral("Database already exists. (%1)").arg(dst));
    Connection source(src, false);
    try {
        faultPoint("compact.copy");
        {
            // The copy is written without flushes of its own: it is flushed
            // once, below.
            const PragmaScope cache(source, "cache_size", kOnePassCache);
            const PragmaScope mmap(source, "mmap_size", kOnePassMmap);
            const PragmaScope sync(source, "synchronous", "OFF");
            Statement st = source.prepare(QStringLiteral("VACUUM INTO ?"));
            bindValue(source, st.get(), 1, dst);
            const int rc = sqlite3_step(st.get());
            if (rc != SQLITE_DONE)
                source.fail(rc, dst);
        }
        // Opening the copy switches it to WAL, as every connection does;
        // that write is flushed with the rest.
        Connection copy(dst, false);
        setOnePass(copy);
        faultPoint("compact.sync");
        syncMainFile(copy, dst);
        faultPoint("compact.check");
        // quick_check reads every page once and checks its structure and
        // records (linear time); the copy's indexes were just built from its
        // rows, and the row counts cover completeness.
        const QString integrity = firstText(copy, QStringLiteral("PRAGMA quick_check"));
        if (integrity != QLatin1String("ok"))
            throw Error(errCompactCheckFailed,
                        QStringLiteral("The compacted copy is damaged: %1").arg(integrity));
        if (rowCounts(copy) != rowCounts(source))
            throw Error(errCompactCheckFailed,
                        QStringLiteral("The compacted copy does not hold every row of the database."));
    } catch (...) {
        removeDatabaseFiles(dst);
        throw;
    }
}

namespace {

// How long a compaction waits for a program that is writing the database,
// and for readers of old pages before the log can be folded into the file.
// Past that the database counts as in use and the compaction is tried
// another time.
constexpr int kWriteLockWaitMs = 2000;
constexpr int kFoldWaitMs = 10000;
// While a test hook is set: SQLite's virtual machine instructions between
// two calls of the seam while the compacted copy is made (SQLite counts
// them per statement, and compaction runs many short ones).
constexpr int kSeamInstructions = 1;

Error inUse(const QString &path)
{
    return Error(3356, QStringLiteral("The database '%1' is in use by another program.").arg(path));
}

bool faultHookSet()
{
    const std::lock_guard lock(hookMutex());
    return bool(hookRef());
}

// The seam while VACUUM runs: what the hook throws cannot pass through
// SQLite, so it is kept, the statement interrupted and the error thrown
// once SQLite has rolled back.
struct VacuumSeam {
    std::exception_ptr failure;
    static int reached(void *seam)
    {
        try {
            faultPoint("compact.copy");
            return 0;
        } catch (...) {
            static_cast<VacuumSeam *>(seam)->failure = std::current_exception();
            return 1;
        }
    }
};

void vacuum(Connection &c, const QString &path)
{
    VacuumSeam seam;
    if (faultHookSet())
        sqlite3_progress_handler(c.db, kSeamInstructions, &VacuumSeam::reached, &seam);
    const int rc = sqlite3_exec(c.db, "VACUUM", nullptr, nullptr, nullptr);
    sqlite3_progress_handler(c.db, 0, nullptr, nullptr);
    if (seam.failure)
        std::rethrow_exception(seam.failure);
    if ((rc & 0xff) == SQLITE_BUSY)
        throw inUse(path);
    if (rc != SQLITE_OK)
        c.fail(rc, path);
}

// Every page of the write-ahead log written into the database file, which
// SQLite then cuts to the compacted size, and the log emptied. Readers of
// older pages hold it back for a while; when every page is in the file and
// only the emptying waits for them, the log is left for the next writer to
// start over. Another connection folding the log just then keeps the fold
// from starting at all (SQLite then counts no pages): the file is not cut
// yet, so that is no success.
void foldLog(Connection &c, const QString &path)
{
    c.setBusyTimeout(kFoldWaitMs);
    int logged = -1, folded = -1;
    const int rc = sqlite3_wal_checkpoint_v2(c.db, "main", SQLITE_CHECKPOINT_TRUNCATE, &logged, &folded);
    if ((rc & 0xff) == SQLITE_BUSY && logged >= 0 && logged == folded)
        return;
    if ((rc & 0xff) == SQLITE_BUSY)
        throw inUse(path);
    if (rc != SQLITE_OK)
        c.fail(rc, path);
}

} // namespace

void CompactInPlace(const QString &path)
{
    Connection c(path, false);
    setOnePass(c);
    // The log is folded in at its own step below, not as the commit ends.
    c.execNative(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    c.setBusyTimeout(kWriteLockWaitMs);
    faultPoint("compact.copy");
    vacuum(c, path);
    faultPoint("compact.fold");
    foldLog(c, path);
}

void CopyTableStructure(Database &src, const QString &table, Database &dst, const QString &newName)
{
    TableDef def = src.TableDefs(table);
    if (def.Attributes != 0)
        return;
    if (!newName.isEmpty())
        def.Name = newName;
    for (FieldDef &f : def.Fields)
        f.Required = false;
    dst.CreateTableDef(def);
}

void CopyQueryDef(Database &src, const QString &name, Database &dst)
{
    QueryDef q = src.QueryDefs(name);
    Connection &s = *src.connection();
    QStringList keys = s.viewKeys(q.Name());
    dst.CreateQueryDef(q.Name(), q.SQL(), keys);
    // Triggers that make a view updatable go with it.
    Statement st = s.prepare(
        QStringLiteral("SELECT sql FROM sqlite_master WHERE type='trigger' AND tbl_name=? COLLATE NOCASE"));
    bindValue(s, st.get(), 1, q.Name());
    Connection &d = *dst.connection();
    while (sqlite3_step(st.get()) == SQLITE_ROW)
        d.execNative(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0))));
}

void CopyDatabaseStructure(Database &src, Database &dst)
{
    for (const TableDef &t : src.TableDefs())
        if (t.Attributes == 0)
            CopyTableStructure(src, t.Name, dst);
    for (const QString &q : src.QueryDefNames())
        CopyQueryDef(src, q, dst);
}

} // namespace tvl::jet
