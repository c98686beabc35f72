#pragma once
// Files the station's player writes for the suite, written from given values:
// the status file "CurrentSatus.tvl" and the cue editor's hand-over file.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tvl::test {

// The player's state as it stores it in the packed 860-byte record.
struct CurrentStatus {
    QString Titel;
    QString Interpret;
    QString TrackNo;
    QString PlayerPlay = QStringLiteral("0"); // "0" while the player does not play
    QString PlayerFID;
    QString PlayerFIDNext;
    QString PlayerPLID;
    QString PlayerPLIDNext;
    QString PlayerPNID;
    qint16 Talkover = 2; // as stored: readers subtract 2
    qint32 Position = 0;
    qint16 PercentPosition = 0;
    qint32 PositionStopp = 0;
};

constexpr int CurrentStatusRecordSize = 860;
inline const QString StatusFileName = QStringLiteral("CurrentSatus.tvl");

// The record: texts in Windows-1252, cut to their width or padded with
// blanks; numbers little-endian.
QByteArray packCurrentStatus(const CurrentStatus &status);

// Replaces dataFolder/CurrentSatus.tvl with the record (atomically, so a
// reader never sees half of it). False when it cannot be written.
bool writeStatusFile(const QString &dataFolder, const CurrentStatus &status);

// One track handed to the cue editor: twelve lines ended by CR LF.
struct HandOver {
    QString sFID;
    QString sDatei;
    QString sFileName;
    qint32 lGxMessageHandle = 0;
    qint32 lPlID = 0;
    qint32 lSoundCardId = 0;
    qint32 lStartFrame = 0;
    qint32 lStopFrame = 0;
    QString sInterpret;
    QString sTitel;
    QString sPath;
    qint32 lBPM = 0;
};

// A library track (no playlist, lPlID -1) handed over by the player whose
// message handle is playerHandle: the file under both of its names.
HandOver libraryHandOver(const QString &fid, const QString &file, qint32 playerHandle, const QString &artist,
                         const QString &title);

inline const QString HandOverFileName = QStringLiteral("global.cuesmith");

enum class TextEncoding { Windows1252, Utf8 };

// The file's bytes in line order FID, Datei, FileName, handle, PlID, sound
// card, start, stop, Interpret, Titel, Path, BPM. The player writes the
// machine's ANSI code page (Windows-1252); UTF-8 is there for readers that
// must take both.
QByteArray packHandOver(const HandOver &handOver, TextEncoding encoding = TextEncoding::Windows1252);

// Writes the hand-over file at path (usually dataFolder/global.cuesmith).
bool writeHandOverFile(const QString &path, const HandOver &handOver,
                       TextEncoding encoding = TextEncoding::Windows1252);

} // namespace tvl::test
