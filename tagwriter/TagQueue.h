#pragma once
// The station's tag queue (table db_edit) as one pass of the tag writer sees
// it: the queued tracks with their library columns, taken once at the start
// of the pass, and the removal of a written track's queue rows.
//
// The queue rows are read before the tracks' columns, so every row a track
// is removed with was queued before its values were read: an edit queued
// while the pass runs keeps its row and is written by the next pass, even
// for a track this pass writes.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

namespace tvl {

// One queued track: the columns of the queue view and the queue rows (row
// ids of db_edit) that stood for it when the pass began.
class QueuedTrack {
public:
    // Null for a missing or Null column; names without regard to case.
    QVariant value(const QString &column) const { return m_columns.value(column.toLower()); }
    bool isNull(const QString &column) const { return value(column).isNull(); }
    // The column's value as text; an empty text for Null.
    QString text(const QString &column) const;

    void setValue(const QString &column, const QVariant &value) { m_columns.insert(column.toLower(), value); }

    QList<qint64> queueRows;

private:
    QHash<QString, QVariant> m_columns;
};

class TagQueue {
public:
    // The queue view's columns the pass reads.
    static const QStringList &Columns();

    explicit TagQueue(const QString &dbName);

    // The queued tracks in the order of the queue view, each with its queue
    // rows; a track queued after the rows were read is left out. A database
    // or view that cannot be read throws (tvl::jet::Error).
    QList<QueuedTrack> Snapshot();

    // Deletes the tracks' queue rows of the snapshot, and no other row, in
    // one transaction: all of them or, on a failure (thrown), none.
    void Remove(const QList<QueuedTrack> &tracks);

private:
    QString m_dbName;
};

} // namespace tvl
