/*
 * Builds the editor window, wires its controls to SampleMixerModel and implements
 * EditorWindowPort, so the model can change the window back: caption, topmost order, the send-all
 * box, the cue pane and closing. Construction only lays out controls and connects signals;
 * Form_Load must follow to apply the skin, place the window, run the model's Load and skin the
 * panel. Buttons, menu actions and skin clicks each go to the model, and after a toggle showMarks
 * re-reads the model's menu marks. Key releases are caught by an event filter on the native window
 * and passed on as virtual key codes, and the first close hands the window's position to the
 * model's Unload.
 */
#include "cueeditor/frmSampleMixer.h"

#include "cueeditor/CuePoints.h"
#include "cueeditor/SamplePanel.h"
#include "cueeditor/VirtualKeys.h"
#include "cueeditor/frmCuepoint.h"
#include "foundation/ProgramContext.h"
#include "foundation/SetWindowOrder.h"
#include "platform/skin/Skin.h"
#include "platform/widgets/ElasticOne.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace tvl {

namespace {
// Settings keep positions and pane sizes in twips; 15 twips make one pixel, so a stored left of
// 1500 puts the window at x 100.
constexpr int kTwipsPerPixel = 15;
// A cue pane 210 pixels wide, in twips (3150): the size setCuePaneOpen gives pane 5 when open.
constexpr int kCuePaneTwips = 210 * kTwipsPerPixel;
} // namespace

frmSampleMixer::frmSampleMixer(mod_SampleMixer &settings, ProgramContext &context, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_context(context)
{
    setObjectName(QStringLiteral("frmSampleMixer"));
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::WindowTitleHint);
    // The flags give a title and close button only, and the size stays 880 by 400 pixels.
    setFixedSize(880, 400);
    m_skin = new skin::Skin(this);

    m_header = new QWidget(this);
    m_header->setFixedHeight(30);
    m_container = new widgets::ElasticOne(Qt::Horizontal, this);
    m_container->setObjectName(QStringLiteral("ElasticOne1"));
    // The panel and the cue list share m_bus; m_dialog is made before m_cues because the cue list
    // takes a reference to it.
    m_panel = new SamplePanel(settings, m_bus, m_container);
    m_dialog = std::make_unique<CuePointDialogBox>(settings.sSkinFile, m_message, this);
    m_cues = new CuePoints(m_bus, *m_dialog, m_container);
    // Panes are addressed by number: 1 is the monitor panel, 5 the cue list, which setCuePaneOpen
    // resizes by that number.
    m_container->AddPane(1, m_panel, true);
    m_container->AddPane(5, m_cues);
    m_cues->setIconSource(m_skin, &context.catalogue());

    checkSendAll = new QCheckBox(QStringLiteral("jede Änderung übertragen"), this);
    cmdDefault = new QPushButton(QStringLiteral("Als Defaulteinstellung speichern"), this);
    cmdAbbruch = new QPushButton(QStringLiteral("Abbruch"), this);
    cmdOK = new QPushButton(QStringLiteral("Übernehmen"), this);
    // The buttons take no focus, so clicking one leaves keyboard focus where it was.
    for (QPushButton *b : {cmdDefault, cmdAbbruch, cmdOK})
        b->setFocusPolicy(Qt::NoFocus);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 4, 8, 6);
    buttons->addWidget(checkSendAll);
    buttons->addStretch(1);
    buttons->addWidget(cmdDefault);
    buttons->addWidget(cmdAbbruch);
    buttons->addWidget(cmdOK);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_container, 1);
    layout->addLayout(buttons);

    // The skin's header carries the settings and the cue-pane buttons; a
    // window without a skin shows the same in a plain menu bar instead.
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menuBar"));
    mnuConfig = m_menuBar->addMenu(QStringLiteral("Einstellungen"));
    mnuConfig->setObjectName(QStringLiteral("mnuConfig"));
    mnuZorder = mnuConfig->addAction(QStringLiteral("Immer im Vordergrund"));
    mnuStopMonitor =
        mnuConfig->addAction(QStringLiteral("Wiedergabe Stoppen wenn anderer Monitor aktiviert wird"));
    mnuCuesmithPosZeiger = mnuConfig->addAction(QStringLiteral("Sample folgt Positionszeiger"));
    // The ticks are set by showMarks from the model's marks, not kept by the actions on their own.
    for (QAction *a : {mnuZorder, mnuStopMonitor, mnuCuesmithPosZeiger})
        a->setCheckable(true);
    QAction *mnuCuepoints = m_menuBar->addAction(QStringLiteral("Cuepoints"));
    mnuCuepoints->setObjectName(QStringLiteral("mnuCuepoints"));
    layout->setMenuBar(m_menuBar);
    // The header starts hidden; Form_Load shows either it or the menu bar, depending on whether
    // the skin's form applied.
    m_header->hide();

    // Made last because it needs the panel's and the cue list's models, the message object and
    // this window as its port.
    m_model = std::make_unique<SampleMixerModel>(settings, m_bus, m_panel->model(), m_cues->model(),
                                                 m_message, *this);

    connect(cmdOK, &QPushButton::clicked, this, [this] { m_model->cmdOK(); });
    connect(cmdDefault, &QPushButton::clicked, this, [this] { m_model->cmdDefault(); });
    connect(cmdAbbruch, &QPushButton::clicked, this, [this] { m_model->cmdAbbruch(); });
    // m_updatingBox is set while setSendAllBox changes the box, so only the user's clicks reach
    // setSendAll.
    connect(checkSendAll, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updatingBox)
            m_model->setSendAll(on);
    });
    // After each toggle the ticks are taken from the model rather than from the action's own
    // checked state, so they show what the model kept.
    connect(mnuZorder, &QAction::triggered, this, [this] {
        m_model->toggleZorder();
        showMarks();
    });
    connect(mnuStopMonitor, &QAction::triggered, this, [this] {
        m_model->toggleStopMonitor();
        showMarks();
    });
    connect(mnuCuesmithPosZeiger, &QAction::triggered, this, [this] {
        m_model->togglePosZeiger();
        showMarks();
    });
    connect(mnuCuepoints, &QAction::triggered, this, [this] { m_model->ToggleCuePane(); });
    // Skin object names are compared lower-cased, so a skin may spell them in any case.
    connect(m_skin, &skin::Skin::ButtonClick, this, [this](skin::SkinObject *o) {
        const QString name = o->Name().toLower();
        if (name == QLatin1String("button.cuepoints"))
            m_model->ToggleCuePane();
        else if (name == QLatin1String("button.config"))
            ShowConfigMenu();
    });
    connect(m_skin, &skin::Skin::FormEvent, this, [this](skin::SkinObject *, const QString &event) {
        if (event == QLatin1String("OnActivate") || event == QLatin1String("OnDeactivate"))
            SkinActivateForm(event);
    });
}

