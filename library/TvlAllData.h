#pragma once
// One library track with every stored column, its resolved audio file and
// its parsed styles.
#include "library/TVLMixStyle.h"
#include "library/TvlEQStyle.h"

#include <QString>
#include <memory>

namespace tvl {

struct TvlAllData {
    QString FID; // track identifier (decimal digits), the key of db_all
    QString Titel;
    qint32 Pitch = 0;  // the station's pitch setting; 0 none
    qint32 Volume = 0; // the station's track volume; 0 default
    QString Track;     // track number, two digits
    QString Note;      // rating "1" to "5"; empty when unrated
    QString Interpret;
    QString Kommentar;
    QString Album;
    QString Jahr;
    QString GenreName;     // the genre's name (column Genre)
    qint32 Genre_ID = 0;   // ID3v1 genre number; only the playlist import fills it
    QString DName;         // file name without folder
    qint32 DTimeMsec = 0;  // duration in milliseconds
    qint32 DLen = 0;       // file length in bytes
    QString DTime;         // duration as "mm:ss:hh"
    QString DTSDatei;      // the file's modification time when imported, as text
    QString DTSImport;     // moment of the import, as text
    qint32 DKhz = 0;       // sample rate as the player control reports it
    qint32 DBit = 0;       // bit rate as the player control reports it
    QString BPM;           // tempo in beats per minute; empty while not measured
    qint32 DEL = 0;        // -1: the track is deleted
    qint32 FrameStart = 0; // default start cue, in frames
    qint32 FrameStop = 0;  // default stop cue, in frames (the track's end when stored as 0)
    qint32 Normalize = 0;  // measured peak level; 0 not measured
    QString Play;          // last time played, as text
    qint32 PlayCountDay = 0;
    qint32 PlayCountAll = 0;
    QString Path;        // the file's folder as stored (may end in a backslash)
    qint32 DriveTyp = 0; // volume kind: 0 unknown, 1 removable, 2 fixed, 3 network, 4 CD-ROM, 5 RAM disk
    QString DriveName;   // volume name (on a CD-ROM with the disc identifier)
    QString MixIn;       // mix-in style text
    QString MixOut;      // mix-out style text
    QString eq;          // EQ style text
    qint32 MixTime = 0;  // cross-fade time in milliseconds; 0 default
    std::shared_ptr<TVLMixStyle> MixStyleIN;
    std::shared_ptr<TVLMixStyle> MixStyleOUT;
    QString Datei;                      // the audio file as found on disk
    std::shared_ptr<TvlEQStyle> EQSyle; // parsed eq, or the default EQ style
    qint32 Aktion = 0;                  // entry action: 2 makes the jingle player loop the entry
    QString sCommand;                   // entry command text; not read from the library
    QString FilenameImage;              // cover picture file name in the data folder's Image folder
    QString Kategorie;                  // user classification: category
    QString Stimmung;                   // user classification: mood
    QString Tempo;                      // user classification: tempo class
    QString Situation;                  // user classification: situation
    QString User1;                      // User1 to User5: free user fields
    QString User2;
    QString User3;
    QString User4;
    QString User5;

    // Any user field holds at least one character.
    bool IsUser() const { return !(User1 + User2 + User3 + User4 + User5).isEmpty(); }
    // Tempo, situation or mood is set (the category does not count): the
    // track carries the suite's own classification, which its tags store as
    // the "DedizIdazo_" comments and the archive tree lists under that name.
    bool IsDedizIdazo() const { return !(Tempo + Situation + Stimmung).isEmpty(); }
};

} // namespace tvl
