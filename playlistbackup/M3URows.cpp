#include "playlistbackup/M3URows.h"

#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/RowReader.h"

namespace tvl::M3URows {

QList<M3URow> load(const QString &dbName, qint32 nid)
{
    jet::Database db(dbName);
    return load(db, nid);
}

namespace {
const QString &entriesSql()
{
    static const QString sql = QStringLiteral("select * from vpl_save where nid=?");
    return sql;
}
} // namespace

QList<M3URow> load(jet::Database &db, qint32 nid)
{
    jet::Recordset rs = db.OpenRecordset(entriesSql(), {nid});
    QStringList names = rs.FieldNames();
    for (QString &name : names)
        name = name.toLower();
    QList<M3URow> rows;
    for (qint32 position = 1; !rs.Eof(); rs.MoveNext(), ++position) {
        M3URow row;
        row.position = position;
        for (int i = 0; i < names.size(); ++i)
            row.values.insert(names[i], rs.Fields(i).Value());
        rows << row;
    }
    return rows;
}

std::unique_ptr<jet::RowReader> reader(jet::Database &db)
{
    return std::make_unique<jet::RowReader>(db, entriesSql());
}

ValueColumns::ValueColumns(const jet::RowReader &reader)
{
    const QStringList names = reader.columnNames();
    // The last of equal names, as in an M3URow's values.
    auto indexOf = [&](const QString &name) {
        for (int i = int(names.size()) - 1; i >= 0; --i)
            if (names[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    plname = indexOf(QStringLiteral("plname"));
    for (int c = 0; c < M3UFile::ColumnCount; ++c)
        index[c] = indexOf(M3UFile::columnNames()[c]);
}

M3UFile::Values ValueColumns::values(const jet::RowReader &reader) const
{
    M3UFile::Values values;
    for (int c = 0; c < M3UFile::ColumnCount; ++c)
        if (index[c] >= 0)
            values[c] = reader.value(index[c]);
    return values;
}

bool hasM3uExtension(const QString &fileName)
{
    const QString last = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && last.mid(dot + 1).toLower() == QStringLiteral("m3u");
}

} // namespace tvl::M3URows
