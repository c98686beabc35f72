/*
 * Snapshot first reads the db_edit row ids grouped by FID, then reads the VDB_ISEDIT view. It maps
 * each name in Columns() to a view field by case-insensitive name and keeps only tracks whose FID
 * has rows. Remove deletes exactly those row ids, per FID and in chunks, inside one transaction;
 * on any exception it rolls back and rethrows.
 */
#include "tagwriter/TagQueue.h"

#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"

namespace tvl {

namespace {
// Row ids bound in one statement, well below the database's limit.
constexpr qsizetype kRowsPerStatement = 500;
} // namespace

QString QueuedTrack::text(const QString &column) const
{
    const QVariant v = value(column);
    return v.isNull() ? QString() : v.toString();
}

const QStringList &TagQueue::Columns()
{
    static const QStringList columns = {
        QStringLiteral("Path"),       QStringLiteral("DName"),     QStringLiteral("FID"),
        QStringLiteral("Titel"),      QStringLiteral("Interpret"), QStringLiteral("Album"),
        QStringLiteral("Jahr"),       QStringLiteral("Kommentar"), QStringLiteral("Note"),
        QStringLiteral("Track"),      QStringLiteral("BPM"),       QStringLiteral("DTimeMsec"),
        QStringLiteral("DBit"),       QStringLiteral("DKhz"),      QStringLiteral("Normalize"),
        QStringLiteral("FrameStart"), QStringLiteral("FrameStop"), QStringLiteral("Kategorie"),
        QStringLiteral("Genre"),      QStringLiteral("Situation"), QStringLiteral("Tempo"),
        QStringLiteral("Stimmung"),   QStringLiteral("User1"),     QStringLiteral("User2"),
        QStringLiteral("User3"),      QStringLiteral("User4"),     QStringLiteral("User5"),
        QStringLiteral("Image")};
    return columns;
}

TagQueue::TagQueue(const QString &dbName) : m_dbName(dbName) {}

QList<QueuedTrack> TagQueue::Snapshot()
{
    jet::Database db(m_dbName);

    // The queue rows first: whatever is queued after this read stays queued.
    QHash<QString, QList<qint64>> rowsByFid;
    {
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("select rowid as queue_row, fid from db_edit"));
        while (!rs.Eof()) {
            // Field 1 is the fid, used as text, and field 0 is the row id; several rows of one FID
            // are kept in the order they are read.
            rowsByFid[rs.Fields(1).AsText()].append(rs.Fields(0).AsLong());
            rs.MoveNext();
        }
        rs.Close();
    }

    QList<QueuedTrack> tracks;
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("VDB_ISEDIT"));
    QList<int> indexes;
    const QStringList names = rs.FieldNames();
    for (const QString &column : Columns()) {
        // A column the view lacks keeps index -1 and is stored as Null for every track.
        qsizetype at = -1;
        for (qsizetype i = 0; i < names.size() && at < 0; ++i)
            if (names[i].compare(column, Qt::CaseInsensitive) == 0)
                at = i;
        indexes.append(int(at));
    }
    while (!rs.Eof()) {
        QueuedTrack track;
        for (qsizetype c = 0; c < Columns().size(); ++c)
            track.setValue(Columns()[c], indexes[c] < 0 ? QVariant() : rs.Fields(indexes[c]).Value());
        // A view row whose FID had no queue row when the rows were read gets an empty list and is
        // dropped.
        track.queueRows = rowsByFid.value(track.text(QStringLiteral("FID")));
        if (!track.queueRows.isEmpty())
            tracks.append(track);
        rs.MoveNext();
    }
    rs.Close();
    db.Close();
    return tracks;
}

void TagQueue::Remove(const QList<QueuedTrack> &tracks)
{
    jet::Database db(m_dbName);
    db.BeginTrans();
    try {
        for (const QueuedTrack &track : tracks) {
            // The rows of this FID that the snapshot saw; the FID guards
            // against a row id given anew to a row queued since.
            const QList<qint64> &rows = track.queueRows;
            for (qsizetype first = 0; first < rows.size(); first += kRowsPerStatement) {
                // The FID is bound first and the row ids after it, for example "delete from
                // db_edit where fid = ? and rowid in (?,?,?)".
                QVariantList params{track.text(QStringLiteral("FID"))};
                QStringList marks;
                for (qsizetype i = first; i < qMin(rows.size(), first + kRowsPerStatement); ++i) {
                    params.append(rows[i]);
                    marks.append(QStringLiteral("?"));
                }
                db.Execute(QStringLiteral("delete from db_edit where fid = ? and rowid in (") +
                               marks.join(u',') + u')',
                           params);
            }
        }
        db.CommitTrans();
    } catch (...) {
        // Any exception, std or not, rolls back every delete of the call before it is thrown on.
        db.Rollback();
        throw;
    }
    db.Close();
}

} // namespace tvl
