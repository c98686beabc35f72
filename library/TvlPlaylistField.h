#pragma once
// One item of the in-memory playlist of TVLFunction.
#include <QString>
#include <QtGlobal>

namespace tvl {

struct TvlPlaylistField {
    QString FID;
    qint32 PLID = 0;
    qint32 TrackNo = 0; // position in the list at load time, from 1
    qint32 SID = 0;
    qint32 BPM = 0;
    qint32 lDJPlayPosition = 0;
    qint32 AutoCueOnOff = 0;
};

} // namespace tvl
