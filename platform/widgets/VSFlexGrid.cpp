/*
 * Draws a FlexGridModel as a QTableView and turns the model's signals into view changes: section
 * sizes, spans for band rows, edit triggers and colours. A delegate paints each cell from the
 * model's per-cell look and creates the editor, a cell button, a combo of choices or a plain line
 * edit. A style proxy supplies the grid line colour. The current cell is mirrored both ways
 * between model and view, with m_syncing stopping each side from echoing the other. Edits start
 * only after the model's requestEdit lets them.
 */
#include "platform/widgets/VSFlexGrid.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>

namespace tvl::widgets {

namespace {

constexpr int kTextMargin = 4;

// The grid's alignment values: 0..8 run left/centre/right, each by
// top/centre/bottom; 9 and above align text left and numbers right.
Qt::Alignment alignmentOf(int value, const QString &text)
{
    // Example: value 9 with text "12.5" aligns right, with "abc" left; empty text, as for
    // pictures, never parses as a number and aligns left.
    if (value < 0 || value > 8) {
        bool number = false;
        text.trimmed().toDouble(&number);
        return Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft);
    }
    static const Qt::Alignment horizontal[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
    static const Qt::Alignment vertical[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
    // Example: value 5 gives horizontal[1] and vertical[2], centred across and at the bottom.
    return horizontal[value / 3] | vertical[value % 3];
}

QPixmap pixmapOf(const QVariant &picture)
{
    // Any other variant type gives a null pixmap, and the delegate then draws no picture.
    if (picture.metaType().id() == QMetaType::QPixmap)
        return picture.value<QPixmap>();
    if (picture.metaType().id() == QMetaType::QImage)
        return QPixmap::fromImage(picture.value<QImage>());
    return {};
}

} // namespace

// Grid lines take their colour from the style; this one answers with the
// grid's own colour.
class FlexGridStyle : public QProxyStyle {
public:
    QColor gridColor = Qt::lightGray;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // QTableView reads this hint as a QRgb, hence the rgba value.
        if (hint == SH_Table_GridLineColor)
            return int(gridColor.rgba());
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

class FlexGridDelegate : public QStyledItemDelegate {
public:
    explicit FlexGridDelegate(VSFlexGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget *openEditor() const { return m_editor; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int row = index.row();
        const int col = index.column();
        // The painter is saved and restored around the handler so its pen, font or clip changes do
        // not reach the grid's own painting; Done true skips that painting altogether.
        if (m_grid->m_ownerDraw != 0) {
            bool done = false;
            painter->save();
            emit m_grid->OwnerDrawCell(painter, row, col, option.rect, done);
            painter->restore();
            if (done)
                return;
        }
        // Read after the owner-draw step: its handler may have changed the cell.
        const FlexGridModel::CellLook look = m_grid->m_model->look(row, col);
        const QRect rect = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QColor back = look.back.isValid() ? look.back : option.palette.color(QPalette::Base);
        const QColor fore = look.fore.isValid() ? look.fore : option.palette.color(QPalette::Text);
        painter->save();
        painter->setClipRect(rect);
        // A selected cell shows the highlight colour in place of its own background.
        painter->fillRect(rect, selected ? option.palette.color(QPalette::Highlight) : back);
        if (look.fillPercent > 0) {
            QRect bar = rect;
            // The bar covers that share of the cell width from the left; example: an 80-pixel cell
            // at 25 percent gets a 20-pixel bar.
            bar.setWidth(rect.width() * look.fillPercent / 100);
            painter->fillRect(bar, FlexGridModel::FillColor());
        }
        const QPixmap pixmap = pixmapOf(look.picture);
        if (!pixmap.isNull()) {
            // deviceIndependentSize keeps a high-density pixmap at its logical size; the picture
            // alignment is applied with no text, so values outside 0..8 place it left and
            // vertically centred.
            const QRect target = QStyle::alignedRect(Qt::LeftToRight, alignmentOf(look.pictureAlignment, {}),
                                                     pixmap.deviceIndependentSize().toSize(), rect);
            painter->drawPixmap(target, pixmap);
        }
        if (!look.text.isEmpty()) {
            QFont font = option.font;
            font.setBold(look.bold);
            painter->setFont(font);
            // A cell whose text colour differs from the grid's ForeColor keeps that colour when
            // selected; others switch to the highlighted-text colour.
            const bool ownColour = look.fore != m_grid->m_model->ForeColor();
            painter->setPen(selected && !ownColour ? option.palette.color(QPalette::HighlightedText) : fore);
            painter->drawText(rect.adjusted(kTextMargin, 0, -kTextMargin, 0),
                              int(alignmentOf(look.alignment, look.text)) | Qt::TextSingleLine, look.text);
        }
        painter->restore();
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        FlexGridModel *model = m_grid->m_model;
        QWidget *editor = nullptr;
        // A cell button wins over combo choices, which win over the plain line edit.
        if (model->hasCellButton()) {
            editor = cellButtonEditor(parent, index.row(), index.column());
        } else if (const QStringList choices = model->comboChoices(); !choices.isEmpty()) {
            auto *combo = new QComboBox(parent);
            combo->addItems(choices);
            // A choice picked from the list is taken at once.
            connect(combo, &QComboBox::activated, this, [this, combo] {
                auto *self = const_cast<FlexGridDelegate *>(this);
                emit self->commitData(combo);
                emit self->closeEditor(combo, QAbstractItemDelegate::NoHint);
            });
            editor = combo;
        } else {
            auto *line = new QLineEdit(parent);
            line->setFrame(false);
            editor = line;
        }
        // Recorded so PendingEditSetting can find the open editor; the cast is needed because
        // createEditor is const.
        const_cast<FlexGridDelegate *>(this)->m_editor = editor;
        return editor;
    }

    void destroyEditor(QWidget *editor, const QModelIndex &index) const override
    {
        // Cleared only when it is the recorded editor, so a newer editor already recorded is kept.
        if (m_editor == editor)
            const_cast<FlexGridDelegate *>(this)->m_editor = nullptr;
        QStyledItemDelegate::destroyEditor(editor, index);
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        const QString text = index.data(Qt::EditRole).toString();
        // findText gives -1 for text not among the choices, leaving the combo without a selection;
        // setModelData then writes nothing.
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            combo->setCurrentIndex(combo->findText(text));
        else if (auto *line = qobject_cast<QLineEdit *>(editor))
            line->setText(text);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override
    {
        FlexGridModel *model = m_grid->m_model;
        // The cell may no longer exist when the editor commits, so an index past the model's
        // current counts is dropped.
        if (index.row() >= model->RowCount() || index.column() >= model->ColCount())
            return;
        // Writes go through finishEdit rather than the passed model.
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            if (combo->currentIndex() >= 0)
                model->finishEdit(index.row(), index.column(), combo->currentText());
        } else if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            model->finishEdit(index.row(), index.column(), line->text());
        }
    }

    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &) const override
    {
        // The editor covers exactly the cell, with no extra margin.
        editor->setGeometry(option.rect);
    }

private:
    // The cell's text with a button; pressing the button ends the edit and
    // raises CellButtonClick for the cell.
    QWidget *cellButtonEditor(QWidget *parent, int row, int col) const
    {
        auto *box = new QWidget(parent);
        box->setAutoFillBackground(true);
        auto *layout = new QHBoxLayout(box);
        layout->setContentsMargins(kTextMargin, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(new QLabel(m_grid->m_model->Cell(CellSetting::Text, row, col).toString(), box), 1);
        auto *button = new QToolButton(box);
        button->setObjectName(QStringLiteral("cellButton"));
        button->setText(QStringLiteral("..."));
        layout->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, box, row, col] {
            // The editor is closed before CellButtonClick is raised, so the handler starts with
            // the cell no longer being edited.
            emit const_cast<FlexGridDelegate *>(this)->closeEditor(box, QAbstractItemDelegate::NoHint);
            emit m_grid->CellButtonClick(row, col);
        });
        return box;
    }

