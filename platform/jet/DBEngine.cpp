#include "platform/jet/DBEngine.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"
#include "platform/shell/Shell.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The system's reason for the last failed call.
QString systemReason(int error = errno)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Flushes a file's data (or a folder's entries) to the disk.
void syncFile(const QString &path, int flags = 0)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | flags);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw Error(error == ENOSPC ? errDiskFull : errDiskIo,
                    QStringLiteral("Could not write '%1' to the disk: %2").arg(path, systemReason(error)));
}

// The file a compacted copy is written to when it will replace a database:
// a new, empty file made exclusively under a name no other run can take,
// kept open so that the file standing under that name can be told from any
// other until it is renamed.
class CompactedCopy {
public:
    // copyTemplate ends with "XXXXXX"; database: the file whose permissions
    // the copy gets.
    CompactedCopy(const QString &copyTemplate, const QString &database)
    {
        QByteArray name = QFile::encodeName(copyTemplate);
        if (!name.endsWith("XXXXXX"))
            throw Error(errInvalidArgument, QStringLiteral("Invalid argument. (%1)").arg(copyTemplate));
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0) {
            const int error = errno;
            throw Error(error == ENOSPC ? errDiskFull : errDiskIo,
                        QStringLiteral("Could not create a file for the compacted copy of '%1' in '%2': %3")
                            .arg(database, QFileInfo(copyTemplate).absolutePath(), systemReason(error)));
        }
        m_path = QFile::decodeName(name);
        struct stat original;
        if (::stat(QFile::encodeName(database).constData(), &original) == 0)
            ::fchmod(m_fd, original.st_mode & 07777);
        ::fstat(m_fd, &m_id);
    }
    ~CompactedCopy() { ::close(m_fd); }
    CompactedCopy(const CompactedCopy &) = delete;
    CompactedCopy &operator=(const CompactedCopy &) = delete;

    const QString &path() const { return m_path; }
    int descriptor() const { return m_fd; }
    bool isStillOurs() const
    {
        struct stat now;
        return ::stat(QFile::encodeName(m_path).constData(), &now) == 0 && shell::isSameFile(now, m_id);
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
void compactInto(Connection &source, const QString &dst, const CompactedCopy *own = nullptr)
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

namespace {

// How long a compaction waits for a program that is writing the database,
// and for readers of old pages before the log can be set aside. Past that
// the database counts as in use and the compaction is tried another time.
constexpr int kWriteLockWaitMs = 2000;
constexpr int kCheckpointWaitMs = 10000;
// The byte of a database file that SQLite locks for reading before it takes
// a first lock on the file (its "pending" byte).
constexpr off_t kPendingByte = 0x40000000;

Error inUse(const QString &path)
{
    return Error(3356, QStringLiteral("The database '%1' is in use by another program.").arg(path));
}

// The database file itself (links resolved), its folder and name.
struct Target {
    QString file, folder, name;
};

Target resolve(const QString &path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty() || !QFileInfo(file).isFile())
        throw Error(errFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
    const QFileInfo info(file);
    return {file, info.absolutePath(), info.fileName()};
}

// Names of the copies of target that compactions with copyPrefix make (and
// their journal files).
QRegularExpression copyNames(const Target &target, const QString &copyPrefix)
{
    return QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(copyPrefix + target.name) +
                              QStringLiteral("\\.[A-Za-z0-9]{6}(-wal|-shm|-journal)?$"));
}

QStringList leftoverCopies(const Target &target, const QString &copyPrefix)
{
    const QRegularExpression names = copyNames(target, copyPrefix);
    QStringList found;
    for (const QString &name : QDir(target.folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (names.match(name).hasMatch())
            found << target.folder + u'/' + name;
    return found;
}

// The database's write lock, held from creation: nothing is committed
// meanwhile, and no other compaction of the same file can run. Copies are
// made only under it, so every copy found while it is held is a leftover.
Connection &takeWriteLock(Connection &holder, const QString &path)
{
    holder.setBusyTimeout(kWriteLockWaitMs);
    try {
        holder.beginWrite();
    } catch (const Error &e) {
        if (e.number == errLocked)
            throw inUse(path);
        throw;
    }
    holder.inExplicitTransaction = true; // rolled back when it closes
    return holder;
}

// Every page of the write-ahead log folded into the database file, so that
// nothing lives only in the log when it is set aside. Readers of older pages
// hold part of it back for a moment; the writers are held off by the caller.
void checkpointFully(Connection &source, const QString &path)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        int logged = -1, folded = -1;
        const int rc =
            sqlite3_wal_checkpoint_v2(source.db, "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &folded);
        if (rc == SQLITE_OK && logged == folded)
            return;
        if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY)
            source.fail(rc, path);
        if (waited.elapsed() >= kCheckpointWaitMs)
            throw inUse(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Makes programs that start to open a file wait, as they wait for any lock,
// by holding the byte SQLite locks before every first lock of a file; the
// programs that have the file open already are not held up. Released when
// it goes out of scope.
class OpenerBarrier {
public:
    // Holds the file open at fd (a descriptor of its own is taken).
    void hold(int fd, const QString &path)
    {
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)
            throw Error(errDiskIo, QStringLiteral("Could not lock '%1': %2").arg(path, systemReason()));
        m_fds.push_back(own);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kPendingByte;
        lock.l_len = 1;
        QElapsedTimer waited;
        waited.start();
        // Another program takes the byte only for a moment, while it locks.
        while (::fcntl(own, F_SETLK, &lock) != 0) {
            if ((errno != EACCES && errno != EAGAIN && errno != EINTR) ||
                waited.elapsed() >= kWriteLockWaitMs)
                throw inUse(path);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The database file at path, opened for that.
    void hold(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            throw Error(errDiskIo, QStringLiteral("Could not lock '%1': %2").arg(path, systemReason()));
        try {
            hold(fd, path);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    ~OpenerBarrier()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }

private:
    std::vector<int> m_fds;
};

void removeFile(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw Error(errDiskIo, QStringLiteral("Could not remove '%1': %2").arg(path, systemReason()));
}

} // namespace

void RemoveCompactionLeftovers(const QString &path, const QString &copyPrefix)
{
    const Target target = resolve(path);
    if (leftoverCopies(target, copyPrefix).isEmpty())
        return;
    Connection holder(target.file, false);
    takeWriteLock(holder, path);
    for (const QString &file : leftoverCopies(target, copyPrefix))
        QFile::remove(file);
}

void CompactInPlace(const QString &path, const QString &copyPrefix)
{
    // A link stays a link: the file it names is compacted and replaced, and
    // the copy is made beside that file, so the rename never crosses file
    // systems.
    const Target target = resolve(path);
    OpenerBarrier barrier; // released last, after the connections below
    Connection holder(target.file, false);
    takeWriteLock(holder, path);
    for (const QString &file : leftoverCopies(target, copyPrefix))
        QFile::remove(file);
    Connection source(target.file, false);
    const CompactedCopy copy(target.folder + u'/' + copyPrefix + target.name + QStringLiteral(".XXXXXX"),
                             target.file);
    compactInto(source, copy.path(), &copy);
    try {
        faultPoint("compact.replace");
        copy.verify();
        checkpointFully(source, path);
        // From here until the copy stands at the path, a program that
        // opens the database waits; one that has it open already finds the
        // file replaced at its next statement and opens the path anew.
        barrier.hold(target.file);
        barrier.hold(copy.descriptor(), copy.path());
        copy.verify();
        // The log and its index belong to the old file, and the new one
        // must not take them over: they go first (the old file holds every
        // page by now), then the copy takes the name.
        removeFile(target.file + QStringLiteral("-shm"));
        removeFile(target.file + QStringLiteral("-wal"));
        if (std::rename(QFile::encodeName(copy.path()).constData(),
                        QFile::encodeName(target.file).constData()) != 0)
            throw Error(
                errDiskIo,
                QStringLiteral("Could not replace '%1' by its compacted copy: %2").arg(path, systemReason()));
    } catch (...) {
        copy.remove();
        throw;
    }
    syncFile(target.folder, O_DIRECTORY);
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
