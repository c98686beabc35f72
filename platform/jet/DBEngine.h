#pragma once
// Engine-level operations: compacting and copying structure.
#include <QString>
#include <QtGlobal>
#include <functional>

namespace tvl::jet {

class Database;

// Writes a compacted copy of src to dst (which must not exist: 3204),
// flushes it to the disk and checks it (integrity and the row count of every
// table) before it returns; a copy that fails is removed and the error
// reaches the caller.
void CompactDatabase(const QString &src, const QString &dst);

// What a compaction did.
struct Compaction {
    qint64 size = 0;     // the database's size in bytes once its log is folded into the file
    bool folded = false; // folded now: the file has that size; else the next checkpoint folds it
};

// Compacts the database at path where it lies: SQLite's VACUUM on the file
// in use, under the database's own write lock, then its write-ahead log
// folded into the file and emptied. The file stays the very file it was
// (inode, owner, group, mode, extended attributes, links), and so do its
// log and index: programs that have it open read on meanwhile and see the
// compacted pages at their next transaction, and programs that write wait as
// for any lock.
//
// Room is checked first: SQLite builds the compacted copy in its temporary
// folder (sqlite3_temp_directory, SQLITE_TMPDIR, TMPDIR, /var/tmp, /usr/tmp,
// /tmp, the current folder: the first that can be written) and then writes
// it into the log beside the database; without room for both, nothing runs
// and error 3026 says which place lacks how much.
//
// A failure or a kill at any moment leaves the database as it was, for
// every program, with nothing lost: the compacted pages count only once
// their transaction has committed, and SQLite's working copy has no name.
// A VACUUM that fails gives back the room its pages took in the log (the
// log emptied, unless a program reads it all the while: then it keeps its
// size and is reused by the next writer), so no program's later write finds
// the disk full because of it; a full temporary folder is named as such.
// Error 3356 when another program holds the write lock for too long.
//
// Once the VACUUM has committed the compaction counts as done: a program
// reading old pages all the while, or another program folding the log just
// then, only leaves the fold to the next checkpoint (any program's, or the
// last connection's close); the result says which.
Compaction CompactInPlace(const QString &path);

// The database's size in bytes as its pages count it: what its file holds
// once the write-ahead log is folded in.
qint64 DatabaseSize(const QString &path);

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
// compaction: "compact.copy" once the room is checked, before the compacted
// copy is made and, while a hook is set, again and again while it is made;
// "compact.fold" once it has committed, before the log is folded into the
// file. A hook that throws (e.g. Error(3026, "Not enough space on disk."))
// makes that step fail as a full disk or refused write would (a fold that
// fails is left to the next checkpoint); a hook may also end the process
// there, as a kill would. CompactDatabase calls it at
// "compact.copy", "compact.sync" and "compact.check".
void setFaultHook(std::function<void(const char *step)> hook);

} // namespace tvl::jet
