/*
 * A plain aggregate holding track fields with the same names as TvlAllData's, plus playlist and
 * player fields; each number starts at 0, each flag false and each style pointer empty.
 */
#pragma once
// One thing to play: a playlist entry with its track, or a bare track.
#include "library/TVLMixStyle.h"
#include "library/TvlEQStyle.h"

#include <QString>
#include <memory>

namespace tvl {

struct TvlPlaylistDetail {
    QString FID;
    qint32 PLID = 0;
    qint32 PNID = 0;
    QString Titel;
    QString Interpret;
    qint32 Pitch = 0;
    qint32 Volume = 0;
    QString DName;
    qint32 DKhz = 0;
    qint32 DBit = 0;
    QString BPM;
    qint32 FrameStart = 0;
    qint32 FrameStop = 0;
    qint32 Normalize = 0;
    QString Path;
    qint32 DriveTyp = 0;
    QString DriveName;
    QString MixIn;
    QString MixOut;
    QString eq;
    qint32 MixTime = 0;
    // Copying the struct copies these shared pointers, so the copies share the same style objects.
    std::shared_ptr<TVLMixStyle> MixStyleIN;
    std::shared_ptr<TVLMixStyle> MixStyleOUT;
    QString Datei;
    std::shared_ptr<TvlEQStyle> EQSyle;
    qint32 TrackNo = 0;
    bool bAutoCueOff = false;
    bool bComputeAutoCue = false;
    qint32 Aktion = 0;
    QString sCommand;
    qint32 lDJPlayPosition = 0;
    qint32 lDJPlayFrame = 0;
    qint32 GNID = 0;
};

} // namespace tvl
