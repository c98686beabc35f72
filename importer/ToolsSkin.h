#pragma once
// The skin of the importer's windows.
class QWidget;

namespace tvl {
class ProgramContext;
namespace skin {
class Skin;
}

// The program's skin loaded (when its file exists), the window skinned with
// the form "Form.Tools" (a skin without it is logged and the built-in skin
// stands in) and its
// standard controls given the skin's colours.
void ApplyToolsSkin(QWidget *window, skin::Skin &skin, const ProgramContext &context);

} // namespace tvl
