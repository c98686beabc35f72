#pragma once
// The panel of one jingle slot: a skinned surface whose objects (play box,
// play and stop buttons, volume and balance sliders, texts) all come from
// the skin form "Jingle.Panel". It turns the skin's events into its own four
// events and resets a slider to its default on a right click.
#include "platform/skin/Skin.h"

#include <QTimer>
#include <QWidget>

#include <functional>

namespace tvl {

struct JinglePanelState;

class JinglePanel : public QWidget {
    Q_OBJECT
public:
    explicit JinglePanel(QWidget *parent = nullptr);

    // Loads the skin file, puts "Jingle.Panel" on the panel and sizes the
    // panel to that form. A file that cannot be loaded, or that has no such
    // form, gives the default skin's panel.
    void InitSkin(const QString &skinFile);
    // Ticks the play box without raising CheckBoxChange.
    void ChangePlayMode(bool bMode);
    // Text of a skin object; a name the skin lacks changes nothing.
    void SetValue(const QString &sName, const QString &sValue);
    // Position of a skin slider; a name the skin lacks changes nothing.
    void SetSliderPosition(const QString &sName, int lValue);
    // Everything the slot logic keeps for this panel.
    void showState(const JinglePanelState &state);

    // The suite's default volume, where a right click puts the volume slider.
    qint32 defaultVolume = 7000;
    // Whether the right mouse button is down now (tests answer it).
    std::function<bool()> rightButtonDown;

    skin::Skin Skin1;

signals:
    // "Scroll" for a final position, "ScrollTrack" while dragged.
    void ChangeSlider(const QString &sName, const QString &sEventName, int lNewPos);
    void InnerPlayer();
    void Click(const QString &sName);
    void CheckBoxChange(const QString &sName, bool bStatus);

private:
    skin::SkinObject *object(const QString &sName) const;
    int ResetSliderOnRightClick(skin::SkinObject *object, int value, bool rightDown);
    void onMouseDown(skin::SkinObject *object, int button);
    void onMouseUp(skin::SkinObject *object);
    void onMouseMove(skin::SkinObject *object);
    void onCheckBoxChange(skin::SkinObject *object);

    QTimer m_enableCheck; // enables the panel again once the right button is up
};

} // namespace tvl
