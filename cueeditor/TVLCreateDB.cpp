/*
 * Copies database structure with the Jet layer. CreateDB deletes the target file with its -wal and
 * -shm companions and creates an empty database. The other methods open DbName as target and
 * ExternDBName as source on each call, then copy table structures or stored queries. Jet errors
 * are caught per method, though ClonDBStruktur and ClonTableStrukt open both databases outside
 * their try blocks.
 */
#include "cueeditor/TVLCreateDB.h"

#include "platform/jet/Jet.h"

#include <QFile>
#include <QFileInfo>

namespace tvl {

namespace {

// Stops with false at the first file that exists but cannot be removed, leaving any later
// companion in place.
bool removeDatabase(const QString &path)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(path + suffix) && !QFile::remove(path + suffix))
            return false;
    return true;
}

} // namespace

bool TVLCreateDB::CreateDB()
{
    try {
        if (!removeDatabase(DbName))
            return false;
        // The new database is closed at once; later calls open it again by name.
        jet::Database::CreateDatabase(DbName).Close();
        return true;
    } catch (const jet::Error &) {
        return false;
    }
}

void TVLCreateDB::ClonDBStruktur()
{
    jet::Database target(DbName);
    jet::Database source(ExternDBName);
    try {
        for (const jet::TableDef &t : source.TableDefs())
            if (t.Attributes == 0)
                jet::CopyTableStructure(source, t.Name, target);
        for (const QString &name : source.QueryDefNames())
            if (source.QueryDefs(name).Type() != jet::dbQUpdate)
                jet::CopyQueryDef(source, name, target);
    } catch (const jet::Error &) {
        // What was copied so far stays.
    }
}

void TVLCreateDB::ClonQuerydef(const QString &sName)
{
    try {
        jet::Database target(DbName);
        jet::Database source(ExternDBName);
        jet::CopyQueryDef(source, sName, target);
    } catch (const jet::Error &) {
    }
}

void TVLCreateDB::CreateQuerydef(const QString &sName, const QString &sSql)
{
    try {
        jet::Database target(DbName);
        try {
            // Deleting first makes the call replace an existing query of that name.
            target.DeleteQueryDef(sName);
        } catch (const jet::Error &) {
            // none of that name yet
        }
        target.CreateQueryDef(sName, sSql);
    } catch (const jet::Error &) {
    }
}

bool TVLCreateDB::ClonTableStrukt(const QString &sTableName, const QString &sNewTableName)
{
    jet::Database target(DbName);
    jet::Database source(ExternDBName);
    try {
        if (source.TableDefs(sTableName).Attributes != 0)
            return false;
        jet::CopyTableStructure(source, sTableName, target, sNewTableName);
        return true;
    } catch (const jet::Error &) {
        return false;
    }
}

} // namespace tvl
