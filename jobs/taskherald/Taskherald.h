#pragma once
// One job of the scheduler's job list, as loaded from the job file.
#include <QString>
#include <QtGlobal>

namespace tvl {

class Taskherald {
public:
    QString sJobName;         // job key
    qint64 lNextRun = 0;      // next start, on the scheduler's monotonic clock (ms); -1: never
    QString sJobExeName;      // program file name as registered ("Branchsync.exe")
    QString sLastRun;         // date and time of the last start made by a pass
    qint32 lJobIntervall = 0; // minutes between starts; -1 for a one-shot job
    qint32 lJobHandle = 0;    // carried, unused
    qint32 lRunByExit = 0;
    QString sJobDesc;
    qint32 lJobActive = 0; // only 1 is active
    bool bOneShot = false;
    qint32 lIndex = 0; // 1-based position when it was added
    QString sJobOption;
    bool isJobOption = false;
    // Why the last start attempt failed (a refused or missing program);
    // empty after a successful start. Shown in the job list.
    QString sLastError;
    // When the failure was last logged (scheduler clock, ms; -1: not yet):
    // a failure that lasts is logged once an hour.
    qint64 lLastErrorLogged = -1;
    // The process of the last start and the moment it started (clock ticks
    // since boot; 0: none), to tell whether that run has ended.
    qint64 lRunPid = 0;
    quint64 lRunStarted = 0;
};

} // namespace tvl