    VSFlexGrid *m_grid;
    QWidget *m_editor = nullptr;
};

VSFlexGrid::VSFlexGrid(QWidget *parent)
    : QTableView(parent), m_model(new FlexGridModel(this)), m_delegate(new FlexGridDelegate(this)),
      m_style(new FlexGridStyle)
{
    // setStyle does not take ownership; parenting the proxy to the view deletes it with the view.
    m_style->setParent(this);
    setStyle(m_style);
    setModel(m_model);
    setItemDelegate(m_delegate);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Minimum section size 1 lets small twip sizes shrink rows and columns below Qt's default
    // minimum.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectItems);
    // Scrolling per item makes each scroll bar's value a row or column index, which ViewRow and
    // ViewCol rely on.
    setHorizontalScrollMode(ScrollPerItem);
    setVerticalScrollMode(ScrollPerItem);
    setWordWrap(false);
    // Tracking on the viewport delivers moves without a button held, so MouseMove and MouseRow
    // follow the pointer.
    viewport()->setMouseTracking(true);

    m_model->setFont(font());
    m_model->setBaseSizes(fontMetrics().height() + 6, 64);
    applyMinimumSizes();
    applyEditMode(m_model->GridSetting71());
    applyColors();

    connect(m_model, &FlexGridModel::EditRequest, this, &VSFlexGrid::EditRequest);
    connect(m_model, &FlexGridModel::AfterEdit, this, &VSFlexGrid::AfterEdit);
    connect(m_model, &FlexGridModel::currentCellChanged, this, &VSFlexGrid::syncCurrent);
    connect(m_model, &FlexGridModel::rowHeightChanged, this,
            [this](int row) { verticalHeader()->resizeSection(row, m_model->rowHeightPixels(row)); });
    connect(m_model, &FlexGridModel::colWidthChanged, this,
            [this](int col) { horizontalHeader()->resizeSection(col, m_model->colWidthPixels(col)); });
    connect(m_model, &FlexGridModel::minimumSizesChanged, this, &VSFlexGrid::applyMinimumSizes);
    connect(m_model, &FlexGridModel::bandRowsChanged, this, &VSFlexGrid::applyBandRows);
    connect(m_model, &FlexGridModel::editModeChanged, this, &VSFlexGrid::applyEditMode);
    connect(m_model, &FlexGridModel::colorsChanged, this, &VSFlexGrid::applyColors);
    // Clicks on a cell are passed on as CellClick, without the index.
    connect(this, &QAbstractItemView::clicked, this, &VSFlexGrid::CellClick);
}

VSFlexGrid::~VSFlexGrid()
{
    // Resets the view to the application style before the child proxy style is deleted with the
    // other children.
    setStyle(nullptr);
}

void VSFlexGrid::applyEditMode(int mode)
{
    switch (mode) {
    case EditKeyboard:
        // Keyboard mode starts an edit on the edit key or on typing; the mouse mode adds
        // double-click; every other value, EditNone included, turns editing off.
        setEditTriggers(EditKeyPressed | AnyKeyPressed);
        break;
    case EditKeyboardMouse:
        setEditTriggers(EditKeyPressed | AnyKeyPressed | DoubleClicked);
        break;
    default:
        setEditTriggers(NoEditTriggers);
        break;
    }
}

void VSFlexGrid::applyMinimumSizes()
{
    // A new default size resets every row and column; explicit sizes go back on top.
    verticalHeader()->setDefaultSectionSize(m_model->defaultRowHeightPixels());
    horizontalHeader()->setDefaultSectionSize(m_model->defaultColWidthPixels());
    // Rows only get their explicit heights, while every column takes its width from the model.
    for (int r = 0; r < m_model->RowCount(); ++r)
        if (m_model->hasExplicitRowHeight(r))
            verticalHeader()->resizeSection(r, m_model->rowHeightPixels(r));
    for (int c = 0; c < m_model->ColCount(); ++c)
        horizontalHeader()->resizeSection(c, m_model->colWidthPixels(c));
}

void VSFlexGrid::applyBandRows()
{
    // Spans outlive a reset of the rows: start from none each time.
    clearSpans();
    const int cols = m_model->ColCount();
    // With fewer than two columns a band row has nothing to span.
    if (cols < 2)
        return;
    for (int r = 0; r < m_model->RowCount(); ++r)
        if (m_model->isBandRow(r))
            setSpan(r, 0, 1, cols);
}

void VSFlexGrid::applyColors()
{
    // The grid's own style sheet outranks the one of a skinned window around it.
    QStringList rules;
    if (m_backColorBkg.isValid())
        rules << QStringLiteral("background: %1;").arg(m_backColorBkg.name(QColor::HexArgb));
    if (m_gridColor.isValid()) {
        rules << QStringLiteral("gridline-color: %1;").arg(m_gridColor.name(QColor::HexArgb));
        m_style->gridColor = m_gridColor;
    }
    // With neither colour set the style sheet is cleared, so the window's inherited look returns;
    // HexArgb keeps the alpha.
    setStyleSheet(rules.isEmpty() ? QString()
                                  : QStringLiteral("QTableView { %1 }").arg(rules.join(QLatin1Char(' '))));
    viewport()->update();
}

void VSFlexGrid::setBackColorBkg(const QColor &color)
{
    m_backColorBkg = color;
    applyColors();
}

void VSFlexGrid::setGridColor(const QColor &color)
{
    m_gridColor = color;
    applyColors();
}

void VSFlexGrid::setOwnerDrawSetting(int setting)
{
    m_ownerDraw = setting;
    viewport()->update();
}

void VSFlexGrid::syncCurrent(int row, int col)
{
    // The flag stops currentChanged from writing the same cell back into the model; a negative row
    // or column clears the view's current cell.
    if (m_syncing)
        return;
    m_syncing = true;
    if (row >= 0 && col >= 0)
        setCurrentIndex(m_model->index(row, col));
    else
        selectionModel()->clearCurrentIndex();
    m_syncing = false;
}

void VSFlexGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The base call comes first so the view has moved before the model is told.
    QTableView::currentChanged(current, previous);
    if (m_syncing)
        return;
    m_syncing = true;
    if (current.isValid())
        m_model->setCurrentCell(current.row(), current.column());
    m_syncing = false;
}

