/*
 * Steps are added in 64 bits and clamped to the 32-bit range, and frames are clamped to ±MaxFrame
 * before conversion to milliseconds, so neither overflows.
 */
#include "cueeditor/TrackFrames.h"

#include "foundation/Mod_MilliSecToMin.h"
#include "platform/vbrt/Conversion.h"

#include <algorithm>
#include <climits>

namespace tvl::TrackFrames {

qint32 step(qint32 frame, qint64 steps)
{
    return qint32(std::clamp<qint64>(qint64(frame) + steps, INT_MIN, INT_MAX));
}

qint32 toMs(qint64 frame)
{
    const qint64 kept = std::clamp<qint64>(frame, -MaxFrame, MaxFrame);
    return qint32(vbrt::roundHalfEven(double(kept) * FrameMs));
}

QString text(qint64 frame)
{
    return FormatMilliseconds(toMs(frame), 3);
}

} // namespace tvl::TrackFrames
