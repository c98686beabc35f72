/*
 * Opens the station database with synchronous=NORMAL durability and temporary storage kept in
 * memory.
 */
#include "importer/IntakeDatabase.h"

#include "platform/jet/Connection.h"

namespace tvl {

jet::Database openIntakeDatabase(const QString &path)
{
    jet::Database db(path);
    db.connection()->execNative(QStringLiteral("PRAGMA synchronous=NORMAL"));
    db.connection()->execNative(QStringLiteral("PRAGMA temp_store=MEMORY"));
    return db;
}

} // namespace tvl
