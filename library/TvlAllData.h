#pragma once
// One library track with every stored column, its resolved audio file and
// its parsed styles.
#include "library/TVLMixStyle.h"
#include "library/TvlEQStyle.h"

#include <QString>
#include <memory>

namespace tvl {

struct TvlAllData {
    QString FID;
    QString Titel;
    qint32 Pitch = 0;
    qint32 Volume = 0;
    QString Track;
    QString Note;
    QString Interpret;
    QString Kommentar;
    QString Album;
    QString Jahr;
    QString GenreName;
    qint32 Genre_ID = 0;
    QString DName;
    qint32 DTimeMsec = 0;
    qint32 DLen = 0;
    QString DTime;
    QString DTSDatei;
    QString DTSImport;
    qint32 DKhz = 0;
    qint32 DBit = 0;
    QString BPM;
    qint32 DEL = 0;
    qint32 FrameStart = 0;
    qint32 FrameStop = 0;
    qint32 Normalize = 0;
    QString Play;
    qint32 PlayCountDay = 0;
    qint32 PlayCountAll = 0;
    QString Path;
    qint32 DriveTyp = 0;
    QString DriveName;
    QString MixIn;
    QString MixOut;
    QString eq;
    qint32 MixTime = 0;
    std::shared_ptr<TVLMixStyle> MixStyleIN;
    std::shared_ptr<TVLMixStyle> MixStyleOUT;
    QString Datei;
    std::shared_ptr<TvlEQStyle> EQSyle;
    qint32 Aktion = 0;
    QString sCommand;
    QString FilenameImage;
    QString Kategorie;
    QString Stimmung;
    QString Tempo;
    QString Situation;
    QString User1;
    QString User2;
    QString User3;
    QString User4;
    QString User5;

    // Any user field holds at least one character.
    bool IsUser() const { return !(User1 + User2 + User3 + User4 + User5).isEmpty(); }
    // Tempo, situation or mood is set (the category does not count).
    bool IsDedizIdazo() const { return !(Tempo + Situation + Stimmung).isEmpty(); }
};

} // namespace tvl