bool VSFlexGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    // With an editor already open, an invalid index, editing off or a trigger that is not enabled,
    // the base call decides without asking the model; AllEditTriggers marks an edit started from
    // code and always gets past the trigger test.
    if (state() == EditingState || !index.isValid() || m_model->GridSetting71() == EditNone ||
        (trigger != AllEditTriggers && !(editTriggers() & trigger)))
        return QTableView::edit(index, trigger, event);
    // False from requestEdit means the owner refused, and no editor opens.
    if (!m_model->requestEdit(index.row(), index.column()))
        return false;
    // The owner may have moved the current cell; the edit goes there.
    return QTableView::edit(m_model->index(m_model->CurrentRow(), m_model->CurrentCol()), trigger, event);
}

void VSFlexGrid::PendingEditSetting(bool cancel)
{
    QWidget *editor = m_delegate->openEditor();
    if (!editor)
        return;
    // commitData reaches the delegate's setModelData, which writes through the model's finishEdit;
    // with cancel only the close happens.
    if (!cancel)
        commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void VSFlexGrid::mouseMoveEvent(QMouseEvent *event)
{
    // Stored before emitting, so a handler reading MouseRow or MouseCol sees this position.
    m_mousePos = event->position().toPoint();
    emit MouseMove(event->buttons(), event->modifiers(), m_mousePos.x(), m_mousePos.y());
    QTableView::mouseMoveEvent(event);
}

void VSFlexGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base handling, which may open an editor, runs before DoubleClick is raised.
    QTableView::mouseDoubleClickEvent(event);
    emit DoubleClick();
}

