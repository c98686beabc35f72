#pragma once
// The job log "Taskherald.log" in the data folder: the one log every job and
// the scheduler append to, one line per event, in the same layout.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace tvl {

// The date and time as the job log and the job file write them: the short
// date of the system's locale (with a four-digit year) and the time with
// seconds, e.g. "03.02.2014 09:15:07".
QString generalDateText(const QDateTime &moment);

// One log line without its line end: date and time, job name, action and
// detail, and only when errorNumber is above 0 the number (with a blank on
// either side) and then the error text; every field after the first starts
// at the next print zone of 14 columns. Control characters in the fields
// are escaped (platform/shell's escapedText), so one event is one line.
QString JobLogLine(const QDateTime &moment, const QString &jobName, const QString &action,
                   const QString &detail, const QString &errorText, qint32 errorNumber);

// Appends one line to dataPath/Taskherald.log (created when missing) and
// closes the file. A failure to open or write it is thrown (vbrt::Error 75,
// "Path/File access error") to the caller, who decides what it means; the
// line and the reason go to standard error first, so the event is never
// lost whatever the caller does, and the process remembers it.
void WriteJobLog(const QString &dataPath, const QString &jobName, const QString &action,
                 const QString &detail, const QString &errorText, qint32 errorNumber);

// Appends lines (each as JobLogLine makes it, without its line end) to the
// job log in one write, as WriteJobLog appends one: a job that logs many
// events at once opens the file once, and no other job's line comes
// between them. Fails as WriteJobLog, every line going to standard error.
void WriteJobLogLines(const QString &dataPath, const QString &jobName, const QStringList &lines);

// Whether a line of this process could not be written to the job log.
bool JobLogLost();

// The exit status of a job that would end with status: a job that could not
// write its log ends with a non-zero one (1) even where its work went well,
// as nobody could read how it went.
int jobExitStatus(int status);

// Test seam: forgets that a line was lost, as a new process would start.
void resetJobLogLost();
// From now on the safe-write layer's notices (a record set aside, or kept
// for a later start: safewrite::setJournalNotices) are lines of jobName in the
// job log of dataPath, also those made before (when the data folder was
// first used). A line that cannot be written stays on standard error only.
void LogJournalNotices(const QString &dataPath, const QString &jobName);

// The log file's path in a data folder.
QString jobLogPath(const QString &dataPath);

// What one run of a job did, for the line it ends with when started by hand.
struct JobDone {
    // No program it reports to (the scheduler, the station's library
    // program) was there when it started: a person started it.
    bool byHand = true;
    QString what; // "2 databases compacted, none failed"
    // The run logged a failure: it ends with a status that says so, for
    // the person or script that started it (the scheduler reads a job's
    // end from its messages, not from this).
    bool failed = false;
};
// The exit status of a job that would end with status and did what done
// says: non-zero (1) also when it logged a failure or lost a log line.
int jobExitStatus(int status, const JobDone &done);
// "<job>: <what>; log: <data folder>/Taskherald.log".
QString JobDoneLine(const QString &jobName, const QString &what, const QString &dataPath);
// A job started by hand ends with that one line on standard output; one
// that a program started says nothing there (nobody may read it).
void SayJobDone(const QString &jobName, const JobDone &done, const QString &dataPath);

} // namespace tvl
