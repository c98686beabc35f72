#include "importer/IntakeErrorLog.h"

#include "platform/shell/FileNames.h"
#include "platform/vbrt/Print.h"

#include <QDateTime>
#include <QFile>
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
    QFile log(intakeErrorLogPath(dataPath));
    if (!log.open(QIODevice::Append))
        return;
    // UTF-8, as every file the suite writes for people: any name can be found again.
    log.write(vbrt::printZones(items).toUtf8() + "\r\n");
}

} // namespace tvl
