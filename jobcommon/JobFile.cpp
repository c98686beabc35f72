/*
 * Reads and writes job attributes in dataPath/Taskherald.ini through a ToolBox that is bound to
 * that file. There are typed readers for text, bounded numbers, numbers that raise Overflow, and
 * switches. Free helpers turn a job's first argument into its start number and decide from it
 * whether a person started the job.
 */
#include "jobcommon/JobFile.h"

#include "platform/gxmessage/Endpoint.h"
#include "platform/ini/Ini.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"

namespace tvl {

namespace {
// The lowest number a job's attribute may hold (a lower one reads as the
// default): -1 marks a one-shot interval and is the run time's True.
constexpr qint32 kLowestAttributeNumber = -1;
} // namespace

JobFile::JobFile(const QString &dataPath) : m_path(dataPath + QStringLiteral("/Taskherald.ini"))
{
    m_toolBox.INI_SetFilename(m_path, false);
}

QString JobFile::registerJob(const QString &jobKey, const Registration &values)
{
    QString failure;
    // Every pair is written even after one fails, but only the first failure's reason is kept.
    for (const auto &[section, value] : values)
        if (!write(section, jobKey, value) && failure.isEmpty())
            failure = ini::lastWriteFailure();
    return failure;
}

QStringList JobFile::jobNameLines()
{
    QStringList lines = m_toolBox.INI_GetSection(jobfile::JobName);
    // A section read that gives back exactly one blank line counts as no lines.
    if (lines.size() == 1 && lines.first() == QStringLiteral(" "))
        return {};
    return lines;
}

QString JobFile::text(const QString &section, const QString &jobKey, const QString &defaultValue)
{
    return m_toolBox.INI_GetKeyValue(section, jobKey, defaultValue);
}

qint32 JobFile::number(const QString &section, const QString &jobKey, qint32 defaultValue)
{
    return m_toolBox.INI_GetSettingLong(section, jobKey, defaultValue, kLowestAttributeNumber);
}

qint32 JobFile::numberOrOverflow(const QString &section, const QString &jobKey, qint32 defaultValue)
{
    const double stored = m_toolBox.INI_GetKeyValueLong(section, jobKey, defaultValue);
    // The result is thrown away: the call is there only to raise Overflow for a stored value
    // beyond 32 bits, before SettingLong could turn it into the default.
    vbrt::CLng(stored); // beyond 32 bits: Overflow
    return vbrt::SettingLong(stored, defaultValue, kLowestAttributeNumber);
}

qint32 JobFile::switchValue(const QString &section, const QString &jobKey, qint32 defaultValue)
{
    // The fallback for a number that does not fit is 0, not defaultValue, which only serves a
    // missing key.
    return vbrt::SettingLong(m_toolBox.INI_GetKeyValueLong(section, jobKey, defaultValue), 0);
}

bool JobFile::write(const QString &section, const QString &jobKey, const QString &value)
{
    return m_toolBox.INI_WriteKeyValue(section, jobKey, value);
}

qint32 jobStartNumber(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return 0;
    try {
        // For example "12abc" gives 12, and "5e10" makes CLng throw, which gives 0.
        return vbrt::CLng(vbrt::Val(arguments.first()));
    } catch (const vbrt::Error &) {
        return 0;
    }
}

QString registrationText(const QString &jobFilePath, const QString &failure)
{
    return failure.isEmpty() ? QStringLiteral("registered in %1").arg(jobFilePath)
                             : QStringLiteral("not registered: %1").arg(failure);
}

bool startedByHand(qint32 startNumber)
{
    // A start number of 0 is never passed to IsWindow.
    return startNumber == 0 || !gxmessage::IsWindow(startNumber);
}

} // namespace tvl
