#include "importer/IntakeErrorLog.h"

#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Print.h"

#include <QDateTime>
#include <QLocale>

namespace tvl {

QString intakeErrorLogPath(const QString &dataPath)
{
    return dataPath + QStringLiteral("/IMP_ERR_MP3.txt");
}

void appendIntakeErrorLog(const QString &dataPath, const QString &path, const QString &reason)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = QLocale::system().toString(now.date(), QLocale::ShortFormat) + u' ' +
                          now.time().toString(QStringLiteral("HH:mm:ss"));
    QList<vbrt::Variant> items{vbrt::Variant(stamp), vbrt::Variant(shell::escapedText(path))};
    if (!reason.isEmpty())
        items << vbrt::Variant(shell::escapedText(reason));
    // UTF-8, as every file the suite writes for people: any name can be
    // found again. Opened as every file from outside: a pipe standing at
    // its name never holds the scan.
    shell::appendToOutsideFile(intakeErrorLogPath(dataPath), vbrt::printZones(items).toUtf8() + "\r\n");
}

} // namespace tvl
