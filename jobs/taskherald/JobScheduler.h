#pragma once
// The scheduler behind the Taskherald window: publishes its message handle,
// ticks every 10 s and, while the station's library program or player runs,
// lets the job list start the due jobs; when both have gone it runs every
// active job once and ends. Job start and end messages animate the tray icon;
// MsgJobsQuit ends the scheduler. No widgets: the window only shows state.
#include "foundation/ProgramContext.h"
#include "jobs/taskherald/Taskheralds.h"
#include "platform/gxmessage/GXMessage.h"

#include <QObject>
#include <QTimer>

namespace tvl {

constexpr qint32 MsgJobStart = 1056;
constexpr qint32 MsgJobEnd = 1057;
constexpr qint32 MsgJobsQuit = 1058;

class JobScheduler : public QObject {
    Q_OBJECT
public:
    struct Options {
        int tickMs = 10000; // Timer2: the scheduler tick
        int frameMs = 100;  // Timer1: one frame of the tray animation
        int exitSpacingMs = 1000;
        QString programFolder; // where the jobs lie; empty: the scheduler's own folder
        Taskheralds::Clock clock;
    };
    enum class StartResult { Running, PrevInstance, NoStation };

    JobScheduler(ProgramContext &context, Options options, QObject *parent = nullptr);
    explicit JobScheduler(ProgramContext &context, QObject *parent = nullptr)
        : JobScheduler(context, Options{}, parent)
    {
    }

    // Start-up. anotherInstanceRuns: a scheduler already serves this data
    // folder; then only a log line is written. Log lines that cannot be
    // written do not stop the start.
    StartResult start(bool anotherInstanceRuns);

    qint32 messageHandle() const { return m_message.MessageHandle(); }
    Taskheralds &jobs() { return m_jobs; }
    // The station's library program or player has a live window.
    bool stationRuns();
    // Frame 0 to 7 of the tray icon shown now.
    int frame() const { return m_shownFrame; }
    bool animating() const { return m_animation.isActive(); }

    // The job log, when there is one (empty otherwise).
    QString logFileToOpen() const;
    // Deletes the job log; every failure is ignored.
    void deleteLog();

public slots:
    // One tick: a pass while the station runs, else the exit run and the end.
    void tick();
    // "Ende": ends at once, without the exit run and without a log line.
    void quit();

signals:
    void frameChanged(int frame);
    // The scheduler is done; the program removes its tray icon and ends.
    void finished();

private:
    void onMessage(qint32 message, qint32 value1, qint32 value2);
    void nextFrame();
    void log(const QString &job, const QString &action, const QString &detail, const QString &error,
             qint32 number);

    ProgramContext &m_context;
    Options m_options;
    gxmessage::GXMessage m_message; // GXMessage1
    Taskheralds m_jobs;
    QTimer m_animation; // Timer1
    QTimer m_tick;      // Timer2
    qint16 m_frame = 0;
    int m_shownFrame = 0;
    bool m_ending = false;
};

} // namespace tvl
