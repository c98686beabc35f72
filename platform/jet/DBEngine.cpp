#include "platform/jet/DBEngine.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <exception>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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
// Past the first the database counts as in use and the compaction is tried
// another time; past the second the fold is left to the next checkpoint.
// Neither wait keeps other programs' writes waiting longer than the first.
constexpr int kWriteLockWaitMs = 2000;
constexpr int kFoldWaitMs = 2000;
constexpr int kFoldPollMs = 20;
// While a test hook is set: SQLite's virtual machine instructions between
// two calls of the seam while the compacted copy is made (SQLite counts
// them per statement, and compaction runs many short ones).
constexpr int kSeamInstructions = 1;
// What the log holds per page beside the page (the frame's header), and
// what its index beside it holds per page.
constexpr qint64 kFrameHeaderBytes = 24;
constexpr qint64 kIndexBytesPerPage = 8;

Error inUse(const QString &path)
{
    return Error(3356, QStringLiteral("The database '%1' is in use by another program.").arg(path));
}

bool faultHookSet()
{
    const std::lock_guard lock(hookMutex());
    return bool(hookRef());
}

qint64 numberOf(Connection &c, const char *pragma)
{
    Statement st = c.prepare(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)));
    if (sqlite3_step(st.get()) != SQLITE_ROW)
        c.fail(sqlite3_errcode(c.db), c.path);
    return sqlite3_column_int64(st.get(), 0);
}

// The folder SQLite makes its temporary files in, found as SQLite finds it:
// the first of these that is a folder the process may write in.
QString temporaryFolder()
{
    QList<QByteArray> candidates;
    if (sqlite3_temp_directory)
        candidates << QByteArray(sqlite3_temp_directory);
    candidates << qgetenv("SQLITE_TMPDIR") << qgetenv("TMPDIR") << "/var/tmp"
               << "/usr/tmp"
               << "/tmp"
               << ".";
    for (const QByteArray &folder : std::as_const(candidates)) {
        struct stat st {};
        if (!folder.isEmpty() && ::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            ::access(folder.constData(), W_OK | X_OK) == 0)
            return QFile::decodeName(folder);
    }
    return {};
}

// The room a program may take on the file system of path, and that file
// system's number; -1 when it cannot be told.
struct Room {
    qint64 free = -1;
    dev_t device = 0;
};
Room roomAt(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct statvfs fs {};
    struct stat st {};
    if (::statvfs(name.constData(), &fs) != 0 || ::stat(name.constData(), &st) != 0)
        return {};
    return {qint64(fs.f_bavail) * qint64(fs.f_frsize), st.st_dev};
}

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

// What a compaction of c needs: its compacted copy in the temporary folder
// (unless SQLite keeps temporary files in memory), and the copy's pages in
// the log beside the database.
struct Needs {
    qint64 copyBytes = 0;
    qint64 logBytes = 0;
};
Needs needsOf(Connection &c)
{
    const qint64 pageSize = numberOf(c, "page_size");
    const qint64 pages = numberOf(c, "page_count") - numberOf(c, "freelist_count");
    return {pages * pageSize, pages * (pageSize + kFrameHeaderBytes + kIndexBytesPerPage)};
}

// Room for the compaction of c: without it nothing runs, and error 3026
// says which place lacks how much.
void checkRoom(Connection &c, const QString &path, const QString &tempFolder, const Needs &needs)
{
    const qint64 copyBytes = needs.copyBytes;
    const qint64 logBytes = needs.logBytes;
    const bool tempInMemory = numberOf(c, "temp_store") == 2;
    const Room database = roomAt(path);
    const Room temp = tempInMemory || tempFolder.isEmpty() ? Room{} : roomAt(tempFolder);
    const auto refuse = [&](const QString &where, qint64 needed, qint64 free) {
        throw Error(errDiskFull,
                    QStringLiteral("Not enough space on disk %1 to compact '%2': it needs %3, %4 are free.")
                        .arg(where, path, megabytes(needed), megabytes(free)));
    };
    const QString databaseDisk = QStringLiteral("beside the database");
    const QString tempDisk = QStringLiteral("in the temporary folder '%1'").arg(tempFolder);
    if (database.free >= 0 && temp.free >= 0 && database.device == temp.device) {
        if (database.free < copyBytes + logBytes)
            refuse(QStringLiteral("beside the database and its temporary folder '%1'").arg(tempFolder),
                   copyBytes + logBytes, database.free);
        return;
    }
    if (temp.free >= 0 && temp.free < copyBytes)
        refuse(tempDisk, copyBytes, temp.free);
    if (database.free >= 0 && database.free < logBytes)
        refuse(databaseDisk, logBytes, database.free);
}

