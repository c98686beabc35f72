#pragma once
// What the monitor panel's logic asks of its skinned toolbar: texts on the
// time displays, the volume slider and the state of the check boxes. The
// panel widget answers from its skin objects; tests answer from a table.
#include <QString>

namespace tvl {

class PanelSkin {
public:
    virtual ~PanelSkin() = default;
    virtual void setSkinText(const QString &name, const QString &text) = 0;
    virtual void setSliderPosition(const QString &name, int value) = 0;
    virtual bool isSkinChecked(const QString &name) const = 0;
};

} // namespace tvl
