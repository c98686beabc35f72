#pragma once
// The figures of one waveform computation: the level counts by threshold,
// the number of frames and the maximum and centre levels.
#include <QtGlobal>

namespace tvl {

class MP3SampleStatus {
public:
    qint32 gl_32768 = 0;
    qint32 gr_28672 = 0;
    qint32 gr_24567 = 0; // the stored column's name (24567, not 24576)
    qint32 gr_20480 = 0;
    qint32 gr_16384 = 0;
    qint32 gr_8192 = 0;
    qint32 gr_4096 = 0;
    qint32 gr_2048 = 0;
    qint32 gr_1024 = 0;
    qint32 kl_1024 = 0;
    qint32 PaddingCount = 0;
    qint32 MaxLevel = 0;
    qint32 CenterLevel = 0;
    qint32 Frames = 0;

    bool operator==(const MP3SampleStatus &) const = default;
};

} // namespace tvl
