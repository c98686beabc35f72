#include "platform/jet/DBEngine.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <sqlite3.h>

namespace tvl::jet {

namespace {

std::function<void(const char *)> &hookRef()
{
    static std::function<void(const char *)> hook;
    return hook;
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
    hookRef() = std::move(hook);
}

void faultPoint(const char *step)
{
    if (hookRef())
        hookRef()(step);
}

namespace {

// Copies source into dst (compacted) and checks the copy: integrity and the
// row count of every table. A failed copy is removed.
void compactInto(Connection &source, const QString &dst)
{
    try {
        faultPoint("compact.copy");
        {
            Statement st = source.prepare(QStringLiteral("VACUUM INTO ?"));
            bindValue(source, st.get(), 1, dst);
            const int rc = sqlite3_step(st.get());
            if (rc != SQLITE_DONE)
                source.fail(rc, dst);
        }
        const QHash<QString, qint64> before = rowCounts(source);
        Connection copy(dst, false);
        faultPoint("compact.check");
        // quick_check reads every page once and checks its structure and
        // records (linear time); the full integrity_check would also match
        // every index entry against its row, which costs several times the
        // copy itself on a large library. The copy's indexes were just built
        // from its rows, and the row counts below cover completeness.
        const QString integrity = firstText(copy, QStringLiteral("PRAGMA quick_check"));
        if (integrity != QLatin1String("ok"))
            throw Error(errCompactCheckFailed,
                        QStringLiteral("The compacted copy is damaged: %1").arg(integrity));
        if (rowCounts(copy) != before)
            throw Error(errCompactCheckFailed,
                        QStringLiteral("The compacted copy does not hold every row of the database."));
    } catch (...) {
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

void CompactInPlace(const QString &path, const QString &tempPath)
{
    const QString temp = tempPath.isEmpty() ? path + QStringLiteral(".compact") : tempPath;
    if (!QFileInfo::exists(path))
        throw Error(errFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
    removeDatabaseFiles(temp);
    // Only a database nobody else has open may be replaced, and nobody may
    // open it until it is: the source leaves WAL (which needs it to be the
    // only connection) and is then held with an exclusive lock throughout.
    Connection source(path, false);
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
    compactInto(source, temp);
    try {
        faultPoint("compact.replace");
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
            throw Error(errDiskIo, QStringLiteral("Could not replace '%1' by its compacted copy.").arg(path));
    } catch (...) {
        removeDatabaseFiles(temp);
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
