#pragma once
// The player's status record "CurrentSatus.tvl": one packed record of 860
// bytes that the station player rewrites. Texts are Windows-1252, padded with
// blanks; integers little-endian and signed.
#include "foundation/Mod_API.h"

#include <QString>
#include <QtGlobal>

namespace tvl {

class TvlCurrentStatus {
public:
    static constexpr int RecordSize = 860;

    // dataPath: the data folder holding "CurrentSatus.tvl".
    explicit TvlCurrentStatus(const QString &dataPath = GetDataPath());

    QString Titel;
    QString Interpret;
    QString TrackNo;
    // The stored value minus 2 (kept wide enough for every stored value).
    int Talkover = 0;
    qint32 Position = 0;
    QString PlayerPlay;
    QString PlayerFID;
    QString PlayerPLID;
    QString PlayerPLIDNext;
    QString PlayerFIDNext;
    QString PlayerPNID;
    qint16 PercentPosition = 0;
    qint32 PositionStopp = 0;

    // Reads the record into the fields. A missing file is created empty; a
    // record shorter than 860 bytes (a player still writing), or anything
    // but a regular file at the name (a pipe, a device), leaves the fields
    // as they were, without waiting.
    void Load();
    // Writes the fields as a record at the start of the file; Load then gives
    // back the same fields.
    void Save();

    QString filePath() const { return m_path; }

private:
    QString m_path;
};

} // namespace tvl
