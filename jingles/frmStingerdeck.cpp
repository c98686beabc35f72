/*
 * Builds and lays out the jingle player's window from what the Stingerdeck logic and its
 * JingleSlots emit. The constructor wires the slot signals to the panels. Form_Load loads the skin
 * and then runs the logic's start-up, whose playersBuilt signal makes buildPanels create one
 * JinglePanel per slot. buildPanels also hands each panel's events back to JingleSlots, tagged
 * with that panel's slot index. The status bar label and the window's showing are driven only by
 * the logic's signals.
 */
#include "jingles/frmStingerdeck.h"

#include "foundation/ProgramContext.h"
#include "foundation/SetWindowOrder.h"
#include "foundation/StepGuard.h"
#include "jingles/JinglePanel.h"
#include "jingles/Stingerdeck.h"

#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>

namespace tvl {

namespace {
constexpr int kMargin = 2; // 30 twips
} // namespace

frmStingerdeck::frmStingerdeck(Stingerdeck &logic, ProgramContext &context, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_logic(logic), m_context(context)
{
    setWindowTitle(QStringLiteral("Jingle-Mixer"));
    setObjectName(QStringLiteral("frmStingerdeck"));
    resize(439, 437); // 6585 by 6555 twips, until the slots size it
    move(3, 22);
    m_statusBar = new QStatusBar(this);
    m_statusBar->setSizeGripEnabled(false);
    // Empty until the mouse names a slot.
    m_statusPanel = new QLabel(m_statusBar);
    // Stretch 1 lets the label take the full width of the status bar.
    m_statusBar->addWidget(m_statusPanel, 1);

    JingleSlots &slotLogic = logic.jingleSlots();
    connect(&slotLogic, &JingleSlots::playersBuilt, this, &frmStingerdeck::buildPanels);
    connect(&slotLogic, &JingleSlots::panelValue, this,
            [this](int slot, const QString &name, const QString &value) {
                // Signals for a slot that has no panel yet are dropped, because JinglePanel1
                // returns nullptr outside the built range.
                if (JinglePanel *p = JinglePanel1(slot))
                    p->SetValue(name, value);
            });
    connect(&slotLogic, &JingleSlots::panelSlider, this, [this](int slot, const QString &name, int value) {
        if (JinglePanel *p = JinglePanel1(slot))
            p->SetSliderPosition(name, value);
    });
    connect(&slotLogic, &JingleSlots::panelPlayMode, this, [this](int slot, bool mode) {
        if (JinglePanel *p = JinglePanel1(slot))
            p->ChangePlayMode(mode);
    });
    connect(&logic, &Stingerdeck::showRequested, this, &frmStingerdeck::showWindow);
    connect(&logic, &Stingerdeck::statusText, this, [this](const QString &text) {
        // The tool tip carries the same text, so a message cut off by the panel width can still be
        // read in full.
        m_statusPanel->setText(text);
        m_statusPanel->setToolTip(text);
    });
}

frmStingerdeck::~frmStingerdeck() = default;

JinglePanel *frmStingerdeck::JinglePanel1(int slot) const
{
    // Any index below 0 or at or above panelCount() gives nullptr; the forwarding lambdas in the
    // constructor depend on this.
    return slot >= 0 && slot < panelCount() ? m_panels[size_t(slot)] : nullptr;
}

QString frmStingerdeck::statusText() const
{
    return m_statusPanel->text();
}

void frmStingerdeck::Form_Load()
{
    hide();
    // On failure, or without the window's form, the default skin stands in.
    Skin1.LoadSkin(m_logic.skinFilePath(), {QStringLiteral("Form.Tools")});
    Skin1.ApplySkin(this);
    // This order is needed: the logic's start-up builds the slots, and playersBuilt then calls
    // buildPanels, which reads the skin file and applies Skin1's form. So the skin has to be
    // loaded before this call.
    m_logic.Form_Load();
}

void frmStingerdeck::buildPanels(int count)
{
    JingleSlots &slotLogic = m_logic.jingleSlots();
    const QString skinFile = m_logic.skinFilePath();
    const qint32 defaultVolume = m_context.settings().DefaultVolume;
    // Only slots beyond the panels that already exist get a new panel, so calling this again adds
    // panels and does not duplicate them.
    for (int slot = panelCount(); slot < count; ++slot) {
        auto *panel = new JinglePanel(this);
        panel->defaultVolume = defaultVolume;
        panel->InitSkin(skinFile);
        // The panel starts from the slot's current state, since panelValue signals sent before
        // this panel existed were dropped.
        panel->showState(slotLogic.panel(slot));
        panel->show();
        // Each lambda captures its own slot by value, so a panel's events always reach the slot it
        // was built for.
        connect(panel, &JinglePanel::ChangeSlider, this,
                [&slotLogic, slot](const QString &name, const QString &event, int position) {
                    slotLogic.ChangeSlider(slot, name, event, position);
                });
        connect(panel, &JinglePanel::Click, this,
                [&slotLogic, slot](const QString &name) { slotLogic.Click(slot, name); });
        connect(panel, &JinglePanel::CheckBoxChange, this,
                [&slotLogic, slot](const QString &name, bool status) {
                    slotLogic.CheckBoxChange(slot, name, status);
                });
        connect(panel, &JinglePanel::InnerPlayer, this, [this, slot] { m_logic.InnerPlayer(slot); });
        m_panels.push_back(panel);
    }

    // Side by side, as many as the screen is wide; the others in rows below,
    // so a long jingle list never makes a window wider than the screen.
    const int panelWidth = count > 0 ? m_panels.front()->width() : 0;
    const int panelHeight = count > 0 ? m_panels.front()->height() : 0;
    const QScreen *screen = this->screen();
    const int room = screen ? screen->availableGeometry().width() - 2 * kMargin : 0;
    // The column count is kept between 1 and count. Example: with room 1920, panelWidth 200 and
    // count 12, 1920/200 = 9 columns and (12+8)/9 = 2 rows, and slot 10 goes to column 1, row 1.
    // Without a screen, room is 0, which gives one column.
    const int columns = qBound(1, panelWidth > 0 ? room / panelWidth : count, qMax(1, count));
    const int rows = (count + columns - 1) / columns;
    for (int slot = 0; slot < count; ++slot)
        m_panels[size_t(slot)]->move(panelWidth * (slot % columns) + kMargin,
                                     panelHeight * (slot / columns) + kMargin);
    const int statusHeight = m_statusBar->sizeHint().height();
    const int width = panelWidth * (count > 0 ? columns : 0) + 2 * kMargin;
    // With count 0 the rows are 0, so the window is only the status bar plus the margins.
    const int height = panelHeight * rows + statusHeight + 2 * kMargin;
    setFixedSize(width, height);
    m_statusBar->setGeometry(0, height - statusHeight, width, statusHeight);
    tryStep([&] { Skin1.ApplySkinForm(this, QStringLiteral("Form.Tools")); });
}

void frmStingerdeck::showWindow()
{
    if (!bShownOnce) {
        // Only the first showing follows the mouse; later ones keep the position the window had.
        move(QCursor::pos());
        bShownOnce = true;
    }
    show();
    SetWindowOrder(this, HWND_TOPMOST);
}

void frmStingerdeck::closeEvent(QCloseEvent *event)
{
    // Closing only hides the window; the program goes on.
    event->ignore();
    // Hiding keeps the panels and their slots alive, so the next showRequested shows them
    // unchanged.
    hide();
}

} // namespace tvl
