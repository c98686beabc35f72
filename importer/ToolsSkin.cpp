#include "importer/ToolsSkin.h"

#include "foundation/ProgramContext.h"
#include "platform/skin/Skin.h"
#include "platform/skin/SkinColors.h"

#include <QFile>

namespace tvl {

void ApplyToolsSkin(QWidget *window, skin::Skin &skin, const ProgramContext &context)
{
    const QString skinFile = context.skinFilePath();
    if (!context.settings().SkinFileName.isEmpty() && QFile::exists(skinFile))
        skin.LoadSkin(skinFile, {QStringLiteral("Form.Tools")});
    skin.ApplySkin(window);
    try {
        skin.ApplySkinForm(window, QStringLiteral("Form.Tools"));
    } catch (...) {
        // A skin without the form leaves the window in the default look.
    }
    skin::ApplySkinColors(window, skin);
}

} // namespace tvl
