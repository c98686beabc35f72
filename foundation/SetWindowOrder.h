#pragma once
// Places a window in the stacking order without moving or resizing it, and
// shows it: HWND_TOPMOST keeps it above other windows, HWND_NOTOPMOST
// releases that, HWND_TOP raises it, HWND_BOTTOM lowers it.
#include <QtGlobal>

class QWidget;

namespace tvl {

constexpr qintptr HWND_TOP = 0;
constexpr qintptr HWND_BOTTOM = 1;
constexpr qintptr HWND_TOPMOST = -1;
constexpr qintptr HWND_NOTOPMOST = -2;

void SetWindowOrder(QWidget *hWnd, qintptr hWndInsertAfter);

} // namespace tvl
