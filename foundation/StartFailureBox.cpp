/*
 * Installs a start-failure sink that shows the text in a critical message box titled with the
 * program name.
 */
#include "foundation/StartFailureBox.h"

#include "foundation/StartFailure.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

namespace tvl {

void showStartFailuresInWindows()
{
    setStartFailureSink([](const QString &programName, const QString &text) {
        // Shows the box only with a widget QApplication on a real screen; otherwise standard error
        // alone carries the text.
        if (qobject_cast<QApplication *>(QCoreApplication::instance()) &&
            QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, programName, text);
    });
}

} // namespace tvl
