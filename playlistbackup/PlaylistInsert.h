#pragma once
// Adding the entries staged by an M3U import (TEMP_PLImportM3U) to a
// playlist: after its last entry (Append) or in front of a position
// (Insert). Each runs as one transaction with the undo snapshot taken
// before the change and the playlist's new count and backup flag: on any
// failure nothing of it remains.
//
// Undo snapshots are switched on per action by "Undo.conf" in the data
// folder: a line "Appen.Data.From.M3U.an" or "Insert.Data.From.M3U.an" (any
// case, blanks around it ignored); without the file no action is recorded.
#include <QString>

#include <functional>

namespace tvl {

class TvlM3U;
namespace jet {
class Database;
}

class PlaylistInsert {
public:
    explicit PlaylistInsert(TvlM3U &owner) : m_m3u(owner) {}

    void Append(qint32 lPNID);
    void Insert(qint32 lSID, qint32 lPNID);

    // Test seam: called before each staged row is added; throwing from it
    // fails the operation there.
    static void setRowFault(std::function<void(int row)> fault);

private:
    // Runs one playlist change as a single transaction, snapshot included; a
    // failure rolls all of it back and is reported under the operation's name.
    void inOneTransaction(const QString &operation, const std::function<void(jet::Database &)> &work);
    void UpdateAnzahl(jet::Database &db, qint32 nid);
    void RecordPlaylistUndo(qint32 pnid, jet::Database &db, const QString &actionKey);
    void LoadUndoConf();
    // Adds the staged rows to playlist pnid, numbered from firstSid on.
    void addStagedRows(jet::Database &db, qint32 pnid, qint32 firstSid);

    TvlM3U &m_m3u;
    QString UndoConfKeys; // "%key.an%" per switching line of Undo.conf, lower case; read once
};

} // namespace tvl
