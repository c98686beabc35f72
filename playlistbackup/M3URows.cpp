#include "playlistbackup/M3URows.h"

#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"

#include <QDateTime>
#include <QLocale>

namespace tvl::M3URows {

QList<M3URow> load(const QString &dbName, qint32 nid)
{
    jet::Database db(dbName);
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

QString logTimeStamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The four-digit year, as Windows' short date shows it (03.02.2014 on a German system).
    QString date = QLocale::system().dateFormat(QLocale::ShortFormat);
    if (!date.contains(QStringLiteral("yyyy")))
        date.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return QLocale::system().toString(now.date(), date) + QLatin1Char(' ') +
           now.time().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace tvl::M3URows
