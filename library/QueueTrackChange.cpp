/*
 * Runs a caller's change and writes the db_edit queue rows for the FIDs it reports, all in one
 * transaction on db. The single-track form turns its bool result into a one-element or empty FID
 * list and hands it to the list form.
 */
#include "library/QueueTrackChange.h"

#include "foundation/StepGuard.h"
#include "platform/jet/Database.h"

namespace tvl {

void QueueTrackChange(jet::Database &db, const QString &fid, const std::function<bool()> &change)
{
    QueueTrackChanges(db, [&] { return change() ? QStringList{fid} : QStringList(); });
}

void QueueTrackChanges(jet::Database &db, const std::function<QStringList()> &change)
{
    db.BeginTrans();
    try {
        QStringList fids = change();
        // Each FID gets one queue row even when change reports it twice. For example {a, b, a}
        // queues a, then b.
        fids.removeDuplicates();
        for (const QString &fid : std::as_const(fids))
            db.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
        db.CommitTrans();
    } catch (...) {
        // A transaction the database has ended itself is no second failure.
        tryStep([&] { db.Rollback(); });
        throw;
    }
}

} // namespace tvl
