/*
 * Wraps a GXMPlay3 player: each call is passed straight to it, and its status and tempo events are
 * relayed unchanged as this control's signals. Only the millisecond argument of PositionEvent is
 * kept, so that PositionMs can be asked at any time.
 */
#include "beatfinder/PlayerControl.h"

namespace tvl {

GXMPlayControl::GXMPlayControl(QObject *parent) : PlayerControl(parent)
{
    connect(&m_player, &gxmplay::GXMPlay3::StatusEvent, this, &PlayerControl::StatusEvent);
    connect(&m_player, &gxmplay::GXMPlay3::TempoEvent, this, &PlayerControl::TempoEvent);
    connect(&m_player, &gxmplay::GXMPlay3::PositionEvent, this,
            [this](int, int milliseconds, int) { m_positionMs = milliseconds; });
}

bool GXMPlayControl::OpenFile(const QString &path)
{
    // Reset before opening, so a newly opened file never reports the last position of the previous
    // one before its first PositionEvent.
    m_positionMs = 0;
    return m_player.OpenFile(path);
}

void GXMPlayControl::EnumDevices()
{
    m_player.EnumDevices();
}

void GXMPlayControl::SelectDevice(int index)
{
    m_player.SelectDevice(index);
}

void GXMPlayControl::Play()
{
    m_player.Play();
}

void GXMPlayControl::Stop()
{
    m_player.Stop();
}

int GXMPlayControl::DurationMs() const
{
    return m_player.DurationMs();
}

void GXMPlayControl::AnalyzeTempo(const QString &path, int lowBpm, int highBpm, int filterHz, int startMs,
                                  int endPercent)
{
    m_player.AnalyzeTempo(path, lowBpm, highBpm, filterHz, startMs, endPercent);
}

} // namespace tvl
