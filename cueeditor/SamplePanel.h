#pragma once
// The monitor panel's widget: the skinned toolbar (skin form
// "CUESMITH.Toolbar") above the overview and the detail view. It shows what
// its model does and forwards the toolbar's events to it.
#include "cueeditor/PanelSkin.h"
#include "cueeditor/SamplePanelModel.h"

#include <QWidget>

namespace tvl {

namespace skin {
class Skin;
class SkinObject;
} // namespace skin

class ConfigObjects;
class ViewSample;

class SamplePanel : public QWidget, public PanelSkin {
    Q_OBJECT
public:
    SamplePanel(mod_SampleMixer &settings, TVLMessageBus &bus, QWidget *parent = nullptr);
    ~SamplePanel() override;

    SamplePanelModel &model() { return *m_model; }
    QWidget *Frame1() const { return m_frame; }
    ViewSample *ViewSample1() const { return m_detailView; }
    ViewSample *ViewSample2() const { return m_overviewView; }

    // Loads the skin and puts the toolbar on; tool tips from the catalogue.
    void InitSkin(const QString &sSkinFile, ConfigObjects &catalogue);
    // Tool tips of a skin collection and all its children, by object name.
    static void SkinSetTooltip(skin::SkinObject *oSkinBas, ConfigObjects &catalogue);

    void setSkinText(const QString &name, const QString &text) override;
    void setSliderPosition(const QString &name, int value) override;
    bool isSkinChecked(const QString &name) const override;

private:
    void onCheckChanged(skin::SkinObject *object);

    skin::Skin *m_skin = nullptr;
    skin::SkinObject *m_objects = nullptr;
    QWidget *m_frame = nullptr;
    ViewSample *m_overviewView = nullptr;
    ViewSample *m_detailView = nullptr;
    std::unique_ptr<SamplePanelModel> m_model;
};

} // namespace tvl
