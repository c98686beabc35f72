#pragma once
// The beat finder window: skinned with "form.tools", it carries the panel
// and shows the tempo in its caption. Its logic is BPMFinder; in automatic
// mode it is loaded and never shown.
#include "beatfinder/BPMFinder.h"
#include "beatfinder/BPMPanel.h"
#include "beatfinder/BPMPanelModel.h"
#include "platform/skin/Skin.h"

#include <QWidget>

#include <memory>

namespace tvl {

namespace widgets {
class ElasticOne;
}

class frmBPM : public QWidget {
    Q_OBJECT
public:
    // player: the audio player control; nullptr gives the real one.
    frmBPM(ProgramContext &context, PulsemeterProgram &program, BeatFinderPrompts &prompts,
           std::unique_ptr<PlayerControl> player = nullptr, QWidget *parent = nullptr);

    // The window's load: skin, panel, track and file; in window mode the
    // window is placed at the mouse pointer and shown on top. A failure is
    // shown and ends the program. False when the program ended.
    bool Form_Load();

    BPMFinder &finder() { return m_finder; }
    BPMPanelModel &panelModel() { return m_panelModel; }
    BPMPanel &panel() { return *BPMPanel1; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void placeAtMousePointer();

    ProgramContext &m_context;
    PulsemeterProgram &m_program;
    BeatFinderPrompts &m_prompts;
    skin::Skin Skin1;
    widgets::ElasticOne *ElasticOne1;
    BPMPanelModel m_panelModel;
    BPMPanel *BPMPanel1;
    std::unique_ptr<PlayerControl> GXMPlay1;
    BPMFinder m_finder;
};

} // namespace tvl
