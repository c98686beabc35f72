#include "cueeditor/TrackFrames.h"

#include "foundation/Mod_MilliSecToMin.h"
#include "platform/vbrt/Conversion.h"

#include <algorithm>

namespace tvl::TrackFrames {

qint32 clamp(qint64 frame, qint32 frameCount)
{
    return qint32(std::clamp<qint64>(frame, 0, frameCount > 0 ? frameCount : MaxFrame));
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
