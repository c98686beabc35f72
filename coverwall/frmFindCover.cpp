/*
 * Builds the fixed-size, skinned cover-search dialog around the CoverSearch it owns. "Start"
 * disables itself and starts the search; the search's progressMaximum and progress signals drive
 * the bar, and finished accepts the dialog. "Abbruch" cancels a running search and leaves the
 * close to finished, or accepts at once when nothing runs.
 */
#include "coverwall/frmFindCover.h"

#include "foundation/ProgramContext.h"
#include "foundation/StepGuard.h"
#include "platform/skin/SkinColors.h"
#include "platform/widgets/Units.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tvl {

frmFindCover::frmFindCover(ProgramContext &context, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_search(context), labFindCover(new QLabel(this)), ProgressBar1(new QProgressBar(this)),
      cmdStart(new QPushButton(QStringLiteral("Start"), this)),
      cmdAbbruch(new QPushButton(QStringLiteral("Abbruch"), this))
{
    setObjectName(QStringLiteral("frmFindCover"));
    setWindowTitle(QStringLiteral("Nach Covern in MP3s suchen"));
    // The size is given in twips and converted per axis; the controls below are placed from
    // width() and height(), so this call must come before them.
    setFixedSize(widgets::twipsToPixelsX(7305), widgets::twipsToPixelsY(3675));
    Skin1.LoadSkin(context.skinFilePath()); // a skin that cannot be read is logged
    Skin1.ApplySkin(this);
    tryStep([&] { Skin1.ApplySkinForm(this, QStringLiteral("Form.Tools")); });
    // The skin paints its own objects only: the progress bar takes its colours.
    skin::ApplySkinColors(this, Skin1);

    labFindCover->setObjectName(QStringLiteral("labFindCover"));
    labFindCover->setText(QStringLiteral("Cover in den Audiodateien der Bibliothek suchen"));
    labFindCover->setGeometry(20, 24, width() - 40, 24);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(20, 70, width() - 40, 22);
    ProgressBar1->setValue(0);
    cmdStart->setObjectName(QStringLiteral("cmdStart"));
    // Both buttons sit 54 pixels above the bottom edge: Start runs from width-220 to width-124,
    // which leaves an 8-pixel gap before Abbruch at width-116, and Abbruch ends 20 pixels from the
    // right edge.
    cmdStart->setGeometry(width() - 220, height() - 54, 96, 30);
    cmdAbbruch->setObjectName(QStringLiteral("cmdAbbruch"));
    cmdAbbruch->setGeometry(width() - 116, height() - 54, 96, 30);

    connect(cmdStart, &QPushButton::clicked, this, [this] {
        // Start is disabled before start() so that a second click cannot begin another walk.
        cmdStart->setEnabled(false);
        m_search.start();
    });
    connect(cmdAbbruch, &QPushButton::clicked, this, [this] {
        if (m_search.isRunning())
            m_search.cancel(); // finished() closes the dialog
        else
            accept();
    });
    connect(&m_search, &CoverSearch::progressMaximum, ProgressBar1, &QProgressBar::setMaximum);
    connect(&m_search, &CoverSearch::progress, ProgressBar1, &QProgressBar::setValue);
    connect(&m_search, &CoverSearch::finished, this, &QDialog::accept);
}

frmFindCover::~frmFindCover() = default;

} // namespace tvl
