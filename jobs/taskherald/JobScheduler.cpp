/*
 * Drives the job list from three sources. A tick timer lets the list start due jobs while the
 * station runs, and otherwise starts the exit run once. An animation timer steps the tray frames,
 * and incoming messages animate or end the scheduler. start must run first: it publishes the
 * message handle, loads the jobs and starts the tick. finished comes either from quit or, after
 * the exit run, from the list's exitRunFinished.
 */
#include "jobs/taskherald/JobScheduler.h"

#include "foundation/StepGuard.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/gxmessage/Endpoint.h"

#include <QFile>
#include <QFileInfo>

namespace tvl {

// m_jobs can read m_options here because m_options is declared, and so built, before it.
JobScheduler::JobScheduler(ProgramContext &context, Options options, QObject *parent)
    : QObject(parent), m_context(context), m_options(std::move(options)),
      m_jobs(context.dataPath(), m_options.programFolder, m_options.clock)
{
    m_jobs.setExitSpacing(m_options.exitSpacingMs);
    m_animation.setInterval(m_options.frameMs);
    m_tick.setInterval(m_options.tickMs);
    connect(&m_animation, &QTimer::timeout, this, &JobScheduler::nextFrame);
    connect(&m_tick, &QTimer::timeout, this, &JobScheduler::tick);
    connect(&m_message, &gxmessage::GXMessage::MessageReceived, this, &JobScheduler::onMessage);
    connect(&m_jobs, &Taskheralds::exitRunFinished, this, [this] { emit finished(); });
}

void JobScheduler::log(const QString &job, const QString &action, const QString &detail, const QString &error,
                       qint32 number)
{
    tryStep([&] { m_jobs.SaveJobLog(job, action, detail, error, number); });
}

bool JobScheduler::stationRuns()
{
    const GlobalValues &settings = m_context.settings();
    return gxmessage::IsWindow(settings.HandleDB) || gxmessage::IsWindow(settings.HandleDJ);
}

JobScheduler::StartResult JobScheduler::start(bool anotherInstanceRuns)
{
    const QString startJobs = QStringLiteral("Start-Jobs");
    if (anotherInstanceRuns) {
        log(startJobs, QStringLiteral("PrevInstance"), QString(), QString(), 0);
        return StartResult::PrevInstance;
    }
    // Refreshed first so stationRuns checks the current window handles.
    m_context.settings().Refresh();
    if (!stationRuns()) {
        log(startJobs, QStringLiteral("NO-Handle"), QString::number(m_context.settings().HandleDB),
            QStringLiteral("0"), 1);
        return StartResult::NoStation;
    }
    // The handle is published only after the station check, so it is never announced when start
    // returns NoStation.
    m_context.settings().PublishMessageHandle(QStringLiteral("Global"), QStringLiteral("MessageHandleJobs"),
                                              messageHandle());
    m_jobs.LoadJobs();
    log(startJobs, QString(), QString(), QString(), 0);
    m_tick.start();
    return StartResult::Running;
}

void JobScheduler::tick()
{
    if (m_ending)
        return;
    m_context.settings().Refresh();
    const qint32 handle = messageHandle();
    if (stationRuns()) {
        m_jobs.ExecuteJobs(handle);
        return;
    }
    // The station has gone: every active job once, then the end.
    m_ending = true;
    m_tick.stop();
    m_jobs.ExecuteJobsByExit(handle);
}

void JobScheduler::quit()
{
    // Stops both timers and emits finished at once; a pending exit-run step is not waited for.
    m_ending = true;
    m_tick.stop();
    m_animation.stop();
    emit finished();
}

// The two values that come with a message are not used.
void JobScheduler::onMessage(qint32 message, qint32, qint32)
{
    switch (message) {
    case MsgJobStart:
    case MsgJobEnd:
        // A message during a running animation does not restart it.
        if (!m_animation.isActive())
            m_animation.start();
        break;
    case MsgJobsQuit:
        log(QStringLiteral("Exit Jobsteuereung"), QStringLiteral("Kill extern"), QString(), QString(), 0);
        quit();
        break;
    default:
        break;
    }
}

void JobScheduler::nextFrame()
{
    // After emitting frames 0 to 7, the ninth timeout wraps to 0, stops the timer and shows frame
    // 0, leaving the icon at rest. The counter is then 1, so a later animation begins at frame 1.
    if (m_frame > 7) {
        m_frame = 0;
        m_animation.stop();
    }
    m_shownFrame = m_frame;
    emit frameChanged(m_shownFrame);
    ++m_frame;
}

QString JobScheduler::logFileToOpen() const
{
    const QString path = jobLogPath(m_context.dataPath());
    // Empty when no log file exists, so the menu has nothing to open.
    return QFileInfo::exists(path) ? path : QString();
}

void JobScheduler::deleteLog()
{
    const QString path = jobLogPath(m_context.dataPath());
    // The result of remove is not checked.
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

} // namespace tvl
