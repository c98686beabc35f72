#pragma once
// A station database for tests, made in a temporary folder and filled in a
// few lines:
//
//   tvl::test::FixtureDb db;                              // empty schema, fresh folder
//   QString fid = db.addTrack("Die Ärzte", "Westerland");  // returns the FID
//   int grid = db.addGroup("Rock");
//   int nid = db.addPlaylist("Sommer", grid);
//   int plid = db.addEntry(nid, fid);                      // next SID; anzahl recounted
//   db.addTrack("Abba", "Waterloo", {{"DEL", true}, {"BPM", "120"}});
//   tvl::jet::Database conn = db.open();  /  QString path = db.path();
//
// Tracks get plausible defaults (folder, file name, duration, drive type,
// import time); any db_all, pl_group, pl_name or pl_all column can be set
// through the map of further values.
#include "platform/jet/Database.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tvl::test {

class FixtureDb {
public:
    // Creates "tavolier.mdb" in a fresh temporary folder, or at path.
    explicit FixtureDb(const QString &path = {});

    QString path() const { return m_path; }
    jet::Database open() const { return jet::Database(m_path); }

    QString addTrack(const QString &interpret, const QString &titel, const QVariantMap &more = {});
    int addGroup(const QString &name, const QVariantMap &more = {});
    // grid -2 makes a wish list.
    int addPlaylist(const QString &name, int grid, const QVariantMap &more = {});
    int addEntry(int nid, const QString &fid, const QVariantMap &more = {});

    // Inserts one row with the given columns; returns the new row's counter
    // (or rowid) value.
    qint64 insert(const QString &table, const QVariantMap &values);

    // The rows an SQL text gives, each as its values joined by "|", Null as
    // "<null>": what tests compare a table's content with.
    QStringList rows(const QString &sql, const QVariantList &params = {}) const;

private:
    QString m_path;
    int m_nextFid = 0;
};

} // namespace tvl::test
