#include "foundation/SetWindowOrder.h"

#include <QWidget>

namespace tvl {

void SetWindowOrder(QWidget *hWnd, qintptr hWndInsertAfter)
{
    if (!hWnd)
        return;
    if (hWndInsertAfter == HWND_TOPMOST || hWndInsertAfter == HWND_NOTOPMOST) {
        const bool top = hWndInsertAfter == HWND_TOPMOST;
        if (hWnd->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
            // Changing the flag re-creates the native window; keep its place.
            // A window never shown is shown first: until then its position
            // may be meant for the frame (move) or the inside (setGeometry),
            // and either would be taken the other way by up to the frame's
            // width and title bar.
            if (!hWnd->testAttribute(Qt::WA_WState_Created))
                hWnd->show();
            const QRect geometry = hWnd->geometry();
            hWnd->setWindowFlag(Qt::WindowStaysOnTopHint, top);
            hWnd->setGeometry(geometry);
        }
    }
    hWnd->show();
    if (hWndInsertAfter == HWND_TOP || hWndInsertAfter == HWND_TOPMOST)
        hWnd->raise();
    else if (hWndInsertAfter == HWND_BOTTOM)
        hWnd->lower();
}

} // namespace tvl
