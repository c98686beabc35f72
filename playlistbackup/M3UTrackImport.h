#pragma once
// Importing an audio file that an M3U playlist lists and the library lacks:
// its tags, tag record and stream data are read through the player control
// into a new library row, and the rows are written into db_all once the
// whole playlist is read. A file that carries a current tag record keeps
// its track identifier; any other file gets one from MakeFID, and its tag
// record is written unless the file is read-only.
#include "library/TvlAllData.h"

#include <QHash>
#include <QList>
#include <QString>

namespace tvl {

class M3UGenres;
class TvlM3U;
struct M3UEntry;
namespace jet {
class Database;
}
namespace shell {
struct DriveInfo;
}

class M3UTrackImport {
public:
    M3UTrackImport(TvlM3U &owner, const M3UGenres &genres) : m_m3u(owner), m_genres(genres) {}

    // The tag choice setting (ID3v2Tags) used by the next files.
    void setId3v2Tags(int value) { m_id3v2Tags = value; }
    // Forgets the drives met so far (a new playlist may meet others).
    void clearDrives() { m_drives.clear(); }

    // Both read entry.Datei, an existing regular file in entry.Path. On
    // success the entry takes the new track's FID and frames and its
    // playlist values are cleared; a result with an empty FID means the file
    // was not imported.
    TvlAllData ImportFileReadTag(M3UEntry &entry);
    TvlAllData ImportFile(M3UEntry &entry);

    // Writes the rows into db_all; a FID the library already holds is
    // skipped. Throws on any other error; rows written before it stay.
    void ImportData(jet::Database &db, const QList<TvlAllData> &rows);

private:
    QString choose(const QString &v1, const QString &v2, bool numeric, int length) const;
    void fillFileFacts(TvlAllData &row, const M3UEntry &entry);
    void takeIntoEntry(const TvlAllData &row, M3UEntry &entry) const;
    qint32 frameStopOf(qint32 storedStop, qint32 durationMs) const;
    QString commentOf() const;

    TvlM3U &m_m3u;
    const M3UGenres &m_genres;
    int m_id3v2Tags = 2;
    QHash<QString, QPair<qint32, QString>> m_drives; // folder -> drive type, volume name
};

} // namespace tvl
