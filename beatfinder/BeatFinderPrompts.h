#pragma once
// The message boxes of the beat finder, behind an interface so that the logic
// never opens a window itself and tests can answer in its place.
#include <QString>

namespace tvl {

class BeatFinderPrompts {
public:
    enum class Icon { None, Error };
    virtual ~BeatFinderPrompts() = default;
    // An OK box with the text under the title; returns when it is closed.
    virtual void showMessage(const QString &text, const QString &title, Icon icon) = 0;
};

} // namespace tvl
