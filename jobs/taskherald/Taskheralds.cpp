#include "jobs/taskherald/Taskheralds.h"

#include "foundation/SiblingProgram.h"
#include "foundation/StepGuard.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/vbrt/Error.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <exception>
#include <memory>

namespace tvl {

namespace {

constexpr qint64 kMinute = 60000;
constexpr qint32 kTenDays = 14400;
constexpr int errFileNotFound = 53;
// A start that keeps failing the same way is logged again after this long.
constexpr qint64 kFailureLogInterval = 60 * kMinute;

Taskheralds::Clock monotonicClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    // Starts well above 0 so a one-shot job (start time 0) is due at once.
    return [timer] { return timer->elapsed() + 1; };
}

// When the process pid started, in clock ticks since boot; 0 when no such
// process runs (ended, or ended and not reaped yet). A process that has
// ended and whose number was taken by another shows another start.
quint64 processStart(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The program name in parentheses may hold blanks and parentheses.
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    // From the state (the third field) on; the start time is the 22nd.
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return 0;
    return fields[19].toULongLong();
}

QString errorText(const std::exception &e)
{
    if (auto *vb = dynamic_cast<const vbrt::Error *>(&e))
        return vb->description();
    return QString::fromUtf8(e.what());
}

} // namespace

Taskheralds::Taskheralds(const QString &dataPath, const QString &programFolder, Clock clock, QObject *parent)
    : QObject(parent), m_dataPath(dataPath), m_programFolder(programFolder),
      m_clock(clock ? std::move(clock) : monotonicClock()), m_jobFile(dataPath)
{
}

qint32 Taskheralds::GetKeyValueLong(const QString &sSection, const QString &sKeyname, qint32 lValue)
{
    return m_jobFile.number(sSection, sKeyname, lValue);
}

QString Taskheralds::GetKeyValue(const QString &sSection, const QString &sKeyname, const QString &sValue)
{
    return m_jobFile.text(sSection, sKeyname, sValue);
}

void Taskheralds::WriteKeyValue(const QString &sSection, const QString &sKeyname, const QString &sValue)
{
    m_jobFile.write(sSection, sKeyname, sValue);
}

QList<std::pair<QString, QString>> Taskheralds::BubbleSort(QList<std::pair<QString, QString>> vSortList,
                                                           int ListCount, int Richtung)
{
    for (int pass = 0; pass < ListCount; ++pass)
        for (int j = 0; j < ListCount; ++j) {
            const int order = QString::compare(vSortList[j].first, vSortList[j + 1].first, Qt::CaseSensitive);
            if (Richtung != 0 ? order > 0 : order < 0)
                vSortList.swapItemsAt(j, j + 1);
        }
    return vSortList;
}

void Taskheralds::LoadJobs()
{
    m_jobs.clear();
    QList<std::pair<QString, QString>> rows;
    for (const QString &line : m_jobFile.jobNameLines()) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        rows.append({line.mid(eq + 1).section(u'=', 0, 0), line.left(eq)});
    }
    rows = BubbleSort(rows, int(rows.size()) - 1, 1);

    // A step that fails leaves its field at the initial value and is logged
    // ("Jobsteuerung"): a number beyond 32 bits is such a failure, so an
    // interval that cannot be read keeps 0 and becomes ten days.
    auto step = [this](auto &&work) {
        try {
            work();
        } catch (const std::exception &e) {
            tryStep(
                [&] { SaveJobLog(QStringLiteral("Jobsteuerung"), errorText(e), QString(), QString(), 0); });
        }
    };
    for (qsizetype p = 0; p < rows.size(); ++p) {
        const QString key = rows[p].second;
        if (key.trimmed().isEmpty())
            continue;
        Taskherald job;
        job.sJobName = key;
        step([&] { job.sJobExeName = m_jobFile.text(jobfile::JobExeName, key); });
        step([&] { job.lJobIntervall = m_jobFile.numberOrOverflow(jobfile::JobIntervall, key, 5); });
        job.bOneShot = job.lJobIntervall == -1;
        if (job.lJobIntervall == 0)
            job.lJobIntervall = kTenDays;
        job.lNextRun = m_clock() + (qint64(job.lJobIntervall) + p) * kMinute;
        step([&] { job.lRunByExit = m_jobFile.numberOrOverflow(jobfile::JobRunExit, key, 0); });
        step([&] { job.sJobDesc = m_jobFile.text(jobfile::JobDesc, key); });
        step([&] { job.lJobActive = m_jobFile.switchValue(jobfile::JobActive, key, 1); });
        step([&] { job.isJobOption = m_jobFile.numberOrOverflow(jobfile::isJobOption, key, 0) != 0; });
        step([&] { job.sJobOption = m_jobFile.text(jobfile::JobOption, key); });
        job.lIndex = int(m_jobs.size()) + 1;
        m_jobs.append(job);
    }
    emit jobsChanged();
}

