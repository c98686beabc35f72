#pragma once
// The key codes stored in the settings are Windows virtual-key codes (65 is
// A, 13 is Enter, 112 is F1, 187 the plus key, 191 the key of # on a German
// keyboard, 219 that of ß). One table maps them to Qt's keys and back, so a
// key released in a window can be compared with the stored codes; Shift does
// not change a key's code.
#include <Qt>

namespace tvl {

// The virtual-key code of a Qt key (with Qt::KeypadModifier for the number
// block); 0 for a key without one.
int virtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The Qt key of a virtual-key code; 0 for a code without one.
int qtKeyFromVirtualKey(int virtualKey);

} // namespace tvl
