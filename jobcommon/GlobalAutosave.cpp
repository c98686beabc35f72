#include "jobcommon/GlobalAutosave.h"

#include "platform/safewrite/JournalRecovery.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Print.h"

#include <QLocale>

#include <cstdio>

namespace tvl {

namespace {

constexpr int errPathFileAccess = 75;

bool &lostFlag()
{
    static bool lost = false;
    return lost;
}

QString shortDateFormat()
{
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    // Locales with a two-digit year in their short form would make the log
    // ambiguous across centuries; the log always carries the full year.
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

} // namespace

QString generalDateText(const QDateTime &moment)
{
    return moment.date().toString(shortDateFormat()) + u' ' +
           moment.time().toString(QStringLiteral("HH:mm:ss"));
}

QString JobLogLine(const QDateTime &moment, const QString &jobName, const QString &action,
                   const QString &detail, const QString &errorText, qint32 errorNumber)
{
    // A line break inside a name must not start a second entry.
    using shell::escapedText;
    QList<vbrt::Variant> items{generalDateText(moment), escapedText(jobName), escapedText(action),
                               escapedText(detail)};
    if (errorNumber > 0)
        items << vbrt::Variant(errorNumber) << vbrt::Variant(escapedText(errorText));
    return vbrt::printZones(items);
}

QString jobLogPath(const QString &dataPath)
{
    return dataPath + QStringLiteral("/Taskherald.log");
}

void WriteJobLog(const QString &dataPath, const QString &jobName, const QString &action,
                 const QString &detail, const QString &errorText, qint32 errorNumber)
{
    WriteJobLogLines(
        dataPath, jobName,
        {JobLogLine(QDateTime::currentDateTime(), jobName, action, detail, errorText, errorNumber)});
}

void WriteJobLogLines(const QString &dataPath, const QString &jobName, const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    // Opened as every file from outside: without waiting (a pipe at its
    // name would hold the job for ever), only a regular file.
    shell::OutsideFile file(jobLogPath(dataPath), shell::OutsideFile::Access::Append);
    const auto lost = [&] {
        const QString reason = file.reason();
        lostFlag() = true;
        for (const QString &line : lines)
            std::fprintf(stderr, "%s: job log %s cannot be written (%s): %s\n", qUtf8Printable(jobName),
                         qUtf8Printable(file.path()), qUtf8Printable(reason), qUtf8Printable(line));
        std::fflush(stderr);
        return vbrt::Error(errPathFileAccess,
                           QStringLiteral("Path/File access error (%1: %2)").arg(file.path(), reason));
    };
    if (!file.isOpen())
        throw lost();
    // One write of the whole text on a file opened for appending: lines of
    // jobs writing at the same moment never interleave.
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += (line + QStringLiteral("\r\n")).toUtf8();
    if (!file.append(bytes))
        throw lost();
}

bool JobLogLost()
{
    return lostFlag();
}

int jobExitStatus(int status)
{
    return status == 0 && lostFlag() ? 1 : status;
}

int jobExitStatus(int status, const JobDone &done)
{
    return status == 0 && done.failed ? 1 : jobExitStatus(status);
}

void resetJobLogLost()
{
    lostFlag() = false;
}

QString JobDoneLine(const QString &jobName, const QString &what, const QString &dataPath)
{
    return QStringLiteral("%1: %2; log: %3").arg(jobName, shell::escapedText(what), jobLogPath(dataPath));
}

void SayJobDone(const QString &jobName, const JobDone &done, const QString &dataPath)
{
    if (!done.byHand)
        return;
    std::fprintf(stdout, "%s\n", qUtf8Printable(JobDoneLine(jobName, done.what, dataPath)));
    std::fflush(stdout);
}

void LogJournalNotices(const QString &dataPath, const QString &jobName)
{
    safewrite::setJournalNotices([dataPath, jobName](const QString &notice) {
        try {
            WriteJobLog(dataPath, jobName, QStringLiteral("Journal"), notice, QString(), 0);
        } catch (const vbrt::Error &) {
            // Told on standard error already.
        }
    });
}

} // namespace tvl
