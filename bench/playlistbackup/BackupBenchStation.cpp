/*
 * Fills a fixture-made station database with a track library, playlist groups and playlists whose
 * entries all point at library tracks, in one transaction committed and closed at the end.
 */
#include "bench/playlistbackup/BackupBenchStation.h"

#include "platform/jet/Database.h"

#include <QStringList>

namespace tvl::bench {

void fillStation(const QString &path, const StationSize &size)
{
    jet::Database db(path);
    db.BeginTrans();
    const QStringList genres = {"Pop", "Rock", "Schlager", "Jazz", "Oldies"};
    // Track i gets FID 100000000000 + i; artists repeat every 700 tracks and folders every 300.
    for (int i = 0; i < size.tracks; ++i)
        db.Execute(
            QStringLiteral("insert into db_all (FID, Interpret, Titel, Genre, BPM, DTimeMsec, Path, DName) "
                           "values (?, ?, ?, ?, ?, ?, ?, ?)"),
            {QString::number(100000000000LL + i), QStringLiteral("Künstler %1").arg(i % 700),
             QStringLiteral("Titel Nummer %1").arg(i), genres[i % genres.size()], QStringLiteral("120"),
             150000 + i % 90000, QStringLiteral("/srv/musik/%1/").arg(i % 300),
             QStringLiteral("titel-%1.mp3").arg(i)});
    for (int g = 1; g <= size.groups; ++g)
        db.Execute(QStringLiteral("insert into pl_group (GRID, Name, SID) values (?, ?, ?)"),
                   {g, QStringLiteral("Gruppe %1").arg(g), g});
    for (int p = 1; p <= size.playlists; ++p) {
        db.Execute(
            QStringLiteral("insert into pl_name (NID, Name, GRID, SID, sicherung) values (?, ?, ?, ?, ?)"),
            {p, QStringLiteral("Sendung %1").arg(p), 1 + p % size.groups, p, true});
        for (int e = 0; e < size.entries; ++e)
            db.Execute(
                QStringLiteral("insert into pl_all (PNID, FID, SID, Volume, Pitch, FrameStart, FrameStop, "
                               "MixTime) values (?, ?, ?, 7000, 0, 0, 0, 0)"),
                {p, QString::number(100000000000LL + (qint64(p) * 37 + e * 101) % size.tracks), e + 1});
    }
    db.CommitTrans();
    db.Close();
}

} // namespace tvl::bench
