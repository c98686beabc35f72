// The window side of SingleInstance, for programs with windows: a job
// links none of it, so it loads no window library.
#include "foundation/SingleInstance.h"

#include <QPointer>
#include <QWidget>

namespace tvl {

void SingleInstance::setWindow(QWidget *window)
{
    setRaise([shown = QPointer<QWidget>(window)] {
        if (shown) {
            shown->showNormal();
            shown->raise();
            shown->activateWindow();
        }
    });
}

} // namespace tvl
