#pragma once
// A change of library tracks and their rows in the tag queue (db_edit), from
// which the tag writer later writes the tracks' values into their files.
#include <QString>
#include <QStringList>

#include <functional>

namespace tvl {

namespace jet {
class Database;
}

// Runs change and then queues fid (as given) in db_edit, both in one
// transaction on db: another program sees both or neither, so a tag writer
// that runs meanwhile never takes the queue row away while it still reads
// the old values, and a change is never kept without its queue row. change
// returns false when nothing is to be queued. A failure of either (thrown)
// rolls both back and reaches the caller.
void QueueTrackChange(jet::Database &db, const QString &fid, const std::function<bool()> &change);

// The same for a change of several tracks: change returns the FIDs of every
// track it changed, each queued once (in its first place).
void QueueTrackChanges(jet::Database &db, const std::function<QStringList()> &change);

} // namespace tvl