frmSampleMixer::~frmSampleMixer()
{
    // The native window outlives this class's part of the object.
    if (m_keyWindow)
        m_keyWindow->removeEventFilter(this);
}

void frmSampleMixer::Form_Load()
{
    if (QFileInfo(m_settings.sSkinFile).isFile()) {
        // A skin without one of the forms the window puts on is said once,
        // and the built-in look, which has them all, stands in.
        m_skin->LoadSkin(m_settings.sSkinFile, {QStringLiteral("form.tools.cuesmith"),
                                                QStringLiteral("framesampler"), QStringLiteral("Button")});
        m_skin->ApplySkin(this);
        try {
            // Only the main form's objects are kept. When it throws, m_skinObjects stays null and
            // the window counts as unskinned; when a later form throws, the window still counts as
            // skinned.
            m_skinObjects = m_skin->ApplySkinForm(this, QStringLiteral("form.tools.cuesmith"));
            m_skin->ApplySkinForm(m_panel, QStringLiteral("framesampler"));
            for (QPushButton *b : {cmdAbbruch, cmdOK, cmdDefault})
                m_skin->ApplySkinForm(b, QStringLiteral("Button"));
        } catch (const skin::Error &) {
            // a skin without these forms leaves the plain controls
        }
    }
    // The skin's header replaces the menu bar only when it has the form.
    const bool skinned = m_skinObjects != nullptr;
    m_menuBar->setVisible(!skinned);
    m_header->setVisible(skinned);
    // Position, when it keeps the window on the screen.
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
    const int left = m_settings.lPosLeft / kTwipsPerPixel;
    const int top = m_settings.lPosTop / kTwipsPerPixel;
    QPoint at = pos();
    // A stored position is used only when positive and the window still fits: on a 1920-pixel-wide
    // screen with width 880, a stored left of 15000 twips (1000 px) is used since 1040 > 1000,
    // while 16500 (1100 px) keeps the current x.
    if (m_settings.lPosLeft > 0 && screen.width() - width() > left)
        at.setX(left);
    if (m_settings.lPosTop > 0 && screen.height() - height() > top)
        at.setY(top);
    move(at);
    // The model loads after the window is placed; showMarks then ticks the menu from the marks it
    // loaded.
    m_model->Load();
    showMarks();
    m_panel->InitSkin(m_settings.sSkinFile, m_context.catalogue());
    SamplePanel::SkinSetTooltip(m_skinObjects, m_context.catalogue());
}

