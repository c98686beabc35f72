#pragma once
// A seam under SQLite for tests: a file layer over the system's that calls a
// hook before every write and every flush of a database's main file and of
// its write-ahead log, so a test can stop or end the process in the middle
// of SQLite's own work (a compacted copy being written back, a log being
// folded into the file). Installed as SQLite's default for the process by
// the first call; without a hook it only passes the calls on.
#include <functional>

namespace tvl::test {

// step: "db.write", "db.sync", "wal.write" or "wal.sync".
void setFileStepHook(std::function<void(const char *step)> hook);

// Asked before every write of those files: true refuses it as a full disk
// would (SQLite's SQLITE_FULL), with nothing written.
void setFileStepRefusal(std::function<bool(const char *step)> refuse);

// Asked before every write of those files: an SQLite result code other than
// SQLITE_OK fails it with that code, with nothing written.
void setFileStepFailure(std::function<int(const char *step)> failure);

} // namespace tvl::test
