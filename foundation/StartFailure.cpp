#include "foundation/StartFailure.h"

#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace tvl {

int reportStartFailure(const QString &programName, const QString &reason)
{
    const QString text = QStringLiteral("%1 cannot start: %2").arg(programName, reason);
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    std::fflush(stderr);
    // Jobs run without windows; a window program shows the reason too,
    // unless nobody could see the box (offscreen).
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) &&
        QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, programName, text);
    return 1;
}

namespace {

QString dataFolderFailure(const QString &path, const QString &failure)
{
    return failure.isEmpty() ? QString()
                             : QStringLiteral("the data folder %1 cannot be used: %2").arg(path, failure);
}

} // namespace

QString startFailureOf(const ProgramContext &context)
{
    return dataFolderFailure(context.dataPath(), context.startFailure());
}

int laterStartStatus(const QString &programName, const SingleInstance &instance)
{
    return instance.failure().isEmpty() ? 0 : reportStartFailure(programName, instance.failure());
}

QString dataFolderStartFailure()
{
    const QString path = GetDataPath();
    return dataFolderFailure(path, DataPathFailure());
}

} // namespace tvl
