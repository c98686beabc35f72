/*
 * Shows the cover gallery: a skinned window whose VSFlexGrid, inside an ElasticOne pane, sits
 * between the skin's tool bar and info bar. CoverGrid's gridCleared and rowsAppended signals are
 * copied into grid cells whose text is a cover file name. Owner drawing turns those names into
 * thumbnails from the browser's ThumbnailCache. Hover, clicks and skin buttons go back to
 * CoverBrowser. TimerSizeForm passes the grid width every 500 ms until sizeTimerTick returns true,
 * and restarts when the pane's size changes.
 */
#include "coverwall/frmArtgallery.h"

#include "coverwall/CoverBrowser.h"
#include "coverwall/Mod_Skin_Tools.h"
#include "foundation/ProgramContext.h"
#include "foundation/StepGuard.h"
#include "platform/widgets/ElasticOne.h"
#include "platform/widgets/Units.h"
#include "platform/widgets/VSFlexGrid.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

namespace tvl {

using widgets::CellSetting;
using widgets::fromWinColor;

namespace {

const QString kHeader = QStringLiteral("header");

} // namespace

frmArtgallery::frmArtgallery(ProgramContext &context, CoverBrowser &browser, QWidget *parent)
    : QWidget(parent), m_context(context), m_browser(browser),
      ElasticOne1(new widgets::ElasticOne(Qt::Vertical, this)), fg(new widgets::VSFlexGrid)
{
    setObjectName(QStringLiteral("frmArtgallery"));
    setWindowTitle(QStringLiteral("Artgallery"));
    resize(widgets::twipsToPixelsX(14700), widgets::twipsToPixelsY(9165));
    ElasticOne1->setObjectName(QStringLiteral("ElasticOne1"));
    fg->setObjectName(QStringLiteral("fg"));
    ElasticOne1->AddPane(0, fg, true);

    // Minimum cell sizes are set before the skin is loaded. loadSkin must come before the colour,
    // tool tip and layout steps, because they read Skin1, m_skinForm and the bar heights it sets.
    onSizesChanged();
    fg->setOwnerDrawSetting(1);
    loadSkin();
    readSkinColors();
    SetButtonToolTips();
    layoutGrid();

    connect(fg, &widgets::VSFlexGrid::OwnerDrawCell, this, &frmArtgallery::fgOwnerDrawCell);
    connect(fg, &widgets::VSFlexGrid::MouseMove, this, &frmArtgallery::fgMouseMove);
    connect(fg, &widgets::VSFlexGrid::CellClick, this, &frmArtgallery::fgCellClick);
    // A resize of the pane restarts the timer, so the width is handed over again until
    // sizeTimerTick returns true.
    connect(ElasticOne1, &widgets::ElasticOne::SizeChanged, this, [this] { TimerSizeForm.start(); });
    connect(&Skin1, &skin::Skin::ButtonClick, this,
            [this](skin::SkinObject *object) { m_browser.skinButtonClick(object->Name()); });

    CoverGrid &grid = m_browser.grid();
    connect(&grid, &CoverGrid::gridCleared, this, &frmArtgallery::onGridCleared);
    connect(&grid, &CoverGrid::rowsAppended, this, &frmArtgallery::onRowsAppended);
    connect(&grid, &CoverGrid::fillFailed, this, [this](const QString &message) {
        SetSkinObjectText(m_skinForm, QStringLiteral("Text.Interpret"), message);
    });
    connect(&m_browser, &CoverBrowser::coverUnreadable, this, [this](const QString &message) {
        SetSkinObjectText(m_skinForm, QStringLiteral("Text.Interpret"), message);
    });
    connect(&m_browser, &CoverBrowser::sizesChanged, this, &frmArtgallery::onSizesChanged);
    connect(&m_browser, &CoverBrowser::captionChanged, this, &QWidget::setWindowTitle);
    connect(&m_browser, &CoverBrowser::scrollToCell, this, [this](int row, int col) {
        tryStep([&] { fg->setViewCol(col); });
        tryStep([&] { fg->setViewRow(row); });
    });
    connect(&m_browser, &CoverBrowser::raiseRequested, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    // Thumbnails arrive one by one; the grid repaints once for a burst.
    connect(&m_browser.thumbnails(), &ThumbnailCache::thumbnailReady, fg->viewport(),
            qOverload<>(&QWidget::update));

    TimerSizeForm.setInterval(500);
    connect(&TimerSizeForm, &QTimer::timeout, this, &frmArtgallery::timerSizeFormTick);
    TimerSizeForm.start();
    // The first fill needs no settling time: it runs as soon as the window is up.
    QTimer::singleShot(0, this, [this] {
        if (TimerSizeForm.isActive())
            timerSizeFormTick();
    });
}

frmArtgallery::~frmArtgallery() = default;

void frmArtgallery::loadSkin()
{
    const QString skinFile = m_context.skinFilePath();
    // A skin that cannot be read, or has no form for this window, is logged
    // and the built-in one stands in.
    Skin1.LoadSkin(skinFile, {QStringLiteral("Form.Artgallery")});
    Skin1.ApplySkin(this);
    tryStep([&] { m_skinForm = Skin1.ApplySkinForm(this, QStringLiteral("Form.Artgallery")); });
    if (!m_skinForm)
        return;
    // The tool bar's bottom edge becomes the grid's top. The room below the grid is the form's
    // bottom minus the info bar's top: a form bottom of 600 and an info bar top of 570 leave 30.
    m_skinForm->SetMinSize(600, 400);
    // The grid fills the room between the tool bar and the info bar.
    if (const skin::SkinObject *bar = m_skinForm->find(QStringLiteral("Toolbar")))
        m_topBar = bar->Rect().bottom;
    if (const skin::SkinObject *bar = m_skinForm->find(QStringLiteral("Infobar")))
        m_bottomBar = m_skinForm->Rect().bottom - bar->Rect().top;
}

void frmArtgallery::readSkinColors()
{
    // Background and grid colours default to 0, which is black; selection and tag colours default
    // to 0x0000FF, which is red in the Windows layout (red in the low byte).
    const QColor back = fromWinColor(GetSkinColorHue(Skin1, QStringLiteral("Artgallery.BackColor"), true, 0));
    m_cellBack = back;
    fg->setBackColor(back);
    fg->setBackColorBkg(back);
    fg->setGridColor(fromWinColor(GetSkinColorHue(Skin1, QStringLiteral("Artgallery.GridColor"), true, 0)));
    lSelectColor = GetSkinColorHue(Skin1, QStringLiteral("Artgallery.SelectColor"), true, 0x0000FF);
    lTagColor = GetSkinColorHue(Skin1, QStringLiteral("Artgallery.TagColor"), true, 0x0000FF);
    // Both header colours come from the entry Artgallery.HeaderTextColor: its background colour
    // for the header's back and its text colour for the header's text.
    lHeaderBackColor = GetSkinColorHue(Skin1, QStringLiteral("Artgallery.HeaderTextColor"), true, 0x141414);
    lHeaderTextColor = GetSkinColorHue(Skin1, QStringLiteral("Artgallery.HeaderTextColor"), false, 0xFFFFFF);
}

void frmArtgallery::SetButtonToolTips()
{
    const char *const pairs[][2] = {
        {"button.sort.interpret", "Artgallery.button.sort.interpret"},
        {"button.sort.album", "Artgallery.button.sort.album"},
        {"button.zoom.gross", "Artgallery.button.zoom.gross"},
        {"button.zoom.klein", "Artgallery.button.zoom.klein"},
        {"button.zoom.mittel", "Artgallery.button.zoom.mittel"},
    };
    // Each skin button gets the description of its catalogue object as its tool tip; a button the
    // skin lacks is left unchanged.
    for (const auto &pair : pairs)
        SetSkinObjectProperty(
            m_skinForm, QString::fromLatin1(pair[0]),
            m_context.catalogue().FindObject(QString::fromLatin1(pair[1]))->GetDescription());
}

QString frmArtgallery::skinText(const QString &objectName) const
{
    const skin::SkinObject *object = m_skinForm ? m_skinForm->find(objectName) : nullptr;
    return object ? object->Text() : QString();
}

void frmArtgallery::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutGrid();
}

void frmArtgallery::layoutGrid()
{
    // The height is held at 0 when the bars take more than the window; the pane is then raised
    // above the form's other children.
    ElasticOne1->setGeometry(0, m_topBar, width(), qMax(0, height() - m_topBar - m_bottomBar));
    ElasticOne1->raise();
    m_browser.grid().setGridWidth(gridWidth());
}

int frmArtgallery::gridWidth() const
{
    // Room for the vertical scroll bar is kept, so no column hides under it.
    return fg->width() - 2 * fg->frameWidth() -
           fg->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, fg);
}