// The size of the log of c's database, which lies beside the file the path
// leads to (links followed), where SQLite keeps it.
qint64 logSize(Connection &c)
{
    const char *log = sqlite3_filename_wal(sqlite3_db_filename(c.db, "main"));
    struct stat st {};
    return log && ::stat(log, &st) == 0 ? qint64(st.st_size) : 0;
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

// What other programs committed into the log is written into the file
// first, without waiting for anyone, where it takes the room it needs: so the
// compacted pages start the log over from its beginning, and when the
// VACUUM fails the log can be emptied without writing into a full disk.
void foldCommitted(Connection &c)
{
    sqlite3_wal_checkpoint_v2(c.db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

// The log emptied once its committed pages are in the file: what a VACUUM
// that failed wrote there counts for nothing, but takes room on the disk
// until the log starts over, and a log only ever grows while programs have
// the database open. Waits for a program writing just then, as a
// compaction does; a program reading the log all the while keeps it.
void giveBackLogRoom(Connection &c)
{
    c.setBusyTimeout(kWriteLockWaitMs);
    sqlite3_wal_checkpoint_v2(c.db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// Whether SQLite's failure rc was the disk running full: its own code for
// that, or an I/O error the system told as a full disk or quota (the log's
// index that cannot grow, a sync that finds no room), or any I/O error
// while the database's disk has no room left for what the log still needs.
bool diskFull(sqlite3 *db, int rc, bool databaseFull)
{
    if ((rc & 0xff) == SQLITE_FULL)
        return true;
    const int system = sqlite3_system_errno(db);
    return (rc & 0xff) == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT || databaseFull);
}

void vacuum(Connection &c, const QString &path, const QString &tempFolder, const Needs &needs)
{
    const qint64 logBefore = logSize(c);
    VacuumSeam seam;
    if (faultHookSet())
        sqlite3_progress_handler(c.db, kSeamInstructions, &VacuumSeam::reached, &seam);
    const int rc = sqlite3_exec(c.db, "VACUUM", nullptr, nullptr, nullptr);
    sqlite3_progress_handler(c.db, 0, nullptr, nullptr);
    if (rc == SQLITE_OK && !seam.failure)
        return;
    // Where the disk ran full: beside the database where the log took
    // pages, or where that disk has less room left than the log still
    // needed (its first pages may have found none); else the copy in the
    // temporary folder did not fit.
    const qint64 logGrown = logSize(c) - logBefore;
    const Room database = roomAt(path);
    const bool databaseFull =
        database.free >= 0 && database.free < needs.logBytes - qMax<qint64>(logGrown, 0);
    const bool full = diskFull(c.db, rc, databaseFull);
    const Error error = errorFromSqlite(c.db, rc, path);
    if (logGrown > 0)
        giveBackLogRoom(c);
    if (seam.failure)
        std::rethrow_exception(seam.failure);
    if ((rc & 0xff) == SQLITE_BUSY)
        throw inUse(path);
    if (full) {
        const QString where = logGrown > 0 || databaseFull || tempFolder.isEmpty()
                                  ? QStringLiteral("beside the database")
                                  : QStringLiteral("in the temporary folder '%1'").arg(tempFolder);
        throw Error(errDiskFull, QStringLiteral("Not enough space on disk %1 to compact '%2'. (%3)")
                                     .arg(where, path, QString::fromUtf8(sqlite3_errstr(rc))));
    }
    throw error;
}

// Every page of the write-ahead log written into the database file, which
// SQLite then cuts to the compacted size, and the log emptied. This never
// keeps writers waiting for readers: readers of older pages hold the fold
// back for a while only, after which it is left to the next checkpoint;
// another program folding the log just then does the same. True when the
// file holds every page now.
bool foldLog(Connection &c)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int logged = -1, folded = -1;
        const int rc = sqlite3_wal_checkpoint_v2(c.db, "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &folded);
        if (rc == SQLITE_OK && logged >= 0 && logged == folded)
            break;
        if (((rc & 0xff) != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY) || waited.elapsed() >= kFoldWaitMs)
            return false;
        QThread::msleep(kFoldPollMs);
    }
    // Emptied unless a reader of the old log stays on; then the next writer
    // starts it over.
    c.setBusyTimeout(kWriteLockWaitMs);
    sqlite3_wal_checkpoint_v2(c.db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return true;
}

} // namespace

Compaction CompactInPlace(const QString &path)
{
    Connection c(path, false);
    setOnePass(c);
    // The log is folded in at its own step below, not as the commit ends.
    c.execNative(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    c.setBusyTimeout(kWriteLockWaitMs);
    const QString tempFolder = temporaryFolder();
    const Needs needs = needsOf(c);
    checkRoom(c, path, tempFolder, needs);
    foldCommitted(c);
    faultPoint("compact.copy");
    vacuum(c, path, tempFolder, needs);
    Compaction done;
    done.size = numberOf(c, "page_count") * numberOf(c, "page_size");
    try {
        faultPoint("compact.fold");
        done.folded = foldLog(c);
    } catch (...) {
        done.folded = false; // committed all the same: the next checkpoint folds it
    }
    return done;
}

qint64 DatabaseSize(const QString &path)
{
    Connection c(path, false);
    return numberOf(c, "page_count") * numberOf(c, "page_size");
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
