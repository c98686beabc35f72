#pragma once
// Gives a window's standard controls the skin's colours, which the skin does
// not paint itself: text boxes and combo boxes (edit colours, or read-only
// colours when locked) and progress bars (read-only colours).
class QWidget;

namespace tvl {
class ProgramContext;
namespace skin {
class Skin;
}

// A combo box counts as locked when its dynamic property "Locked" is true; a
// text box when it is read-only.
void ApplySkinColors(QWidget *window, const skin::Skin &skin);

// The importer's windows: the program's skin loaded (when its file exists),
// the window skinned with the form "Form.Tools" (a skin without it leaves the
// default look) and its standard controls given the skin's colours.
void ApplyToolsSkin(QWidget *window, skin::Skin &skin, const ProgramContext &context);

} // namespace tvl