void frmArtgallery::timerSizeFormTick()
{
    m_browser.grid().setGridWidth(gridWidth());
    // The browser is told whether the left mouse button is held, and the timer stops once
    // sizeTimerTick returns true.
    if (m_browser.sizeTimerTick(QGuiApplication::mouseButtons() & Qt::LeftButton))
        TimerSizeForm.stop();
}

void frmArtgallery::onSizesChanged()
{
    // Both minimums use lColWidth, so cells are at least square; the grid takes its sizes in
    // twips.
    fg->setColWidthMin(widgets::pixelsToTwipsX(m_browser.lColWidth));
    fg->setRowHeightMin(widgets::pixelsToTwipsY(m_browser.lColWidth));
}

void frmArtgallery::onGridCleared(int cols)
{
    // Rows are emptied before the header row setting and the new column count apply. The last
    // hover cell is reset, so the next move counts as new.
    fg->setRowCount(0);
    fg->setHeaderRowSetting(1);
    fg->setColCount(cols);
    m_browser.lLastMouseRow = m_browser.lLastMouseCol = -1;
}

void frmArtgallery::onRowsAppended(int first, int last)
{
    const CoverGrid &grid = m_browser.grid();
    const int cols = fg->ColCount();
    // With no columns there is nowhere to place the rows.
    if (cols <= 0)
        return;
    fg->setRowCount(last + 1);
    for (int row = first; row <= last; ++row) {
        const CoverGridRow &r = grid.rows()[size_t(row)];
        if (r.header) {
            fg->setRowFlag(row, true);
            // The "header" row data marks the row for owner drawing to leave alone; its text and
            // colours span every column.
            fg->setRowData(row, kHeader);
            fg->setCell(CellSetting::Text, row, 0, row, cols - 1, r.text);
            fg->setCell(CellSetting::BackColor, row, 0, row, cols - 1, fromWinColor(lHeaderBackColor));
            fg->setCell(CellSetting::ForeColor, row, 0, row, cols - 1, fromWinColor(lHeaderTextColor));
            fg->setCell(CellSetting::Alignment, row, 0, row, cols - 1, 1);
            fg->setCell(CellSetting::Bold, row, 0, row, cols - 1, true);
        } else {
            for (int col = 0; col < cols; ++col) {
                const QString text = grid.cellText(row, col);
                // Non-header cells hold a cover file name; empty cells stay blank and are not
                // owner drawn.
                if (!text.isEmpty())
                    fg->setCell(CellSetting::Text, row, col, text);
            }
        }
        fg->setRowHeightOf(row, widgets::pixelsToTwipsY(r.heightPixels));
    }
}