void frmSampleMixer::showMarks()
{
    mnuZorder->setChecked(m_model->marks.mnuZorder);
    mnuStopMonitor->setChecked(m_model->marks.mnuStopMonitor);
    mnuCuesmithPosZeiger->setChecked(m_model->marks.mnuCuesmithPosZeiger);
}

qint32 frmSampleMixer::windowHandle() const
{
    // The message endpoint's handle, the number published for the player, not the QWindow that
    // QWidget::windowHandle returns.
    return m_endpoint.handle();
}

void frmSampleMixer::setCaption(const QString &caption)
{
    setWindowTitle(caption);
    // Unskinned, only the title bar shows the caption; skinned, the skin's FormName object carries
    // it too.
    if (skin::SkinObject *name = m_skinObjects ? m_skinObjects->find(QStringLiteral("FormName")) : nullptr)
        name->setText(caption);
}

void frmSampleMixer::setTopmost(bool on)
{
    SetWindowOrder(this, on ? HWND_TOPMOST : HWND_NOTOPMOST);
}

void frmSampleMixer::setSendAllBox(bool visible, bool checked)
{
    m_updatingBox = true;
    checkSendAll->setVisible(visible);
    checkSendAll->setChecked(checked);
    m_updatingBox = false;
}

void frmSampleMixer::setCuePaneOpen(bool open)
{
    // Closing sets pane 5's size to 0; opening gives it 3150 twips again.
    m_container->setPaneValue(5, widgets::ElasticOne::PaneSize, open ? kCuePaneTwips : 0);
}

void frmSampleMixer::closeWindow()
{
    close();
}

void frmSampleMixer::closeEvent(QCloseEvent *event)
{
    // Unload runs only on the first close event. The position goes over in twips, top first: a
    // window at x 100, y 50 passes 750 and 1500.
    if (!m_unloaded) {
        m_unloaded = true;
        m_model->Unload(y() * kTwipsPerPixel, x() * kTwipsPerPixel);
    }
    event->accept();
}

void frmSampleMixer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The QWindow may appear or change after construction, so the filter is installed on each show
    // and taken off any earlier window.
    QWindow *window = QWidget::windowHandle(); // not the handle sent to the player
    if (window && window != m_keyWindow) {
        if (m_keyWindow)
            m_keyWindow->removeEventFilter(this);
        m_keyWindow = window;
        window->installEventFilter(this);
    }
}

bool frmSampleMixer::eventFilter(QObject *watched, QEvent *event)
{
    // Each key the user releases in this window reaches its native window
    // once, before the focused control: the window sees every one of them,
    // whichever control has the focus and whatever the control does with it.
    if (watched == m_keyWindow && event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Auto-repeat releases are skipped, so a held key is reported once; keys with no virtual
        // code (0) are dropped.
        if (!key->isAutoRepeat()) {
            const int code = virtualKeyFromQt(key->key(), key->modifiers());
            if (code != 0)
                m_model->keyReleased(code);
        }
    }
    // The event always goes on to the base filter, so the window never swallows the key.
    return QWidget::eventFilter(watched, event);
}

void frmSampleMixer::ShowConfigMenu()
{
    // Opens the settings menu through the skin at a point 16 pixels up and left of the cursor.
    m_skin->PopupMenu(mnuConfig, QCursor::pos() - QPoint(16, 16));
}

void frmSampleMixer::SkinActivateForm(const QString &sEventName)
{
    if (!m_skinObjects)
        return;
    // The skin holds objects named after the two events; FormName takes the state of the one
    // matching the event. When either object is missing, nothing changes.
    skin::SkinObject *from = m_skinObjects->find(sEventName);
    skin::SkinObject *to = m_skinObjects->find(QStringLiteral("FormName"));
    if (from && to)
        to->setState(from->State());
}

} // namespace tvl
