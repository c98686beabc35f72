#pragma once
// The scheduler's job list: loads the job file into an ordered list, starts
// due jobs with the scheduler's message handle, starts every active job once
// when the station has gone (the exit run), and writes the scheduler's lines
// into the job log.
//
// Time comes from an injectable 64-bit monotonic millisecond clock, so start
// times never wrap however long the scheduler runs. Jobs are started from the
// program folder by their registered name without ".exe", with an argument
// list; a name that is not a plain program name of that folder is refused
// and the reason stays with the job. A start that fails is logged once and
// then once an hour while it keeps failing. A job whose last run (started
// by a pass) still runs when it is due again is not started a second time;
// the log says so, and it is due again an interval later.
#include "jobcommon/JobFile.h"
#include "jobs/taskherald/Taskherald.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

namespace tvl {

class Taskheralds : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    // programFolder: where the job programs lie (empty: the running
    // program's folder). clock: milliseconds, only growing (default: a
    // monotonic clock started with the list).
    Taskheralds(const QString &dataPath, const QString &programFolder = QString(), Clock clock = {},
                QObject *parent = nullptr);

    // Job file access of the bound file.
    qint32 GetKeyValueLong(const QString &sSection, const QString &sKeyname, qint32 lValue);
    QString GetKeyValue(const QString &sSection, const QString &sKeyname, const QString &sValue);
    void WriteKeyValue(const QString &sSection, const QString &sKeyname, const QString &sValue);

    const QList<Taskherald> &ListJobs() const { return m_jobs; }

    // Builds the job list from the job file.
    void LoadJobs();
    // One pass: starts the due jobs with lHandle as their argument.
    void ExecuteJobs(qint32 lHandle);
    // Starts every active job still in the list once, exitSpacingMs apart
    // (1000 by default), without blocking the event loop; emits
    // exitRunFinished when done. A job whose last run still runs is not
    // started again: it is logged as the pass logs it.
    void ExecuteJobsByExit(qint32 lHandle);
    void setExitSpacing(int ms) { m_exitSpacingMs = ms; }

    // Appends a line to the job log; a failure is thrown to the caller.
    void SaveJobLog(const QString &sJobName, const QString &sAction, const QString &sActionEx,
                    const QString &sError, qint32 lErrNum);

    // Ascending (Richtung != 0) or descending stable sort of rows
    // (sort value, job key) by ordinal text comparison of the sort value.
    static QList<std::pair<QString, QString>> BubbleSort(QList<std::pair<QString, QString>> vSortList,
                                                         int ListCount, int Richtung);

    qint64 now() const { return m_clock(); }
    // The process of the job's last start by a pass still runs.
    static bool stillRunning(const Taskherald &job);

signals:
    void jobsChanged();
    void exitRunFinished();

private:
    // Starts one job and notes its process; the reason when it was not
    // started.
    QString startJob(Taskherald &job, qint32 lHandle, int *errorNumber);

    void exitRunStep(int index, qint32 lHandle);
    bool isActive(Taskherald &job);
    // The log line of a job not started because its last run still runs.
    void logStillRunning(const Taskherald &job);

    QString m_dataPath;
    QString m_programFolder;
    Clock m_clock;
    JobFile m_jobFile;
    QList<Taskherald> m_jobs;
    int m_exitSpacingMs = 1000;
};

} // namespace tvl
