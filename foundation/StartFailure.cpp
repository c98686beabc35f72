#include "foundation/StartFailure.h"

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

QString startFailureOf(const ProgramContext &context)
{
    return context.startFailure().isEmpty()
               ? QString()
               : QStringLiteral("the data folder %1 cannot be used: %2")
                     .arg(context.dataPath(), context.startFailure());
}

QString startFailureOf(const SingleInstance &instance)
{
    return instance.failure();
}

} // namespace tvl
