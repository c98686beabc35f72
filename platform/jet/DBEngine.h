#pragma once
// Engine-level operations: compacting and copying structure.
#include <QString>
#include <functional>

namespace tvl::jet {

class Database;

// Writes a compacted copy of src to dst (which must not exist: 3204),
// flushes it to the disk and checks it (integrity and the row count of every
// table) before it returns; a copy that fails is removed and the error
// reaches the caller.
void CompactDatabase(const QString &src, const QString &dst);

// Compacts the database at path in place (at its target when path is a
// symbolic link, so the link stays a link). The compacted copy is made
// beside that file, in its own folder, as a new file of a name no other run
// can take: copyPrefix, the file's name, "." and six characters made
// unique, created exclusively, with the database's permissions. It is made
// and checked while the database's write lock is held (programs may read
// meanwhile, and programs that write wait as for any lock); then that very
// file, and no other that may have come to stand under its name, is renamed
// over the original and the folder is flushed. Programs that keep the
// database open go on with the new file at their next statement (see
// Connection). Copies a killed run left are removed under the same lock. A
// failure at any step leaves the original as it was and removes the copy;
// its error names the system's reason. Error 3356 when another program
// holds the write lock, or reads old pages, for too long.
void CompactInPlace(const QString &path, const QString &copyPrefix = QStringLiteral("~compact."));

// Removes the copies (named as above) that killed compactions of the
// database at path left beside it, under the database's write lock; Error
// 3356 when the lock cannot be had now.
void RemoveCompactionLeftovers(const QString &path, const QString &copyPrefix);

// Copies one table's structure (fields, defaults, indexes; no rows, no
// required flags) into dst under newName (empty: the same name). Tables of
// the engine itself are not copied. 3265 when src lacks the table.
void CopyTableStructure(Database &src, const QString &table, Database &dst, const QString &newName = {});

// Copies every table's structure and every stored query of src into dst.
void CopyDatabaseStructure(Database &src, Database &dst);

// Copies one stored query (by name) from src to dst.
void CopyQueryDef(Database &src, const QString &name, Database &dst);

// DAO's Idle(dbRefreshCache): committed rows are visible to every
// connection's next read, so there is nothing to refresh.
inline constexpr int dbRefreshCache = 8;
inline void Idle(int = dbRefreshCache) {}

// Test seam: called before every write ("write": a statement, a stored
// action query, a recordset's Update or Delete) and at the steps of
// compaction ("compact.copy", "compact.sync", "compact.check",
// "compact.replace"); a hook that throws (e.g. Error(3026, "Not enough space
// on disk.")) makes that step fail as a full disk or refused write would,
// with nothing written. Compaction calls it from worker threads too, but
// never for two steps at once.
void setFaultHook(std::function<void(const char *step)> hook);

} // namespace tvl::jet
