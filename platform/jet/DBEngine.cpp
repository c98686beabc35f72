#include "platform/jet/DBEngine.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::jet {

namespace {

std::function<void(const char *)> &hookRef()
{
    static std::function<void(const char *)> hook;
    return hook;
}

// Compaction reaches its steps on worker threads as well; the hook is called
// for one step at a time.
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

// Flushes a file's data to the disk.
void syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw Error(errDiskIo, QStringLiteral("Could not write '%1' to the disk.").arg(path));
}

// The file a compacted copy is written to when it will replace a database:
// a new, empty file made exclusively under a name no other run can take,
// kept open so that the file standing under that name can be told from any
// other until it is renamed.
class CopyFile {
public:
    // copyTemplate ends with "XXXXXX"; database: the file whose permissions
    // the copy gets.
    CopyFile(const QString &copyTemplate, const QString &database)
    {
        QByteArray name = QFile::encodeName(copyTemplate);
        if (!name.endsWith("XXXXXX"))
            throw Error(errInvalidArgument, QStringLiteral("Invalid argument. (%1)").arg(copyTemplate));
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0)
            throw Error(
                errno == ENOSPC ? errDiskFull : errDiskIo,
                QStringLiteral("Could not create a file for the compacted copy of '%1'.").arg(database));
        m_path = QFile::decodeName(name);
        struct stat original;
        if (::stat(QFile::encodeName(database).constData(), &original) == 0)
            ::fchmod(m_fd, original.st_mode & 07777);
        ::fstat(m_fd, &m_id);
    }
    ~CopyFile() { ::close(m_fd); }
    CopyFile(const CopyFile &) = delete;
    CopyFile &operator=(const CopyFile &) = delete;

    const QString &path() const { return m_path; }
    bool isStillOurs() const
    {
        struct stat now;
        return ::stat(QFile::encodeName(m_path).constData(), &now) == 0 && now.st_dev == m_id.st_dev &&
               now.st_ino == m_id.st_ino;
    }
    void verify() const
    {
        if (!isStillOurs())
            throw Error(errCompactCheckFailed,
                        QStringLiteral("The compacted copy '%1' was replaced by another file.").arg(m_path));
    }
    // The copy and its journal files, and nothing that came to stand under
    // its name instead.
    void remove() const
    {
        if (isStillOurs())
            removeDatabaseFiles(m_path);
    }

private:
    int m_fd = -1;
    QString m_path;
    struct stat m_id {};
};

// Copies source into dst (compacted) and checks the copy: integrity and the
// row count of every table. A failed copy is removed. With own, dst is that
// file, and the check reads it only while it stands under its name.
void compactInto(Connection &source, const QString &dst, const CopyFile *own = nullptr)
{
    try {
        faultPoint("compact.copy");
        {
            // The copy is written without flushes of its own: it is flushed
            // once, below, while it is checked.
            const PragmaScope cache(source, "cache_size", kOnePassCache);
            const PragmaScope mmap(source, "mmap_size", kOnePassMmap);
            const PragmaScope sync(source, "synchronous", "OFF");
            Statement st = source.prepare(QStringLiteral("VACUUM INTO ?"));
            bindValue(source, st.get(), 1, dst);
            const int rc = sqlite3_step(st.get());
            if (rc != SQLITE_DONE)
                source.fail(rc, dst);
        }
        if (own)
            own->verify();
        // Opening the copy switches it to WAL, as every connection does;
        // that write is flushed with the rest.
        Connection copy(dst, false, false);
        setOnePass(copy);
        // The flush, the row counts of both databases and the integrity
        // check run at the same time; the copy passes only when all three do.
        std::future<void> synced = std::async(std::launch::async, [&] {
            faultPoint("compact.sync");
            syncFile(dst);
        });
        std::future<bool> sameCounts = std::async(std::launch::async, [&] {
            Connection counter(dst, false);
            setOnePass(counter);
            return rowCounts(counter) == rowCounts(source);
        });
        faultPoint("compact.check");
        // quick_check reads every page once and checks its structure and
        // records (linear time); the full integrity_check would also match
        // every index entry against its row, which costs several times the
        // copy itself on a large library. The copy's indexes were just built
        // from its rows, and the row counts cover completeness.
        const QString integrity = firstText(copy, QStringLiteral("PRAGMA quick_check"));
        synced.get();
        const bool complete = sameCounts.get();
        if (integrity != QLatin1String("ok"))
            throw Error(errCompactCheckFailed,
                        QStringLiteral("The compacted copy is damaged: %1").arg(integrity));
        if (!complete)
            throw Error(errCompactCheckFailed,
                        QStringLiteral("The compacted copy does not hold every row of the database."));
    } catch (...) {
        if (own)
            own->remove();
        else
            removeDatabaseFiles(dst);
        throw;
    }
}

} // namespace

void CompactDatabase(const QString &src, const QString &dst)
{
    if (QFileInfo::exists(dst))
        throw Error(errDatabaseExists, QStringLiteral("Database already exists. (%1)").arg(dst));
    Connection source(src, false);
    compactInto(source, dst);
}

void CompactInPlace(const QString &path, const QString &copyTemplate)
{
    // A link stays a link: the file it names is compacted and replaced.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty() || !QFileInfo(target).isFile())
        throw Error(errFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
    // Only a database nobody else has open may be replaced, and nobody may
    // open it until it is: the source leaves WAL (which needs it to be the
    // only connection) and is then held with an exclusive lock throughout.
    Connection source(target, false);
    sqlite3_busy_timeout(source.db, 0);
    const Error inUse(3356, QStringLiteral("The database '%1' is in use by another program.").arg(path));
    try {
        if (firstText(source, QStringLiteral("PRAGMA journal_mode=DELETE"))
                .compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
            throw inUse;
        source.execNative(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
        source.execNative(QStringLiteral("BEGIN EXCLUSIVE"));
        source.execNative(QStringLiteral("COMMIT"));
    } catch (const Error &e) {
        if (e.number == errLocked || e.number == 3356)
            throw inUse;
        throw;
    }
    const CopyFile copy(copyTemplate.isEmpty() ? target + QStringLiteral(".compact.XXXXXX") : copyTemplate,
                        target);
    compactInto(source, copy.path(), &copy);
    try {
        faultPoint("compact.replace");
        copy.verify();
        if (std::rename(QFile::encodeName(copy.path()).constData(), QFile::encodeName(target).constData()) !=
            0)
            throw Error(errDiskIo, QStringLiteral("Could not replace '%1' by its compacted copy.").arg(path));
    } catch (...) {
        copy.remove();
        throw;
    }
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
