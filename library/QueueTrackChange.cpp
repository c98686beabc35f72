#include "library/QueueTrackChange.h"

#include "foundation/StepGuard.h"
#include "platform/jet/Database.h"

namespace tvl {

void QueueTrackChange(jet::Database &db, const QString &fid, const std::function<bool()> &change)
{
    db.BeginTrans();
    try {
        if (change())
            db.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
        db.CommitTrans();
    } catch (...) {
        // A transaction the database has ended itself is no second failure.
        tryStep([&] { db.Rollback(); });
        throw;
    }
}

} // namespace tvl
