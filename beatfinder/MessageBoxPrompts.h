#pragma once
// The beat finder's message boxes on the screen. Without a screen to show
// them on (the offscreen platform) the text goes to standard error instead,
// so a run without a display never waits for a click that cannot come.
#include "beatfinder/BeatFinderPrompts.h"

namespace tvl {

class MessageBoxPrompts : public BeatFinderPrompts {
public:
    void showMessage(const QString &text, const QString &title, Icon icon) override;
};

} // namespace tvl
