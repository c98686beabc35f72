/*
 * Builds the monitor panel as a vertical stack of the skinned toolbar frame, the overview view and
 * the detail view, and owns the model that runs it. The model gets the panel as its PanelSkin, so
 * texts, slider positions and check states go through the toolbar's skin objects, while skin
 * events come back as model calls keyed by object name. The toolbar objects exist only after
 * InitSkin; before it, or when the form fails, the PanelSkin methods find nothing and do nothing.
 */
#include "cueeditor/SamplePanel.h"

#include "cueeditor/ViewSample.h"
#include "foundation/ConfigObjects.h"
#include "platform/skin/Skin.h"

#include <QVBoxLayout>

namespace tvl {

SamplePanel::SamplePanel(mod_SampleMixer &settings, TVLMessageBus &bus, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SamplePanel1"));
    m_skin = new skin::Skin(this);
    // The model is created before the views because each view is built on one of the model's
    // sample views.
    m_model = std::make_unique<SamplePanelModel>(settings, bus, *this, objectName());
    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("Frame1"));
    // 96 pixels hold until InitSkin sizes the frame to the toolbar form.
    m_frame->setFixedHeight(96);
    m_overviewView = new ViewSample(m_model->ViewSample2(), this);
    m_overviewView->setObjectName(QStringLiteral("ViewSample2"));
    m_overviewView->setFixedHeight(52);
    m_detailView = new ViewSample(m_model->ViewSample1(), this);
    m_detailView->setObjectName(QStringLiteral("ViewSample1"));
    m_detailView->setMinimumHeight(120);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_frame);
    layout->addWidget(m_overviewView);
    // Only the detail view takes a stretch factor, so it alone grows with the panel.
    layout->addWidget(m_detailView, 1);

    connect(m_skin, &skin::Skin::ButtonClick, this,
            [this](skin::SkinObject *o) { m_model->SPCommand(o->Name()); });
    connect(m_skin, &skin::Skin::CheckBoxChange, this, &SamplePanel::onCheckChanged);
    connect(m_skin, &skin::Skin::MouseDown, this,
            [this](skin::SkinObject *o, int, int, int) { m_model->skinMouseDown(o->Name()); });
    connect(m_skin, &skin::Skin::MouseUp, this,
            [this](skin::SkinObject *, int, int, int) { m_model->skinMouseUp(); });
    connect(m_skin, &skin::Skin::SliderScroll, this,
            [this](skin::SkinObject *, int value) { m_model->skinSliderScroll(value); });
    // Dragging and releasing the slider go to the same model call.
    connect(m_skin, &skin::Skin::SliderScrollTrack, this,
            [this](skin::SkinObject *, int value) { m_model->skinSliderScroll(value); });
}

SamplePanel::~SamplePanel() = default;

void SamplePanel::InitSkin(const QString &sSkinFile, ConfigObjects &catalogue)
{
    // An unreadable file, or one without the tool bar's form, is logged and
    // leaves the built-in skin.
    m_skin->LoadSkin(sSkinFile, {QStringLiteral("CUESMITH.Toolbar")});
    m_skin->ApplySkin(this);
    try {
        m_objects = m_skin->ApplySkinForm(m_frame, QStringLiteral("CUESMITH.Toolbar"));
        // The frame height becomes the bottom edge of the form's rectangle.
        m_frame->setFixedHeight(m_objects->Rect().bottom);
    } catch (const skin::Error &) {
        // Without the form the objects stay null and the frame keeps its 96 pixels; SkinSetTooltip
        // then returns at once.
        m_objects = nullptr;
    }
    SkinSetTooltip(m_objects, catalogue);
}

void SamplePanel::SkinSetTooltip(skin::SkinObject *oSkinBas, ConfigObjects &catalogue)
{
    if (!oSkinBas)
        return;
    for (int i = 0; i < oSkinBas->Count(); ++i) {
        skin::SkinObject *item = oSkinBas->ItemAt(i);
        // Every child at every depth gets the description the catalogue holds under its object
        // name.
        item->setToolTip(catalogue.FindObject(item->Name())->GetDescription());
        if (item->Count() > 0)
            SkinSetTooltip(item, catalogue);
    }
}

void SamplePanel::setSkinText(const QString &name, const QString &text)
{
    if (skin::SkinObject *o = m_objects ? m_objects->find(name) : nullptr) {
        o->setText(text);
        o->Redraw();
    }
}

void SamplePanel::setSliderPosition(const QString &name, int value)
{
    if (skin::SkinObject *o = m_objects ? m_objects->find(name) : nullptr)
        o->setSliderPosition(value);
}

bool SamplePanel::isSkinChecked(const QString &name) const
{
    const skin::SkinObject *o = m_objects ? m_objects->find(name) : nullptr;
    // Only a check value of exactly 1 counts as checked; a missing object counts as unchecked.
    return o && o->CheckValue() == 1;
}

void SamplePanel::onCheckChanged(skin::SkinObject *object)
{
    // A change event that repeats the state last handled runs no command.
    const QString state = QString::number(object->CheckValue());
    // The tag holds the last handled state as text; e.g. a second event reporting 1 finds "1"
    // there and stops here.
    if (state == object->Tag())
        return;
    object->setTag(state);
    m_model->SPCommand(object->Name());
}

} // namespace tvl