bool Taskheralds::isActive(Taskherald &job)
{
    // Re-read on every pass, so switching a job on or off needs no restart.
    // A value that cannot be read keeps the last one; only 1 is on.
    tryStep([&] { job.lJobActive = m_jobFile.switchValue(jobfile::JobActive, job.sJobName, 1); });
    return job.lJobActive == 1;
}

QString Taskheralds::startJob(Taskherald &job, qint32 lHandle, int *errorNumber)
{
    const SiblingStart started =
        startSiblingProgram(job.sJobExeName, {QString::number(lHandle)}, m_programFolder);
    if (started.started) {
        job.lRunPid = started.pid;
        job.lRunStarted = processStart(started.pid);
        return QString();
    }
    *errorNumber = errFileNotFound;
    return started.error;
}

bool Taskheralds::stillRunning(const Taskherald &job)
{
    return job.lRunStarted != 0 && processStart(job.lRunPid) == job.lRunStarted;
}

void Taskheralds::logStillRunning(const Taskherald &job)
{
    tryStep([&] {
        SaveJobLog(job.sJobName, QStringLiteral("Run Job"), QStringLiteral("still running"), QString(), 0);
    });
}

void Taskheralds::ExecuteJobs(qint32 lHandle)
{
    for (qsizetype i = 0; i < m_jobs.size();) {
        Taskherald &job = m_jobs[i];
        if (job.lJobIntervall == -1)
            job.lNextRun = 0;
        const bool due = isActive(job) && job.lNextRun != -1 && job.lNextRun < m_clock();
        if (!due) {
            ++i;
            continue;
        }
        // A run that has not ended yet is not joined by a second one: the
        // job waits for its next interval.
        if (!job.bOneShot && stillRunning(job)) {
            job.lNextRun = m_clock() + qint64(job.lJobIntervall) * kMinute;
            logStillRunning(job);
            ++i;
            continue;
        }
        // A one-shot job leaves the list before it is started.
        Taskherald current = job;
        if (current.bOneShot)
            m_jobs.removeAt(i);
        else
            ++i;

        int errorNumber = 0;
        QString error;
        try {
            error = startJob(current, lHandle, &errorNumber);
            if (error.isEmpty())
                SaveJobLog(current.sJobName, QStringLiteral("Run Job"), QString(), QString(), lHandle);
        } catch (const std::exception &e) {
            if (error.isEmpty()) {
                error = errorText(e);
                errorNumber = vbrt::errInvalidProcedureCall;
                if (auto *vb = dynamic_cast<const vbrt::Error *>(&e))
                    errorNumber = vb->number();
            }
        }
        Taskherald *kept = current.bOneShot ? nullptr : &m_jobs[i - 1];
        if (!error.isEmpty()) {
            // Tried again at every pass; logged when the failure is new and
            // then once an hour while it lasts.
            const bool repeated = kept && kept->sLastError == error && kept->lLastErrorLogged >= 0 &&
                                  m_clock() - kept->lLastErrorLogged < kFailureLogInterval;
            if (!repeated)
                tryStep([&] {
                    SaveJobLog(current.sJobName, QStringLiteral("Run Job"), QStringLiteral("ERROR"), error,
                               errorNumber);
                });
            if (kept) {
                kept->lJobActive = 0;
                kept->sLastError = error;
                if (!repeated)
                    kept->lLastErrorLogged = m_clock();
            }
            continue;
        }
        if (kept) {
            kept->lNextRun = m_clock() + qint64(kept->lJobIntervall) * kMinute;
            kept->sLastRun = generalDateText(QDateTime::currentDateTime());
            kept->sLastError.clear();
            kept->lLastErrorLogged = -1;
            kept->lRunPid = current.lRunPid;
            kept->lRunStarted = current.lRunStarted;
        }
    }
    emit jobsChanged();
}

void Taskheralds::ExecuteJobsByExit(qint32 lHandle)
{
    exitRunStep(0, lHandle);
}

void Taskheralds::exitRunStep(int index, qint32 lHandle)
{
    // Walks the list from index to the next job to start; errors are ignored.
    for (; index < m_jobs.size(); ++index) {
        Taskherald &job = m_jobs[index];
        if (!isActive(job) || job.lNextRun == -1)
            continue;
        // A run that has not ended is not joined by a second one, here as
        // in the pass.
        if (stillRunning(job)) {
            logStillRunning(job);
            continue;
        }
        int errorNumber = 0;
        job.sLastError = startJob(job, lHandle, &errorNumber);
        QTimer::singleShot(m_exitSpacingMs, this,
                           [this, index, lHandle] { exitRunStep(index + 1, lHandle); });
        return;
    }
    emit jobsChanged();
    emit exitRunFinished();
}

void Taskheralds::SaveJobLog(const QString &sJobName, const QString &sAction, const QString &sActionEx,
                             const QString &sError, qint32 lErrNum)
{
    WriteJobLog(m_dataPath, sJobName, sAction, sActionEx, sError, lErrNum);
}

} // namespace tvl
