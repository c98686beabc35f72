/*
 * Widget side of the beat finder panel: it lays out the skinned top area, the settings grid and
 * the tap button, and passes each click, edit and press on to BPMPanelModel. The model answers
 * through gridReset, which rebuilds all grid rows, and rowChanged, which rewrites one value cell
 * and its fill bar. InitSkin must run after construction, since it sizes the top area from the
 * skin and fills the grid.
 */
#include "beatfinder/BPMPanel.h"

#include "platform/widgets/ElasticOne.h"
#include "platform/widgets/VSFlexGrid.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>

#include <stdexcept>

namespace tvl {

using widgets::CellSetting;

BPMPanel::BPMPanel(BPMPanelModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), ElasticOne1(new widgets::ElasticOne(Qt::Horizontal, this)),
      FG(new widgets::VSFlexGrid(this)), cmdBPM(new QPushButton(QStringLiteral("BPM - Trigger"), this))
{
    setObjectName(QStringLiteral("BPMPanel"));
    ElasticOne1->setObjectName(QStringLiteral("ElasticOne1"));
    FG->setObjectName(QStringLiteral("FG"));
    cmdBPM->setObjectName(QStringLiteral("cmdBPM"));
    // The top area stays 44 px high until InitSkin takes the height from the skin form.
    ElasticOne1->setFixedHeight(44);
    FG->setGridSetting71(widgets::EditKeyboardMouse);
    // The value column takes the grid's remaining width.
    FG->horizontalHeader()->setStretchLastSection(true);

    connect(&m_model, &BPMPanelModel::gridReset, this, &BPMPanel::showRows);
    connect(&m_model, &BPMPanelModel::rowChanged, this, &BPMPanel::showRow);
    // The model decides each edit: no choices cancels it, otherwise the choices fill the cell's
    // list.
    connect(FG, &widgets::VSFlexGrid::EditRequest, this, [this](int row, int col, bool &cancel) {
        const auto choices = m_model.BeforeEdit(row, col);
        FG->setComboText(choices.value_or(QString()));
        if (!choices)
            cancel = true;
    });
    connect(FG, &widgets::VSFlexGrid::AfterEdit, this, [this](int row, int col) {
        m_model.AfterEdit(row, col, FG->Cell(CellSetting::Text, row, col).toString());
    });
    connect(FG, &widgets::VSFlexGrid::CellClick, this, [this] { m_model.RowClick(FG->CurrentRow()); });
    connect(FG, &widgets::VSFlexGrid::DoubleClick, this, [this] { m_model.RowClick(FG->CurrentRow()); });
    connect(&Skin1, &skin::Skin::ButtonClick, this, [this](skin::SkinObject *object) {
        // A choice still open in a cell editor counts before the button.
        FG->PendingEditSetting(false);
        m_model.SkinButtonClick(object->Name());
    });
    connect(cmdBPM, &QPushButton::clicked, &m_model, &BPMPanelModel::TapPressed);
}

void BPMPanel::InitSkin(const QString &sFileName)
{
    // Throws only when loading failed, no missing form is named and the file exists; otherwise the
    // form is applied as far as it goes.
    if (!Skin1.LoadSkin(sFileName, {QStringLiteral("Pulsemeter")}) && Skin1.MissingForm().isEmpty() &&
        QFileInfo::exists(sFileName))
        throw std::runtime_error(Skin1.LastError().toStdString());
    Skin1.ApplySkinForm(ElasticOne1, QStringLiteral("Pulsemeter"));
    // The top area takes the form's bottom edge as its height.
    ElasticOne1->setFixedHeight(Skin1.SkinForms().Item(QStringLiteral("Pulsemeter"))->Rect().bottom);
    layoutPanel();
    m_model.FillSettingsGrid();
}

QObject *BPMPanel::GetObjectByName(const QString &sName) const
{
    QObject *child = findChild<QObject *>(sName);
    if (!child)
        throw std::invalid_argument(("No control named " + sName).toStdString());
    return child;
}

void BPMPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanel();
}

// Example: a 300 px panel with a 44 px top and a 30 px button puts the button at y 268 and gives
// the grid 222 px; the grid height never goes below 0.
void BPMPanel::layoutPanel()
{
    const int top = ElasticOne1->height();
    const int button = cmdBPM->sizeHint().height();
    ElasticOne1->setGeometry(0, 0, width(), top);
    cmdBPM->setGeometry(0, height() - button - 2, width() - 2, button);
    FG->setGeometry(0, top, width(), std::max(0, height() - top - button - 4));
}

// Rebuilds from scratch: the tab splits label and value into the two columns, and each row's key
// becomes its row data.
void BPMPanel::showRows()
{
    FG->setColCount(2);
    FG->setRowCount(0);
    const QList<PanelRow> &rows = m_model.rows();
    for (int i = 0; i < rows.size(); ++i) {
        FG->AddItem(rows[i].label + QLatin1Char('\t') + rows[i].value);
        FG->setRowData(i, rows[i].key);
        if (rows[i].fillPercent >= 0)
            FG->setCell(CellSetting::FillPercent, i, 1, rows[i].fillPercent);
    }
    FG->AutoSizeCol(0);
    FG->AutoSizeCol(1);
}

// Only the value column is rewritten; a fill of -1 leaves the cell's bar as it was.
void BPMPanel::showRow(int row)
{
    const PanelRow &r = m_model.rows().at(row);
    FG->setCell(CellSetting::Text, row, 1, r.value);
    if (r.fillPercent >= 0)
        FG->setCell(CellSetting::FillPercent, row, 1, r.fillPercent);
}

} // namespace tvl
