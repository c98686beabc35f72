#pragma once
// What the beat finder asks of its audio player control: open the track,
// list and pick sound devices, play and stop, and estimate the tempo. The
// events keep the control's codes (StatusEvent 106 open, 138 device;
// TempoEvent 143 estimate, 144 / 145 finished, 146 progress).
// GXMPlayControl is the real control; tests put a stand-in in its place to
// drive exact estimates.
#include "platform/gxmplay/GXMPlay3.h"

#include <QObject>
#include <QString>

namespace tvl {

class PlayerControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False (and no 106) when the file holds no audio stream.
    virtual bool OpenFile(const QString &path) = 0;
    virtual void EnumDevices() = 0;
    virtual void SelectDevice(int index) = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    // Length of the open file; 0 when none is open.
    virtual int DurationMs() const = 0;
    // Where the playback of the open file last was, in milliseconds.
    virtual int PositionMs() const = 0;
    virtual void AnalyzeTempo(const QString &path, int lowBpm, int highBpm, int filterHz, int startMs,
                              int endPercent) = 0;

signals:
    void StatusEvent(int code, const QString &text, int value);
    void TempoEvent(int code, const QString &text, int value);
};

class GXMPlayControl : public PlayerControl {
    Q_OBJECT
public:
    explicit GXMPlayControl(QObject *parent = nullptr);

    bool OpenFile(const QString &path) override;
    void EnumDevices() override;
    void SelectDevice(int index) override;
    void Play() override;
    void Stop() override;
    int DurationMs() const override;
    int PositionMs() const override { return m_positionMs; }
    void AnalyzeTempo(const QString &path, int lowBpm, int highBpm, int filterHz, int startMs,
                      int endPercent) override;

private:
    gxmplay::GXMPlay3 m_player;
    int m_positionMs = 0;
};

} // namespace tvl
