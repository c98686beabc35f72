/*
 * Looks up skin objects by name and changes them only when they are found; GetSkinColorHue
 * hue-shifts a skin colour but returns its default unshifted.
 */
#include "coverwall/Mod_Skin_Tools.h"

#include "coverwall/SkinColorHue.h"

namespace tvl {

quint32 GetSkinColorHue(skin::Skin &skin, const QString &name, bool background, quint32 defaultColor)
{
    const skin::SkinObject *colors = skin.SkinForms().find(QStringLiteral("Color"));
    const skin::SkinObject *entry = colors ? colors->find(name) : nullptr;
    if (!entry || !(background ? entry->hasColor() : entry->hasTextColor()))
        return defaultColor;
    return adjustSkinColorHue(background ? entry->Color() : entry->TextColor(),
                              skin.SkinPictures().HueShift());
}

void SetSkinObjectText(skin::SkinObject *objects, const QString &name, const QString &text)
{
    if (skin::SkinObject *object = objects ? objects->find(name) : nullptr) {
        object->setText(text);
        // Redrawn at once so the new text shows.
        object->Redraw();
    }
}

void SetSkinObjectProperty(skin::SkinObject *objects, const QString &name, const QString &toolTip)
{
    // Only the tool tip is set; unlike SetSkinObjectText, there is no redraw.
    if (skin::SkinObject *object = objects ? objects->find(name) : nullptr)
        object->setToolTip(toolTip);
}

} // namespace tvl
