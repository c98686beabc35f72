#pragma once
// Gives a window's standard controls the skin's colours, which the skin does
// not paint itself: text boxes and combo boxes (edit colours, or read-only
// colours when locked) and progress bars (read-only colours).
class QWidget;

namespace tvl::skin {
class Skin;

// A combo box counts as locked when its dynamic property "Locked" is true; a
// text box when it is read-only.
void ApplySkinColors(QWidget *window, const Skin &skin);

} // namespace tvl::skin
