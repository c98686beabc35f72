#pragma once
// The editor window: the skinned header with the settings menu and the
// cue-pane button, the monitor panel and the cue-point list side by side,
// and the buttons "Übernehmen", "Als Defaulteinstellung speichern" and
// "Abbruch". It shows the logic's state and forwards the user's input.
#include "cueeditor/SampleMixerModel.h"
#include "foundation/TVLMessageBus.h"
#include "platform/gxmessage/Endpoint.h"
#include "platform/gxmessage/GXMessage.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QAction;
class QCheckBox;
class QMenu;
class QMenuBar;
class QPushButton;
class QWindow;

namespace tvl {

class ProgramContext;
class SamplePanel;
class CuePoints;
class CuePointDialogBox;
namespace skin {
class Skin;
class SkinObject;
} // namespace skin
namespace widgets {
class ElasticOne;
}

class frmSampleMixer : public QWidget, public EditorWindowPort {
    Q_OBJECT
public:
    frmSampleMixer(mod_SampleMixer &settings, ProgramContext &context, QWidget *parent = nullptr);
    ~frmSampleMixer() override;

    // The window's load: skin, position, and the logic's load.
    void Form_Load();

    SampleMixerModel &model() { return *m_model; }
    SamplePanel *SamplePanel1() const { return m_panel; }
    CuePoints *CuePoints1() const { return m_cues; }
    gxmessage::GXMessage &GXMessage1() { return m_message; }
    // The plain menu bar of a window without a skin (hidden when skinned).
    QMenuBar *menuBar() const { return m_menuBar; }
    QMenu *configMenu() const { return mnuConfig; }

    qint32 windowHandle() const override;
    void setCaption(const QString &caption) override;
    void setTopmost(bool on) override;
    void setSendAllBox(bool visible, bool checked) override;
    void setCuePaneOpen(bool open) override;
    void closeWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ShowConfigMenu();
    void SkinActivateForm(const QString &sEventName);
    void showMarks();

    mod_SampleMixer &m_settings;
    ProgramContext &m_context;
    TVLMessageBus m_bus;
    gxmessage::GXMessage m_message;
    gxmessage::WindowEndpoint m_endpoint;
    skin::Skin *m_skin = nullptr;
    skin::SkinObject *m_skinObjects = nullptr;
    widgets::ElasticOne *m_container = nullptr;
    SamplePanel *m_panel = nullptr;
    std::unique_ptr<CuePointDialogBox> m_dialog;
    CuePoints *m_cues = nullptr;
    QPushButton *cmdAbbruch = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdDefault = nullptr;
    QCheckBox *checkSendAll = nullptr;
    QWidget *m_header = nullptr;
    QMenuBar *m_menuBar = nullptr;
    QMenu *mnuConfig = nullptr;
    QAction *mnuZorder = nullptr;
    QAction *mnuStopMonitor = nullptr;
    QAction *mnuCuesmithPosZeiger = nullptr;
    std::unique_ptr<SampleMixerModel> m_model;
    bool m_updatingBox = false;
    QPointer<QWindow> m_keyWindow; // the native window whose keys the window previews
    bool m_unloaded = false;
};

} // namespace tvl
