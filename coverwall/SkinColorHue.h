#pragma once
// The grid's skin colours turned by the skin's hue shift, so they match the
// skin's pictures, which were turned alike when the skin was loaded.
#include <QtGlobal>

namespace tvl {

// skinColor holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7;
// the result is a Windows colour (red in the low byte). Greys, a shift of 0
// or less, and a hue that lands above 360 keep the colour as it is.
quint32 adjustSkinColorHue(qint32 skinColor, int hueShift);

} // namespace tvl
