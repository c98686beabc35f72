#pragma once
// Skin routines of the cover browser's windows: a named skin colour turned by
// the skin's hue shift, and a skin object's text and tool tip. Each ignores
// its own failures (a missing object is simply not changed).
#include "platform/skin/Skin.h"

#include <QString>

namespace tvl {

// The background (or text) colour of the entry "name" of the skin form
// "Color" as a Windows colour, turned by the skin's hue shift; the default
// when the skin has no such entry.
quint32 GetSkinColorHue(skin::Skin &skin, const QString &name, bool background, quint32 defaultColor);

void SetSkinObjectText(skin::SkinObject *objects, const QString &name, const QString &text);
void SetSkinObjectProperty(skin::SkinObject *objects, const QString &name, const QString &toolTip);

} // namespace tvl
