#pragma once
#include <QtGlobal>

namespace tvl {

// True when the handle belongs to a live message control (a GXMessage of a
// running program); false for main-window handles, handles of ended or
// crashed programs, 0 and on any failure. No side effect.
bool IsMsgWindow(qint32 hWnd);

} // namespace tvl
