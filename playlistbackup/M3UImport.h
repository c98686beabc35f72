#pragma once
// Reading an M3U playlist into the staging table TEMP_PLImportM3U: one row
// per entry the library holds or that could be imported, in file order.
// An entry is placed by the track identifier it carries, else by its file's
// folder and name (QU_FindFile); a listed audio file the library lacks is
// imported as a new track (M3UTrackImport).
//
// Where an entry's file is looked for: an absolute path as listed, through
// the folder mappings of "ChangeDir.conf" when it is not there (a Windows
// path of a playlist made on the station's old machines); a relative path in
// the playlist's own folder, never outside it. Only regular files count.
#include "library/TvlAllData.h"
#include "playlistbackup/M3UGenres.h"
#include "playlistbackup/M3UReader.h"
#include "playlistbackup/M3UTrackImport.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tvl {

class TvlM3U;
namespace jet {
class Database;
class QueryDef;
} // namespace jet

class M3UImport {
public:
    explicit M3UImport(TvlM3U &owner);
    ~M3UImport();

    void LoadPlaylist(const QString &sFileName);
    void LoadGenre();

private:
    // A line the reader could not take, reported with its number.
    void reportLine(const M3UReport &report);
    void SaveData(M3UEntry &entry);
    bool FindFID(const QString &fid);
    bool FindFile(M3UEntry &entry);
    // The local folder an entry's file lies in, with entry.Datei set to the
    // file; none (reported) when the folder cannot be found.
    std::optional<QString> locate(M3UEntry &entry);
    void stage(const M3UEntry &entry);
    // Writes the staged rows into TEMP_PLImportM3U in one transaction.
    void writeStaged(jet::Database &db);
    int id3v2TagsSetting() const;

    TvlM3U &m_m3u;
    M3UGenres m_genres;
    M3UTrackImport m_tracks;
    jet::Database *m_db = nullptr;             // open while LoadPlaylist runs
    std::unique_ptr<jet::QueryDef> m_findFile; // QU_FindFile of that database
    QList<QPair<M3UEntry, qint32>> m_staged;   // rows for TEMP_PLImportM3U with their SID
    QList<TvlAllData> NewTracks;               // new library rows of this call, written at its end
    QString M3UFolder;                         // the playlist file's folder
    bool m_onCdRom = false;                    // the playlist lies on a CD-ROM
    qint32 NextSID = 1;
};

} // namespace tvl
