#pragma once
// A small database for the layer's tests: one track table with a text key,
// a counter table and a Yes/No column.
#include "platform/jet/Connection.h"
#include "platform/jet/Jet.h"
#include "tests/support/TestEnv.h"

#include <sqlite3.h>

namespace tvl::test {

inline QString makeLayerDb()
{
    using namespace tvl::jet;
    const QString path = freshDir(QStringLiteral("jet")) + QStringLiteral("/t.mdb");
    Database db = Database::CreateDatabase(path);
    // The PrimaryKey index on FID is the one UniqueIndexIgnoresCase relies on to refuse a key that
    // differs only in case.
    TableDef tracks{QStringLiteral("tracks"),
                    0,
                    {textField(QStringLiteral("FID"), 50), textField(QStringLiteral("Interpret")),
                     textField(QStringLiteral("Titel")),
                     field(QStringLiteral("Len"), dbLong, QStringLiteral("0")),
                     field(QStringLiteral("DEL"), dbBoolean, QStringLiteral("False")),
                     field(QStringLiteral("Play"), dbDate), field(QStringLiteral("Picture"), dbLongBinary)},
                    {IndexDef{QStringLiteral("PrimaryKey"), {QStringLiteral("FID")}, true, true},
                     IndexDef{QStringLiteral("Interpret"), {QStringLiteral("Interpret")}, false, false}}};
    db.CreateTableDef(tracks);
    TableDef entries{QStringLiteral("entries"),
                     0,
                     {counterField(QStringLiteral("ID")), textField(QStringLiteral("FID"), 50),
                      field(QStringLiteral("SID"), dbLong), textField(QStringLiteral("Note"))},
                     {IndexDef{QStringLiteral("PrimaryKey"), {QStringLiteral("ID")}, true, true}}};
    db.CreateTableDef(entries);
    return path;
}

// What a checking pragma reports ("PRAGMA quick_check", "PRAGMA
// integrity_check"): "ok" for a whole database.
inline QString checkResult(tvl::jet::Database &db, const char *pragma)
{
    QString result;
    sqlite3_exec(
        db.connection()->db, pragma,
        [](void *out, int, char **values, char **) {
            *static_cast<QString *>(out) += QString::fromUtf8(values[0]);
            return 0;
        },
        &result, nullptr);
    return result;
}

} // namespace tvl::test
