/*
 * Carries the favourite marks of one tree table across its rebuild: save reads the marked rows'
 * key values and time stamp into m_rows and writes them as text lines to the favourites file, and
 * restore binds those in-memory values into one update per mark. restore therefore needs save to
 * have run on the same object first.
 */
#include "jobs/TreeFavourites.h"

#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/safewrite/SafeFile.h"

#include <QFile>

namespace tvl {

namespace {

// Null or invalid values become #NULL#; dates, times and booleans are wrapped in #; numbers are
// written with up to 15 significant digits, so 42 gives "42"; anything else is quoted.
QString valueText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QStringLiteral("#NULL#");
    switch (value.typeId()) {
    case QMetaType::QDateTime:
    case QMetaType::QDate: {
        const QDateTime t = value.toDateTime();
        // A value on the day tested here is written as its time alone, and one at midnight as its
        // date alone.
        if (t.date() == QDate(1899, 12, 30))
            return u'#' + t.time().toString(QStringLiteral("HH:mm:ss")) + u'#';
        if (t.time() == QTime(0, 0))
            return u'#' + t.date().toString(QStringLiteral("yyyy-MM-dd")) + u'#';
        return u'#' + t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u'#';
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("#TRUE#") : QStringLiteral("#FALSE#");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return u'"' + value.toString() + u'"';
    }
}

} // namespace

TreeFavourites::TreeFavourites(const QString &favouritesFile, const QString &table, const QStringList &keys,
                               Match match)
    : m_file(favouritesFile), m_table(table), m_keys(keys), m_match(match)
{
}

QString TreeFavourites::fileLine(const QVariantList &values)
{
    QStringList fields;
    for (const QVariant &value : values)
        fields << valueText(value);
    return fields.join(u',');
}

void TreeFavourites::save(jet::Database &db)
{
    m_rows.clear();
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select %1, tstamp from %2 where favorit <> 0")
                                             .arg(m_keys.join(QStringLiteral(", ")), m_table));
    for (; !rs.Eof(); rs.MoveNext()) {
        QVariantList row;
        // i runs to m_keys.size() inclusive to take the tstamp column after the keys.
        for (int i = 0; i <= m_keys.size(); ++i)
            row << rs.Fields(i).Value();
        m_rows << row;
    }
    QByteArray bytes;
    for (const QVariantList &row : m_rows)
        bytes += (fileLine(row) + QStringLiteral("\r\n")).toUtf8();
    // Whole and on the disk, or the saved marks stay as they were.
    if (!safewrite::writeWholeFile(m_file, bytes))
        throw jet::Error(75, QStringLiteral("Path/File access error (%1)").arg(m_file));
}

void TreeFavourites::restore(jet::Database &db) const
{
    // The marks come back from what was saved: values are bound, so names
    // with apostrophes or quotes and marks without time stamp match too.
    QStringList conditions;
    for (const QString &key : m_keys)
        conditions << key + (m_match == Match::Exact ? QStringLiteral("=? COLLATE BINARY")
                                                     : QStringLiteral("=?"));
    const QString sql = QStringLiteral("update %1 set tstamp=?, favorit=True where %2")
                            .arg(m_table, conditions.join(QStringLiteral(" and ")));
    for (const QVariantList &row : m_rows) {
        // The time stamp goes first for the set clause's placeholder, then the keys in order: keys
        // {"Genre","name"} and a row {Pop, X, t} bind {t, Pop, X}.
        QVariantList params{row.last()};
        params << row.mid(0, m_keys.size());
        db.Execute(sql, params);
    }
}

} // namespace tvl
