/*
 * Shows a beat finder message as a modal OK box with an error icon or none, or prints it to
 * standard error when Qt runs offscreen.
 */
#include "beatfinder/MessageBoxPrompts.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace tvl {

void MessageBoxPrompts::showMessage(const QString &text, const QString &title, Icon icon)
{
    // Output is "title: text", one line per message.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        return;
    }
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

} // namespace tvl
