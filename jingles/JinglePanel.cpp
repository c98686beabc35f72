/*
 * Turns the skin's object events into the panel's own signals and keeps the panel's skin objects
 * in step with values pushed in from outside. The constructor wires every Skin1 event once. The
 * setters look objects up in the form that InitSkin put on this widget, so they change nothing
 * when that lookup finds no form. A right click on the volume or balance slider resets it through
 * jingles::rightClickPosition and reports the new position as a final "Scroll". While the right
 * button drags over a slider the panel is disabled, and a 50 ms poll enables it again once the
 * button is up.
 */
#include "jingles/JinglePanel.h"

#include "foundation/StepGuard.h"
#include "jingles/JinglePanelState.h"
#include "jingles/JingleValues.h"

#include <QGuiApplication>

namespace tvl {

namespace {
const QString kPanelForm = QStringLiteral("Jingle.Panel");
const QString kPlayBox = QStringLiteral("CheckBox.Play");
const QString kMouseUpMark = QStringLiteral("MouseUp");
} // namespace

JinglePanel::JinglePanel(QWidget *parent) : QWidget(parent)
{
    // Every right-button check goes through this function, so a test can replace it; the default
    // asks Qt for the live button state.
    rightButtonDown = [] { return QGuiApplication::mouseButtons().testFlag(Qt::RightButton); };
    m_enableCheck.setInterval(50);
    connect(&m_enableCheck, &QTimer::timeout, this, [this] {
        // Each 50 ms tick looks at the button; the first tick that finds it up stops the polling
        // and enables the panel again.
        if (!rightButtonDown()) {
            m_enableCheck.stop();
            setEnabled(true);
        }
    });

    using skin::Skin;
    using skin::SkinObject;
    connect(&Skin1, &Skin::ButtonClick, this, [this](SkinObject *o) { emit Click(o->Name()); });
    connect(&Skin1, &Skin::MouseEnter, this, [this](SkinObject *) { emit InnerPlayer(); });
    // Only the button number reaches onMouseDown; the two coordinates are dropped.
    connect(&Skin1, &Skin::MouseDown, this,
            [this](SkinObject *o, int button, int, int) { onMouseDown(o, button); });
    connect(&Skin1, &Skin::MouseUp, this, [this](SkinObject *o, int, int, int) { onMouseUp(o); });
    connect(&Skin1, &Skin::MouseMove, this, [this](SkinObject *o, int, int, int) { onMouseMove(o); });
    connect(&Skin1, &Skin::CheckBoxChange, this, &JinglePanel::onCheckBoxChange);
    // Both slider events pass through ResetSliderOnRightClick, so a drag with the right button
    // down reports the reset position, not the dragged one.
    connect(&Skin1, &Skin::SliderScroll, this, [this](SkinObject *o, int value) {
        emit ChangeSlider(o->Name(), QStringLiteral("Scroll"),
                          ResetSliderOnRightClick(o, value, rightButtonDown()));
    });
    connect(&Skin1, &Skin::SliderScrollTrack, this, [this](SkinObject *o, int value) {
        emit ChangeSlider(o->Name(), QStringLiteral("ScrollTrack"),
                          ResetSliderOnRightClick(o, value, rightButtonDown()));
    });
}

void JinglePanel::InitSkin(const QString &skinFile)
{
    // On failure, or without the panel's form, the default skin stands in.
    Skin1.LoadSkin(skinFile, {kPanelForm});
    Skin1.ApplySkinForm(this, kPanelForm);
    const skin::SkinRect rect = Skin1.SkinForms().Item(kPanelForm)->Rect();
    resize(rect.width(), rect.height());
}

skin::SkinObject *JinglePanel::object(const QString &sName) const
{
    // The const_cast is needed because this method is const while SkinObjects takes a non-const
    // widget; a null form makes every setter below a no-op.
    skin::SkinObject *form = Skin1.SkinObjects(const_cast<JinglePanel *>(this));
    return form ? form->find(sName) : nullptr;
}

void JinglePanel::ChangePlayMode(bool bMode)
{
    if (skin::SkinObject *box = object(kPlayBox))
        box->setCheckValue(bMode ? 1 : 0);
}

void JinglePanel::SetValue(const QString &sName, const QString &sValue)
{
    if (skin::SkinObject *o = object(sName)) {
        o->setText(sValue);
        o->Redraw();
    }
}

void JinglePanel::SetSliderPosition(const QString &sName, int lValue)
{
    if (skin::SkinObject *o = object(sName))
        o->setSliderPosition(lValue);
}

void JinglePanel::showState(const JinglePanelState &state)
{
    for (auto it = state.values.begin(); it != state.values.end(); ++it)
        SetValue(it.key(), it.value());
    for (auto it = state.sliders.begin(); it != state.sliders.end(); ++it)
        SetSliderPosition(it.key(), it.value());
    ChangePlayMode(state.bKannPauseMachen);
}

int JinglePanel::ResetSliderOnRightClick(skin::SkinObject *o, int value, bool rightDown)
{
    // Only names starting with "slider", in any case, are reset. With the right button down,
    // "Slider.Volume" and a defaultVolume of 7000 give 10000 - 7000 = 3000.
    if (!o || !rightDown || !o->Name().toLower().startsWith(QLatin1String("slider")))
        return value;
    value = jingles::rightClickPosition(o->Name(), value, defaultVolume);
    // The object moves as well, so the skin shows the reset position at once instead of the
    // position the user dragged to.
    o->setSliderPosition(value);
    return value;
}

void JinglePanel::onMouseDown(skin::SkinObject *o, int button)
{
    // Only button 2 is handled here; any other button, or an event with no object, is ignored.
    if (button != 2 || !o)
        return;
    const QString name = o->Name().toLower();
    if (name != QLatin1String("slider.volume") && name != QLatin1String("slider.balance"))
        return;
    // The slider itself does not move on the right button, so the reset
    // position goes to the slot as a final slider position.
    const int position = ResetSliderOnRightClick(o, 0, true);
    emit ChangeSlider(o->Name(), QStringLiteral("Scroll"), position);
}

void JinglePanel::onMouseUp(skin::SkinObject *o)
{
    // This mark tells onCheckBoxChange that the next change of the play box came from the mouse.
    if (o && o->Name() == kPlayBox)
        o->setTag(kMouseUpMark);
}

void JinglePanel::onMouseMove(skin::SkinObject *o)
{
    // Unlike ResetSliderOnRightClick, the "Slider" prefix is matched here with its case.
    if (o && o->Name().startsWith(QLatin1String("Slider")) && rightButtonDown()) {
        if (isEnabled()) {
            // The panel is disabled only once per drag; the poll then enables it again after the
            // right button is released.
            setEnabled(false);
            m_enableCheck.start();
        }
    } else if (!isEnabled()) {
        // Any other move enables the panel at once and stops the poll, so the poll never outlives
        // the drag.
        m_enableCheck.stop();
        setEnabled(true);
    }
}

void JinglePanel::onCheckBoxChange(skin::SkinObject *o)
{
    // Only a change the user made with the mouse is reported.
    if (!o || o->Tag() != kMouseUpMark)
        return;
    // The mark works only once: a later change with no new mouse-up is not reported.
    o->setTag(QString());
    // A CheckValue of 1 reports true; any other value reports false.
    emit CheckBoxChange(o->Name(), o->CheckValue() == 1);
}

} // namespace tvl
