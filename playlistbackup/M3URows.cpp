#include "playlistbackup/M3URows.h"

#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"

namespace tvl::M3URows {

QList<M3URow> load(const QString &dbName, qint32 nid)
{
    jet::Database db(dbName);
    return load(db, nid);
}

QList<M3URow> load(jet::Database &db, qint32 nid)
{
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from vpl_save where nid=?"), {nid});
    const QStringList names = rs.FieldNames();
    QList<M3URow> rows;
    for (qint32 position = 1; !rs.Eof(); rs.MoveNext(), ++position) {
        M3URow row;
        row.position = position;
        for (int i = 0; i < names.size(); ++i)
            row.values.insert(names[i].toLower(), rs.Fields(i).Value());
        rows << row;
    }
    return rows;
}

bool hasM3uExtension(const QString &fileName)
{
    const QString last = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && last.mid(dot + 1).toLower() == QStringLiteral("m3u");
}

} // namespace tvl::M3URows
