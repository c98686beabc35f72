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

// Compacts the database at path where it lies: SQLite's VACUUM on the file
// in use, under the database's own write lock, then its write-ahead log
// folded into the file and emptied. The file stays the very file it was
// (inode, owner, group, mode, extended attributes, links), and so do its
// log and index: programs that have it open read on meanwhile and see the
// compacted pages at their next transaction, and programs that write wait as
// for any lock. A failure or a kill at any moment leaves the database as it
// was, for every program, with nothing lost: the compacted pages count only
// once their transaction has committed, and SQLite's working copy has no
// name, so nothing is left behind. Error 3356 when another program holds the
// write lock, or reads old pages, for too long, or is folding the log into
// the file itself just then (the database may then be compacted, its file
// not yet shrunk: the next run finishes it).
void CompactInPlace(const QString &path);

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
// compaction: "compact.copy" before the compacted copy is made and, while a
// hook is set, again and again while it is made; "compact.fold" once it has
// committed, before the log is folded into the file. A hook that throws
// (e.g. Error(3026, "Not enough space on disk.")) makes that step fail as a
// full disk or refused write would, with nothing written; a hook may also
// end the process there, as a kill would. CompactDatabase calls it at
// "compact.copy", "compact.sync" and "compact.check".
void setFaultHook(std::function<void(const char *step)> hook);

} // namespace tvl::jet
