/*
 * Shows a CuePointsModel's rows in a three-column grid below a caption and a toolbar, and turns
 * the grid's and toolbar's events into model calls. Before each toolbar click or double click, the
 * grid's current row is copied into the model, because the model finds the cue point through its
 * own current row. Each rowsChanged rebuilds the grid from nothing. The toolbar is built once,
 * when the bus asks for it, from the skin that setIconSource gave.
 */
#include "cueeditor/CuePoints.h"

#include "platform/widgets/ImageList.h"
#include "platform/widgets/Toolbar.h"
#include "platform/widgets/VSFlexGrid.h"

#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

namespace tvl {

CuePoints::CuePoints(TVLMessageBus &bus, CuePointDialog &dialog, QWidget *parent)
    : QWidget(parent), m_model(bus), m_dialog(dialog)
{
    setObjectName(QStringLiteral("CuePoints1"));
    m_caption = new QLabel(QStringLiteral("Cuepoints"), this);
    m_caption->setObjectName(QStringLiteral("SkinLabel1"));
    m_caption->setFixedHeight(17);
    m_images = new widgets::ImageList(this);
    m_toolbar = new widgets::Toolbar(this);
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar->setImageList(m_images);
    m_grid = new widgets::VSFlexGrid(this);
    m_grid->setObjectName(QStringLiteral("FG"));
    m_grid->setColCount(3);
    m_grid->setRowCount(0);
    m_grid->setGridSetting71(widgets::EditKeyboardMouse);
    // Key, time range and type fit the narrow pane side by side.
    m_grid->setStyleSheet(QStringLiteral("QTableView { font-size: 10px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_caption);
    layout->addWidget(m_toolbar);
    layout->addWidget(m_grid, 1);

    connect(&m_model, &CuePointsModel::rowsChanged, this, &CuePoints::showRows);
    connect(&m_model, &CuePointsModel::createToolbar, this, &CuePoints::CreateToolbar);
    // syncCurrent must run first: toolbarClick and doubleClick look up the cue point through the
    // model's current row, not the grid's.
    connect(m_toolbar, &widgets::Toolbar::ButtonClick, this, [this](widgets::ToolbarButton &b) {
        syncCurrent();
        m_model.toolbarClick(b.Key());
    });
    connect(m_grid, &widgets::VSFlexGrid::DoubleClick, this, [this] {
        syncCurrent();
        m_model.doubleClick();
    });
    // Every edit is steered to column 2, the type. A row whose type may not change cancels the
    // edit with an empty combo.
    connect(m_grid, &widgets::VSFlexGrid::EditRequest, this, [this](int row, int, bool &cancel) {
        m_grid->setCurrentCol(2);
        if (m_model.editRequest(row)) {
            m_grid->setComboText(QString());
            cancel = true;
        } else {
            m_grid->setComboText(QStringLiteral("...")); // the properties dialog
        }
    });
    connect(m_grid, &widgets::VSFlexGrid::CellButtonClick, this,
            [this](int row, int) { m_model.cellButtonClick(row, m_dialog); });
}

void CuePoints::setIconSource(skin::Skin *skin, ConfigObjects *catalogue)
{
    m_loader.oSkin = skin;
    m_loader.oToolTipConfig = catalogue;
}

void CuePoints::CreateToolbar()
{
    // The toolbar is built only once, and only after setIconSource gave a skin. A request that
    // comes earlier is dropped, m_toolbarMade stays false, and a later request can still build it.
    if (m_toolbarMade || !m_loader.oSkin)
        return;
    m_toolbarMade = true;
    m_loader.oImageList = m_images;
    m_loader.oToolbar = m_toolbar;
    try {
        m_loader.SetImagelistPropertys();
    } catch (const std::exception &) {
        // the icons keep the list's own size and mask
    }
    for (const char *name : {"all.newdoc", "all.delete", "all.activate"})
        m_loader.SetToolbarIcon(QString::fromLatin1(name));
}

void CuePoints::syncCurrent()
{
    m_model.setCurrentRow(m_grid->CurrentRow());
}

void CuePoints::showRows()
{
    // The current row is read before the grid is emptied and set again afterwards, but only while
    // it is still in range. Example: current row 4 is not restored after a delete that leaves 4
    // rows.
    const int current = m_grid->CurrentRow();
    m_grid->setRowCount(0);
    m_grid->setColCount(3);
    const QList<CuePointRow> &rows = m_model.rows();
    for (int i = 0; i < rows.size(); ++i) {
        const CuePointRow &r = rows.at(i);
        // The tab-separated text fills the three columns. rowData keeps the cue point's Name so
        // the row can be matched again.
        m_grid->AddItem(r.key + u'\t' + r.time + u'\t' + r.type);
        m_grid->setRowData(i, r.rowData);
        if (r.colour.isValid())
            m_grid->setCell(widgets::CellSetting::ForeColor, i, 1, i, 2, r.colour);
    }
    for (int c = 0; c < 3; ++c) {
        m_grid->AutoSizeCol(c);
        m_grid->setColWidth(c, m_grid->ColWidth(c) + 8 * 15); // room for the cell margins
    }
    if (current >= 0 && current < rows.size())
        m_grid->setCurrentRow(current);
}

} // namespace tvl
