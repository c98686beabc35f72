/*
 * Builds the import window's fixed 480x252 layout and wires it to a ReadFilesController that holds
 * the run's state. The constructor calls the controller's load and then reads the caption, tag
 * option and check states from it. The check boxes' toggled signals are connected only afterwards.
 * The controller drives the window through displayChanged, controlsEnabled and closeRequested.
 * showEvent calls activate, and closeEvent tells closing whether the user or the program closed
 * the window.
 */
#include "importer/frmReadFiles.h"

#include "foundation/ProgramContext.h"
#include "importer/ReadFilesController.h"
#include "importer/ToolsSkin.h"
#include "platform/skin/Skin.h"
#include "platform/skin/SkinLabel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace tvl {

frmReadFiles::frmReadFiles(ProgramContext &context, ReadFilesController &controller, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_controller(controller)
{
    setObjectName(QStringLiteral("frmReadFiles"));
    // When this is the last window with the attribute, closing it ends the application's event
    // loop and so main's app.exec.
    setAttribute(Qt::WA_QuitOnClose, true);
    Skin1 = new skin::Skin(this);

    frDateien = new QGroupBox(QStringLiteral("Sonstige Optionen"), this);
    frDateien->setGeometry(8, 8, 464, 70);
    chDateiVerschoben =
        new QCheckBox(QStringLiteral("Verschobene Dateien an neuen Ort übernehmen"), frDateien);
    chDateiVerschoben->setGeometry(12, 22, 440, 20);
    chDateiDoppelt = new QCheckBox(QStringLiteral("Doppelte Dateien in Papierkorb schieben"), frDateien);
    chDateiDoppelt->setGeometry(12, 44, 440, 20);

    Frame3 = new QGroupBox(QStringLiteral("Aktuelles Verzeichnis / Datei "), this);
    Frame3->setGeometry(8, 86, 464, 118);
    // The boxes are read-only, which ApplySkinColors treats as locked and gives read-only colours.
    // With NoFocus they never take the keyboard.
    auto lockedBox = [this](QWidget *parent, const QRect &rect) {
        auto *box = new QLineEdit(parent);
        box->setReadOnly(true);
        box->setFocusPolicy(Qt::NoFocus);
        box->setGeometry(rect);
        return box;
    };
    TextPath = lockedBox(Frame3, QRect(12, 24, 440, 24));
    TextDatei = lockedBox(Frame3, QRect(12, 52, 440, 24));
    SkinLabel1 = new skin::SkinLabel(QStringLiteral("Neu:"), Frame3);
    SkinLabel1->setGeometry(12, 84, 44, 24);
    TextNeu = lockedBox(Frame3, QRect(58, 84, 80, 24));
    // This placeholder shows until the first refreshDisplay.
    TextNeu->setText(QStringLiteral("0000"));
    SkinLabel2 = new skin::SkinLabel(QStringLiteral("Total:"), Frame3);
    SkinLabel2->setGeometry(160, 84, 50, 24);
    TextTotal = lockedBox(Frame3, QRect(212, 84, 80, 24));
    TextTotal->setText(QStringLiteral("0000"));

    cmdStart = new QPushButton(QStringLiteral("Start >"), this);
    cmdStart->setGeometry(268, 214, 100, 30);
    cmdStart->setDefault(true);
    cmdAbbruch = new QPushButton(QStringLiteral("Abbrechen"), this);
    cmdAbbruch->setGeometry(372, 214, 100, 30);

    // The group is never shown, yet its options still set the controller's tag option, and
    // controlsEnabled still toggles it.
    ID3Frame = new QGroupBox(QStringLiteral("ID3v1 - ID3v2 Tags"), this);
    ID3Frame->hide();
    const char *const options[] = {"ID3v2 nur verwenden wenn ID3v1 nicht vorhanden ist",
                                   "ID3v1 nur verwenden wenn ID3v2 nicht vorhanden ist",
                                   "Nur ID3v1 Tag verwenden", "Nur ID3v2 Tag verwenden",
                                   "Nur ID3 Tag mit mehr Informationen verwenden"};
    for (int i = 0; i < 5; ++i) {
        ID3Option[i] = new QRadioButton(QString::fromUtf8(options[i]), ID3Frame);
        // Each option passes its index, 0 to 4, as the controller's tag option.
        connect(ID3Option[i], &QRadioButton::clicked, this, [this, i] { m_controller.setId3Option(i); });
    }

    // The window's load.
    m_controller.load();
    setWindowTitle(m_controller.caption());
    ApplyToolsSkin(this, *Skin1, context);
    setFixedSize(480, 252);
    // The option indexes the array directly, so it must be between 0 and 4.
    ID3Option[m_controller.id3Option()]->setChecked(true);
    chDateiVerschoben->setChecked(m_controller.dateiVerschoben());
    chDateiDoppelt->setChecked(m_controller.dateiDoppelt());

    // Connected after setChecked, so setting the initial states does not send them back to the
    // controller.
    connect(chDateiVerschoben, &QCheckBox::toggled, this,
            [this](bool on) { m_controller.setDateiVerschoben(on); });
    connect(chDateiDoppelt, &QCheckBox::toggled, this, [this](bool on) { m_controller.setDateiDoppelt(on); });
    connect(cmdStart, &QPushButton::clicked, &m_controller, &ReadFilesController::start);
    connect(cmdAbbruch, &QPushButton::clicked, &m_controller, &ReadFilesController::cancel);
    connect(&m_controller, &ReadFilesController::displayChanged, this, &frmReadFiles::refreshDisplay);
    // Only Start and the tag group follow this signal. Abbrechen stays enabled, so a running scan
    // can still be cancelled.
    connect(&m_controller, &ReadFilesController::controlsEnabled, this, [this](bool enabled) {
        cmdStart->setEnabled(enabled);
        ID3Frame->setEnabled(enabled);
    });
    connect(&m_controller, &ReadFilesController::closeRequested, this, [this] {
        // Set before close, so closeEvent reports the close as the program's rather than the close
        // box's.
        m_closingByProgram = true;
        close();
    });
}

void frmReadFiles::refreshDisplay()
{
    // Reads the controller's public counters and texts directly.
    TextNeu->setText(QString::number(m_controller.FilesNew));
    TextPath->setText(m_controller.CurrentFolder);
    TextDatei->setText(m_controller.CurrentFileName);
    TextTotal->setText(QString::number(m_controller.FilesTotal));
}

void frmReadFiles::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs on every show event, not only the first.
    m_controller.activate();
}

void frmReadFiles::closeEvent(QCloseEvent *event)
{
    // Any close that did not come through closeRequested counts as the close box. The event is
    // always accepted, so the window cannot refuse to close.
    m_controller.closing(!m_closingByProgram);
    event->accept();
}

} // namespace tvl