void frmArtgallery::fgOwnerDrawCell(QPainter *painter, int row, int col, const QRect &bounds, bool &done)
{
    tryStep([&] {
        // Header rows and empty cells return before done is set, which leaves their drawing to the
        // grid.
        if (fg->RowData(row).toString() == kHeader)
            return;
        const QString fileName = fg->Cell(CellSetting::Text, row, col).toString();
        if (fileName.isEmpty())
            return;
        // A thumbnail not made yet leaves the cell empty until it arrives; a
        // cover that cannot be read says so in its cell (the info bar says why).
        painter->fillRect(bounds, m_cellBack);
        ThumbnailCache::State state = ThumbnailCache::State::Pending;
        // Asking for a thumbnail that is not in memory queues it; thumbnailReady later repaints
        // the viewport, and this call then finds the thumbnail.
        const QImage image = m_browser.thumbnails().thumbnail(fileName, &state);
        if (state == ThumbnailCache::State::Failed) {
            // The pen is chosen against the cell colour: white on a back with lightness below 128,
            // black otherwise.
            painter->setPen(m_cellBack.lightness() < 128 ? Qt::white : Qt::black);
            painter->drawText(bounds.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                              QStringLiteral("Cover kann nicht gelesen werden"));
        }
        if (!image.isNull()) {
            painter->setClipRect(bounds);
            // The image is centred in the cell and clipped to it, so a thumbnail larger than the
            // cell does not paint over its neighbours.
            const QRect target = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, image.size(), bounds);
            painter->drawImage(target.topLeft(), image);
        }
        done = true;
    });
}

void frmArtgallery::fgMouseMove()
{
    tryStep([&] {
        const auto texts = m_browser.hover(fg->MouseRow(), fg->MouseCol());
        // When hover gives nothing, the info bar keeps its texts.
        if (!texts)
            return;
        SetSkinObjectText(m_skinForm, QStringLiteral("Text.Interpret"), texts->interpret);
        SetSkinObjectText(m_skinForm, QStringLiteral("Text.Album"), texts->album);
        SetSkinObjectText(m_skinForm, QStringLiteral("Text.count"), texts->count);
    });
}

void frmArtgallery::fgCellClick()
{
    const int row = fg->CurrentRow();
    tryStep([&] {
        // Only rows without the flag that onRowsAppended sets on headers are scrolled into view.
        if (!fg->RowFlagTest(row))
            fg->setViewRow(row);
    });
    // The browser's click handling runs in its own step, with the column that is current now.
    tryStep([&] { m_browser.clickCell(row, fg->CurrentCol()); });
}

} // namespace tvl
