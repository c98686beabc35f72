#pragma once
// The jingle player's window "Jingle-Mixer": one panel per slot side by side
// above a status bar. It shows what the logic (Stingerdeck) raises and
// forwards the panels' events; closing it only hides it.
#include "platform/skin/Skin.h"

#include <QWidget>

#include <vector>

class QLabel;
class QStatusBar;

namespace tvl {

class JinglePanel;
class ProgramContext;
class Stingerdeck;

class frmStingerdeck : public QWidget {
    Q_OBJECT
public:
    frmStingerdeck(Stingerdeck &logic, ProgramContext &context, QWidget *parent = nullptr);
    ~frmStingerdeck() override;

    // Start-up: hidden, skinned, then the logic's start-up builds the slots
    // and their panels.
    void Form_Load();

    int panelCount() const { return int(m_panels.size()); }
    JinglePanel *JinglePanel1(int slot) const;
    QStatusBar *StatusBar1() const { return m_statusBar; }
    QString statusText() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildPanels(int count);
    void showWindow();

    Stingerdeck &m_logic;
    ProgramContext &m_context;
    skin::Skin Skin1;
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_statusPanel = nullptr;
    std::vector<JinglePanel *> m_panels;
    bool bShownOnce = false; // placed at the mouse once
};

} // namespace tvl
