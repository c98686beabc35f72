/*
 * Builds and fills a station database for tests. Each insert opens its own connection and adds one
 * row through an empty selection. addTrack, addGroup, addPlaylist and addEntry fill in defaults,
 * let the caller's map override them, and insert through it.
 */
#include "tests/support/FixtureDb.h"

#include "library/StationSchema.h"
#include "tests/support/TestEnv.h"

#include <QDateTime>

namespace tvl::test {

// Without a path, each FixtureDb gets its own fresh folder, so two fixtures never share a file.
FixtureDb::FixtureDb(const QString &path)
    : m_path(path.isEmpty() ? freshDir(QStringLiteral("station")) + QStringLiteral("/tavolier.mdb") : path)
{
    createStationDatabase(m_path);
}

// The selection "where 0 = 1" returns no rows, so opening it costs the same for any table size.
// Moving to LastModified after Update makes the first field the stored row's key. A text first
// column gives 0, so callers with a text key, such as addTrack, return their own value.
qint64 FixtureDb::insert(const QString &table, const QVariantMap &values)
{
    jet::Database db = open();
    // An empty selection is enough to add through, however big the table.
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from [%1] where 0 = 1").arg(table));
    rs.AddNew();
    for (auto it = values.begin(); it != values.end(); ++it)
        rs.Fields(it.key()) = it.value();
    rs.Update();
    rs.setBookmark(rs.LastModified());
    // The first column of the playlist tables is their counter.
    const QVariant key = rs.Fields(0).Value();
    return key.metaType().id() == QMetaType::QString ? 0 : key.toLongLong();
}

// Each row becomes one string; for example, fields 7, Null and "Rock" give "7|<null>|Rock".
QStringList FixtureDb::rows(const QString &sql, const QVariantList &params) const
{
    jet::Database conn = open();
    jet::Recordset rs = conn.OpenRecordset(sql, params);
    QStringList out;
    for (; !rs.Eof(); rs.MoveNext()) {
        QStringList parts;
        for (int i = 0; i < rs.FieldCount(); ++i)
            parts << (rs.Fields(i).IsNull() ? QStringLiteral("<null>") : rs.Fields(i).AsText());
        out << parts.join(u'|');
    }
    return out;
}

// Without a given FID, the counter supplies one: the first call gives "100000001" and the next
// "100000002". A given FID leaves the counter untouched. DTime is built from ms: the default
// 180000 gives 3 and 0, so "03:00:00"; 200500 gives 3 and 20, so "03:20:00".
QString FixtureDb::addTrack(const QString &interpret, const QString &titel, const QVariantMap &more)
{
    const QString fid = more.contains(QStringLiteral("FID")) ? more.value(QStringLiteral("FID")).toString()
                                                             : QString::number(100000000 + ++m_nextFid);
    const int ms = more.value(QStringLiteral("DTimeMsec"), 180000).toInt();
    QVariantMap v{
        {QStringLiteral("FID"), fid},
        {QStringLiteral("Interpret"), interpret},
        {QStringLiteral("Titel"), titel},
        {QStringLiteral("Album"), QString()},
        {QStringLiteral("Path"), QStringLiteral("/music/") + interpret + QLatin1Char('/')},
        {QStringLiteral("DName"), titel + QStringLiteral(".mp3")},
        {QStringLiteral("DTimeMsec"), ms},
        {QStringLiteral("DTime"), QStringLiteral("%1:%2:00")
                                      .arg(ms / 60000, 2, 10, QLatin1Char('0'))
                                      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))},
        {QStringLiteral("DriveTyp"), 2},
        {QStringLiteral("DriveName"), QStringLiteral("music")},
        {QStringLiteral("DTSImport"), QDateTime(QDate(2024, 1, 15), QTime(10, 0))},
        {QStringLiteral("DKhz"), 44100},
        {QStringLiteral("DBit"), 192},
    };
    // QVariantMap::insert replaces an existing key, so values in more override the defaults above
    // or add further columns.
    for (auto it = more.begin(); it != more.end(); ++it)
        v.insert(it.key(), it.value());
    insert(QStringLiteral("db_all"), v);
    return fid;
}

int FixtureDb::addGroup(const QString &name, const QVariantMap &more)
{
    QVariantMap v{{QStringLiteral("Name"), name}};
    for (auto it = more.begin(); it != more.end(); ++it)
        v.insert(it.key(), it.value());
    return int(insert(QStringLiteral("pl_group"), v));
}

int FixtureDb::addPlaylist(const QString &name, int grid, const QVariantMap &more)
{
    QVariantMap v{{QStringLiteral("Name"), name},
                  {QStringLiteral("GRID"), grid},
                  {QStringLiteral("UpdateTime"), QDateTime(QDate(2024, 1, 15), QTime(10, 0))}};
    for (auto it = more.begin(); it != more.end(); ++it)
        v.insert(it.key(), it.value());
    return int(insert(QStringLiteral("pl_name"), v));
}

// The new SID is one above the largest in that playlist; for example, after SIDs 1 to 3 it is 4.
// The inner block ends its Database and Recordset before insert opens a connection of its own.
int FixtureDb::addEntry(int nid, const QString &fid, const QVariantMap &more)
{
    int sid = 1;
    {
        jet::Database db = open();
        jet::Recordset rs =
            db.OpenRecordset(QStringLiteral("select max(SID) from pl_all where PNID = ?"), {nid});
        sid = int(rs.Fields(0).AsLong()) + 1;
    }
    QVariantMap v{{QStringLiteral("PNID"), nid}, {QStringLiteral("FID"), fid}, {QStringLiteral("SID"), sid}};
    // A SID given in more replaces the computed one.
    for (auto it = more.begin(); it != more.end(); ++it)
        v.insert(it.key(), it.value());
    const int plid = int(insert(QStringLiteral("pl_all"), v));
    jet::Database db = open();
    // anzahl is recounted after the insert, so the count includes the new entry.
    db.Execute(QStringLiteral(
                   "update pl_name set anzahl = (select count(*) from pl_all where PNID = ?) where NID = ?"),
               {nid, nid});
    return plid;
}

} // namespace tvl::test
