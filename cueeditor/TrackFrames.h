#pragma once
// Frame numbers of the track being edited. A frame read from outside (the
// hand-over file, a stored cue point) is taken for what it can mean: a
// position within the track, 0 to its frame count, or while the track's
// length is unknown, one whose time in milliseconds still fits the 32-bit
// counts the player control and the displays work with. Times are worked out
// where they cannot overflow.
#include <QString>
#include <QtGlobal>

namespace tvl::TrackFrames {

constexpr double FrameMs = 26.12245;
// The last frame whose start, in whole milliseconds, fits a 32-bit count
// (about 24.8 days).
constexpr qint32 MaxFrame = qint32(2147483647 / FrameMs);

// frame within 0 and the track's frameCount; 0 to MaxFrame while the count
// is unknown (0 or less).
qint32 clamp(qint64 frame, qint32 frameCount);
// The frame's start in milliseconds, rounded (halves to even); a frame
// outside -MaxFrame to MaxFrame counts as the nearest end.
qint32 toMs(qint64 frame);
// As the displays show it: "MM:SS:hh".
QString text(qint64 frame);

} // namespace tvl::TrackFrames
