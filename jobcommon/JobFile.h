#pragma once
// The job file "Taskherald.ini" in the data folder: one section per job
// attribute, one key per job (the job key, a program's name without ".exe").
// The jobs write their own registration into it; the scheduler only reads it.
// Every access goes to the file, so a change made by another program is seen
// by the next read.
#include "foundation/ToolBox.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace tvl {

namespace jobfile {
inline const QString JobName = QStringLiteral("JobName");
inline const QString JobExeName = QStringLiteral("JobExeName");
inline const QString JobIntervall = QStringLiteral("JobIntervall");
inline const QString JobRunExit = QStringLiteral("JobRunExit");
inline const QString JobDesc = QStringLiteral("JobDesc");
inline const QString JobActive = QStringLiteral("JobActive");
inline const QString isJobOption = QStringLiteral("isJobOption");
inline const QString JobOption = QStringLiteral("JobOption");
} // namespace jobfile

class JobFile {
public:
    // Bound to dataPath/Taskherald.ini.
    explicit JobFile(const QString &dataPath);

    QString path() const { return m_path; }
    ToolBox &toolBox() { return m_toolBox; }

    // One (section, value) pair per attribute, written for jobKey in the
    // given order. Keys of other jobs and other attributes of this job (such
    // as the user's JobOption) stay as they are.
    using Registration = QList<std::pair<QString, QString>>;
    // Why a value could not be written (the file and the reason); empty
    // when all were.
    QString registerJob(const QString &jobKey, const Registration &values);

    // The lines of section JobName ("key=sort value"), in file order; no line
    // when the section is missing or empty.
    QStringList jobNameLines();

    // The text of a job's attribute; defaultValue when missing or empty.
    QString text(const QString &section, const QString &jobKey, const QString &defaultValue = QString());
    // The leading number of the value rounded to a whole number (halves to
    // even); 0 when present but not a number; defaultValue when the key is
    // missing or its number does not fit: beyond 32 bits or below -1 (the
    // one-shot interval and the run time's True), so a job file never stops
    // a job.
    qint32 number(const QString &section, const QString &jobKey, qint32 defaultValue);
    // As number(), for the scheduler's loading of the job list, which reports
    // a number beyond 32 bits: that raises vbrt's Overflow instead.
    qint32 numberOrOverflow(const QString &section, const QString &jobKey, qint32 defaultValue);
    // A switch such as JobActive, read as its number is read, so the caller
    // tells on from off by the one value that means on: defaultValue when
    // the key is missing, 0 (off) when its number does not fit 32 bits.
    qint32 switchValue(const QString &section, const QString &jobKey, qint32 defaultValue);

    // False when the file does not hold the value (ini::lastWriteFailure says why).
    bool write(const QString &section, const QString &jobKey, const QString &value);

private:
    QString m_path;
    ToolBox m_toolBox;
};

// The number a job is started with: the leading number of its first argument
// rounded to a whole number; 0 (a registration run) for no argument, for text
// that does not begin with a number and for numbers outside 32 bits.
qint32 jobStartNumber(const QStringList &arguments);

// What a registration run did, for the line a job started by hand ends
// with: where it registered, or why it could not.
QString registrationText(const QString &jobFilePath, const QString &failure);

// Whether a job started with that number was started by a person: a
// registration run (0), or a number that is no live program's message
// handle (1 or 2 by hand, a scheduler that is gone).
bool startedByHand(qint32 startNumber);

} // namespace tvl
