#pragma once
// Frame numbers of the track being edited. The markers are taken as they
// come (from the hand-over file, a stored cue point or the user's moves):
// they may lie before the track or beyond its last frame. What is worked out
// from them is worked out where it cannot overflow: a step of a marker in 64
// bits, kept within the 32-bit frame counts the record and the views hold,
// and a time in milliseconds within the 32-bit counts the player control
// and the displays work with.
#include <QString>
#include <QtGlobal>

namespace tvl::TrackFrames {

constexpr double FrameMs = 26.12245;
// The last frame whose start, in whole milliseconds, fits a 32-bit count
// (about 24.8 days).
constexpr qint32 MaxFrame = qint32(2147483647 / FrameMs);

// frame moved by steps frames; at the ends of the 32-bit range it stays there.
qint32 step(qint32 frame, qint64 steps);
// The frame's start in milliseconds, rounded (halves to even); a frame
// outside -MaxFrame to MaxFrame counts as the nearest end.
qint32 toMs(qint64 frame);
// As the displays show it: "MM:SS:hh".
QString text(qint64 frame);

} // namespace tvl::TrackFrames