void VSFlexGrid::changeEvent(QEvent *event)
{
    // Hands the widget's new font to the model.
    if (event->type() == QEvent::FontChange)
        m_model->setFont(font());
    QTableView::changeEvent(event);
}

void VSFlexGrid::leaveEvent(QEvent *event)
{
    // A negative position makes MouseRow and MouseCol report -1 until the next move.
    m_mousePos = QPoint(-1, -1);
    QTableView::leaveEvent(event);
}

int VSFlexGrid::MouseRow() const
{
    return m_mousePos.y() < 0 ? -1 : rowAt(m_mousePos.y());
}

int VSFlexGrid::MouseCol() const
{
    // The column counts only when the row is a cell too, so a point below the last row gives -1
    // for both.
    return m_mousePos.x() < 0 || MouseRow() < 0 ? -1 : columnAt(m_mousePos.x());
}

// Rows and columns scroll one at a time, so a scroll bar's value is the
// first visible row or column. The bars' ranges must be current first.
void VSFlexGrid::scrollToItem(QScrollBar *bar, int item)
{
    // Lays out pending row or column changes so the bar's range is current; a stale maximum would
    // clamp the new value.
    executeDelayedItemsLayout();
    updateGeometries();
    bar->setValue(item);
}

int VSFlexGrid::ViewRow() const
{
    return verticalScrollBar()->value();
}

void VSFlexGrid::setViewRow(int row)
{
    m_model->RowData(row); // reports a row that is not there
    scrollToItem(verticalScrollBar(), row);
}

int VSFlexGrid::ViewCol() const
{
    return horizontalScrollBar()->value();
}

void VSFlexGrid::setViewCol(int col)
{
    m_model->ColWidth(col); // reports a column that is not there
    scrollToItem(horizontalScrollBar(), col);
}

bool VSFlexGrid::RowFlagTest(int row) const
{
    m_model->RowData(row);
    const int top = rowViewportPosition(row);
    // Example: in a 200-pixel viewport a row at 180 that is 25 pixels high ends at 205 and fails;
    // a row scrolled above the top has a negative position and fails too.
    return top >= 0 && top + rowHeight(row) <= viewport()->height();
}

} // namespace tvl::widgets
