#pragma once
// The station database as Intake opens it: one transaction per staged or
// committed row, so a crash loses nothing half done. The write-ahead log is
// not flushed to the disk at every one of these commits (SQLite's
// synchronous=NORMAL): a program crash keeps every commit, a power cut may
// take back the last few whole rows, never part of one.
#include "platform/jet/Database.h"

namespace tvl {

jet::Database openIntakeDatabase(const QString &path);

} // namespace tvl
