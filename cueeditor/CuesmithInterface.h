#pragma once
// The hand-over record of one track: the station player writes the track the
// cue editor is to edit into "global.cuesmith" in the data folder, twelve
// lines ended by CR LF, and the editor reads them into this record. The
// editor window and the monitor panel share one record for the whole run.
#include <QString>
#include <QtGlobal>

namespace tvl {

class CuesmithInterface {
public:
    QString sCuesmithFile;       // the file; empty: dataFolder + "/global.cuesmith"
    QString sFileName;           // line 3: the audio file the monitor panel opens
    QString sPath;               // line 11: the track's folder as the player keeps it
    QString sDatei;              // line 2: the file path as the player keeps it
    QString sFID;                // line 1: the track identifier
    qint32 lPlID = 0;            // line 5: playlist entry the track came from (-1: a library track)
    qint32 lStartFrame = 0;      // line 7
    qint32 lStopFrame = 0;       // line 8
    qint32 lGxMessageHandle = 0; // line 4: where answers and results go
    QString sTitel;              // line 10
    QString sInterpret;          // line 9
    qint32 lSoundCardId = 0;     // line 6: carried only
    qint32 lBPM = 0;             // line 12

    // Reads the file into a fresh record and takes it only when all twelve
    // lines were read: a missing, unreadable or short file leaves every field
    // as it was (only sCuesmithFile gets the default path when it was empty)
    // and returns false with the reason in *why. The player writes the
    // machine's ANSI code page; a file in UTF-8 is read as UTF-8.
    bool CuesmithLoad(const QString &dataFolder, QString *why = nullptr);
    // Writes the twelve lines in Windows-1252 with CR LF, replacing the file.
    // False when it could not be written.
    bool CuesmithSave(const QString &dataFolder);
    // Deletes the file named by sCuesmithFile (no default path); failures
    // are ignored.
    void CuesmithKill();

    // Line readers of the file format.
    static QString bareValue(const QString &line);
    static qint32 numberValue(const QString &line);

private:
    QString choosePath(const QString &dataFolder);
};

} // namespace tvl
