/*
 * Holds a grid's contents as a vector of rows, each with its cells, a flag, a data value and a
 * pixel height, alongside a column count and per-column pixel widths. The VB-style calls (Cell,
 * setCell, RowData, AddItem, ColWidth and the rest) check indexes and throw 381, while the
 * QAbstractTableModel overrides serve the same cells to a view as text. A cell carries its text
 * and, once any other setting is written, a style; reads fall back to defaults and to the grid
 * colors. Sizes are stored in pixels and read or set in twips. Editing runs requestEdit, then
 * EditRequest, which may cancel, then setData or finishEdit, which stores the text and raises
 * AfterEdit.
 */
#include "platform/widgets/FlexGridModel.h"

#include "platform/widgets/Error.h"
#include "platform/widgets/Units.h"

#include <QFontMetrics>
#include <QImage>
#include <QPixmap>

#include <algorithm>

namespace tvl::widgets {

namespace {

// Added to the measured width of a non-empty text in textWidth.
constexpr int kTextPadding = 8; // left and right margin around a cell's text

QSize pictureSize(const QVariant &picture)
{
    // Only a QPixmap or QImage has a size; any other value gives an invalid QSize, whose width
    // never wins the max in textWidth.
    if (picture.metaType().id() == QMetaType::QPixmap)
        return picture.value<QPixmap>().deviceIndependentSize().toSize();
    if (picture.metaType().id() == QMetaType::QImage)
        return picture.value<QImage>().deviceIndependentSize().toSize();
    return {};
}

} // namespace

FlexGridModel::FlexGridModel(QObject *parent) : QAbstractTableModel(parent) {}

FlexGridModel::~FlexGridModel() = default;

void FlexGridModel::checkRow(int row) const
{
    // Rows and columns are 0-based; any index outside the range raises 381.
    if (row < 0 || row >= RowCount())
        throw Error(Error::SubscriptOutOfRange, QStringLiteral("Invalid row index %1").arg(row));
}

void FlexGridModel::checkCol(int col) const
{
    if (col < 0 || col >= m_cols)
        throw Error(Error::SubscriptOutOfRange, QStringLiteral("Invalid column index %1").arg(col));
}

void FlexGridModel::setRowCount(int rows)
{
    // Negative counts act as 0.
    rows = std::max(0, rows);
    const int old = RowCount();
    if (rows == old)
        return;
    // Clearing all rows is a model reset; growing or shrinking announces only the rows at the end.
    if (rows == 0) {
        beginResetModel();
        m_rows.clear();
        endResetModel();
    } else if (rows > old) {
        beginInsertRows(QModelIndex(), old, rows - 1);
        m_rows.resize(size_t(rows));
        // New rows get one cell per current column.
        for (int r = old; r < rows; ++r)
            m_rows[size_t(r)].cells.resize(size_t(m_cols));
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), rows, old - 1);
        m_rows.resize(size_t(rows));
        endRemoveRows();
    }
    // Shrinking from 5 rows to 3 with row 4 current moves the current row to 2; band rows may be
    // gone, hence bandRowsChanged.
    clampCurrent();
    emit bandRowsChanged();
}

void FlexGridModel::setColCount(int cols)
{
    cols = std::max(0, cols);
    if (cols == m_cols)
        return;
    if (cols > m_cols) {
        beginInsertColumns(QModelIndex(), m_cols, cols - 1);
        // m_cols and every row's cells change between begin and end, so the model is consistent
        // when the insertion is announced.
        m_cols = cols;
        for (Row &r : m_rows)
            r.cells.resize(size_t(cols));
        // New columns get width 0, which colWidthPixels reads as the default.
        m_colWidths.resize(size_t(cols), 0);
        endInsertColumns();
    } else {
        beginRemoveColumns(QModelIndex(), cols, m_cols - 1);
        m_cols = cols;
        for (Row &r : m_rows)
            r.cells.resize(size_t(cols));
        m_colWidths.resize(size_t(cols));
        endRemoveColumns();
    }
    clampCurrent();
    emit bandRowsChanged();
}

void FlexGridModel::clampCurrent()
{
    // Only pulls the current cell down: -1 stays -1 and an empty grid gives -1, while current
    // column 6 with 4 columns becomes 3.
    const int row = std::min(m_currentRow, RowCount() - 1);
    const int col = std::min(m_currentCol, m_cols - 1);
    if (row != m_currentRow || col != m_currentCol) {
        m_currentRow = row;
        m_currentCol = col;
        emit currentCellChanged(m_currentRow, m_currentCol);
    }
}

void FlexGridModel::setCurrentRow(int row)
{
    // Choosing a row while no column is current also chooses column 0, so (-1,-1) followed by row
    // 2 gives (2,0); setCurrentCol does the same for rows.
    setCurrentCell(row, m_currentCol < 0 && row >= 0 && m_cols > 0 ? 0 : m_currentCol);
}

void FlexGridModel::setCurrentCol(int col)
{
    setCurrentCell(m_currentRow < 0 && col >= 0 && RowCount() > 0 ? 0 : m_currentRow, col);
}

void FlexGridModel::setCurrentCell(int row, int col)
{
    // -1 means none and is always accepted; any other index raises 381 before anything changes.
    if (row != -1)
        checkRow(row);
    if (col != -1)
        checkCol(col);
    // No signal is raised when the cell is unchanged.
    if (row == m_currentRow && col == m_currentCol)
        return;
    m_currentRow = row;
    m_currentCol = col;
    emit currentCellChanged(row, col);
}

FlexGridModel::CellStyle &FlexGridModel::styleOf(int row, int col)
{
    auto &style = m_rows[size_t(row)].cells[size_t(col)].style;
    // Styles are allocated on first write, so cells holding only text carry none; callers have
    // already checked the indexes.
    if (!style)
        style = std::make_unique<CellStyle>();
    return *style;
}

QVariant FlexGridModel::Cell(CellSetting setting, int row, int col) const
{
    checkRow(row);
    checkCol(col);
    const FlexCell &cell = m_rows[size_t(row)].cells[size_t(col)];
    // An unstyled cell reads as a default-constructed style.
    const CellStyle none;
    const CellStyle &s = cell.style ? *cell.style : none;
    switch (setting) {
    case CellSetting::Text:
        return cell.text;
    case CellSetting::Alignment:
        return s.alignment;
    case CellSetting::Picture:
        return s.picture;
    case CellSetting::PictureAlignment:
        return s.pictureAlignment;
    case CellSetting::BackColor:
        // A cell color that was never set reads as the grid's color.
        return s.back.isValid() ? s.back : m_backColor;
    case CellSetting::ForeColor:
        return s.fore.isValid() ? s.fore : m_foreColor;
    case CellSetting::FillPercent:
        // Reads never go below 0.
        return std::max(0, s.fillPercent);
    case CellSetting::Bold:
        return s.bold;
    }
    return {};
}

void FlexGridModel::setOne(CellSetting setting, int row, int col, const QVariant &value)
{
    // Text lives outside the style, so writing it never allocates one.
    if (setting == CellSetting::Text) {
        m_rows[size_t(row)].cells[size_t(col)].text = value.toString();
        return;
    }
    CellStyle &s = styleOf(row, col);
    switch (setting) {
    case CellSetting::Text:
        break;
    case CellSetting::Alignment:
        s.alignment = value.toInt();
        break;
    case CellSetting::Picture:
        s.picture = value;
        break;
    case CellSetting::PictureAlignment:
        s.pictureAlignment = value.toInt();
        break;
    case CellSetting::BackColor:
        s.back = colorFromVariant(value);
        break;
    case CellSetting::ForeColor:
        s.fore = colorFromVariant(value);
        break;
    case CellSetting::FillPercent:
        // Kept within 0..100, so 150 is stored as 100.
        s.fillPercent = std::clamp(value.toInt(), 0, 100);
        break;
    case CellSetting::Bold:
        s.bold = value.toBool();
        break;
    }
}

void FlexGridModel::setCell(CellSetting setting, int row, int col, const QVariant &value)
{
    setCell(setting, row, col, row, col, value);
}

void FlexGridModel::setCell(CellSetting setting, int row1, int col1, int row2, int col2,
                            const QVariant &value)
{
    checkRow(row1);
    checkRow(row2);
    checkCol(col1);
    checkCol(col2);
    // The corners are checked first and then ordered, so any two corners name the same rectangle:
    // (3,2) to (1,0) covers rows 1..3 and columns 0..2.
    if (row2 < row1)
        std::swap(row1, row2);
    if (col2 < col1)
        std::swap(col1, col2);
    for (int r = row1; r <= row2; ++r)
        for (int c = col1; c <= col2; ++c)
            setOne(setting, r, c, value);
    // One dataChanged covers the whole rectangle.
    emit dataChanged(index(row1, col1), index(row2, col2));
}

QVariant FlexGridModel::RowData(int row) const
{
    checkRow(row);
    return m_rows[size_t(row)].data;
}

void FlexGridModel::setRowData(int row, const QVariant &value)
{
    checkRow(row);
    m_rows[size_t(row)].data = value;
}

int FlexGridModel::FindRowByData(const QString &text) const
{
    for (size_t r = 0; r < m_rows.size(); ++r) {
        const QVariant &d = m_rows[r].data;
        // Returns the first row whose data is set and whose string form equals the text, or -1
        // when there is none.
        if (!d.isNull() && d.toString() == text)
            return int(r);
    }
    return -1;
}

void FlexGridModel::AddItem(const QString &item)
{
    const int row = RowCount();
    beginInsertRows(QModelIndex(), row, row);
    Row newRow;
    newRow.cells.resize(size_t(m_cols));
    qsizetype start = 0;
    // Splits on tabs into the columns in order: with 3 columns "a\tb" fills a and b and leaves the
    // third cell empty, while "a\tb\tc\td" drops "d".
    for (int c = 0; c < m_cols; ++c) {
        const qsizetype tab = item.indexOf(QLatin1Char('\t'), start);
        newRow.cells[size_t(c)].text = item.mid(start, tab < 0 ? -1 : tab - start);
        if (tab < 0)
            break;
        start = tab + 1;
    }
    m_rows.push_back(std::move(newRow));
    endInsertRows();
}

void FlexGridModel::RemoveItem(int row)
{
    checkRow(row);
    // The flag is read before the row goes, to know whether the band rows changed.
    const bool band = m_rows[size_t(row)].flag;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    // The current cell stays on its row; when that row goes, on the row that
    // took its place (the new last row at the end).
    if (m_currentRow > row) {
        // Rows below the removed one shift up, so a current row 5 becomes 4 after row 2 is
        // removed.
        --m_currentRow;
        emit currentCellChanged(m_currentRow, m_currentCol);
    } else {
        clampCurrent();
    }
    if (band)
        emit bandRowsChanged();
}

bool FlexGridModel::RowFlag(int row) const
{
    checkRow(row);
    return m_rows[size_t(row)].flag;
}

void FlexGridModel::setRowFlag(int row, bool flag)
{
    checkRow(row);
    // Setting the same flag again raises no signal.
    if (m_rows[size_t(row)].flag == flag)
        return;
    m_rows[size_t(row)].flag = flag;
    emit bandRowsChanged();
}

void FlexGridModel::setHeaderRowSetting(int setting)
{
    if (m_headerRowSetting == setting)
        return;
    m_headerRowSetting = setting;
    emit bandRowsChanged();
}

bool FlexGridModel::isBandRow(int row) const
{
    // A row is a band row only when the header row setting is 1 and its flag is set; out-of-range
    // indexes give false.
    return m_headerRowSetting == 1 && row >= 0 && row < RowCount() && m_rows[size_t(row)].flag;
}

int FlexGridModel::defaultRowHeightPixels() const
{
    // The larger of the base height and RowHeightMin converted to pixels.
    return std::max(m_baseRowHeight, twipsToPixelsY(m_rowHeightMin));
}

int FlexGridModel::defaultColWidthPixels() const
{
    return std::max(m_baseColWidth, twipsToPixelsX(m_colWidthMin));
}

bool FlexGridModel::hasExplicitRowHeight(int row) const
{
    // A height of 0 means none was set, so the row uses the default.
    return m_rows[size_t(row)].height > 0;
}

int FlexGridModel::rowHeightPixels(int row) const
{
    const int h = m_rows[size_t(row)].height;
    return h > 0 ? h : defaultRowHeightPixels();
}

int FlexGridModel::colWidthPixels(int col) const
{
    const int w = m_colWidths[size_t(col)];
    // An explicit or base width, never below ColWidthMin; explicitly set row heights, by contrast,
    // are not raised by RowHeightMin.
    return std::max(w > 0 ? w : m_baseColWidth, twipsToPixelsX(m_colWidthMin));
}

int FlexGridModel::RowHeightOf(int row) const
{
    checkRow(row);
    return pixelsToTwipsY(rowHeightPixels(row));
}

void FlexGridModel::setRowHeightOf(int row, int twips)
{
    checkRow(row);
    // Stored as at least 1 pixel, so the height counts as explicit from then on.
    m_rows[size_t(row)].height = std::max(1, twipsToPixelsY(twips));
    emit rowHeightChanged(row);
}

void FlexGridModel::setRowHeightMin(int twips)
{
    m_rowHeightMin = std::max(0, twips);
    emit minimumSizesChanged();
}

int FlexGridModel::ColWidth(int col) const
{
    checkCol(col);
    return pixelsToTwipsX(colWidthPixels(col));
}

void FlexGridModel::setColWidth(int col, int twips)
{
    checkCol(col);
    // Widths are likewise stored as at least 1 pixel.
    m_colWidths[size_t(col)] = std::max(1, twipsToPixelsX(twips));
    emit colWidthChanged(col);
}

void FlexGridModel::setColWidthMin(int twips)
{
    m_colWidthMin = std::max(0, twips);
    emit minimumSizesChanged();
}

void FlexGridModel::setBaseSizes(int rowHeightPixels, int colWidthPixels)
{
    // Both bases are at least 1 pixel.
    m_baseRowHeight = std::max(1, rowHeightPixels);
    m_baseColWidth = std::max(1, colWidthPixels);
    emit minimumSizesChanged();
}

void FlexGridModel::setFont(const QFont &font)
{
    // textWidth measures with this font; no signal is raised.
    m_font = font;
}

int FlexGridModel::textWidth(const FlexCell &cell) const
{
    int width = 0;
    if (!cell.text.isEmpty()) {
        // Bold cells are measured in a bold copy of the grid font.
        if (cell.style && cell.style->bold) {
            QFont bold = m_font;
            bold.setBold(true);
            width = QFontMetrics(bold).horizontalAdvance(cell.text);
        } else {
            width = QFontMetrics(m_font).horizontalAdvance(cell.text);
        }
        width += kTextPadding;
    }
    // A picture wider than the padded text sets the width.
    if (cell.style)
        width = std::max(width, pictureSize(cell.style->picture).width());
    return width;
}

void FlexGridModel::AutoSizeCol(int col)
{
    checkCol(col);
    int width = 0;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        // Band rows do not count toward the width.
        if (isBandRow(int(r)))
            continue;
        width = std::max(width, textWidth(m_rows[r].cells[size_t(col)]));
    }
    // An empty column gets 1 pixel, which colWidthPixels still raises to ColWidthMin.
    m_colWidths[size_t(col)] = std::max(1, width);
    emit colWidthChanged(col);
}

void FlexGridModel::setGridSetting71(int mode)
{
    // Out-of-range modes are clamped to the nearest valid one.
    mode = std::clamp(mode, int(EditNone), int(EditKeyboardMouse));
    if (m_editMode == mode)
        return;
    m_editMode = mode;
    emit editModeChanged(mode);
}

QStringList FlexGridModel::comboChoices() const
{
    // The combo text is split on '|', so "A|B|C" gives three choices; with a cell button there are
    // no choices.
    if (m_comboText.isEmpty() || hasCellButton())
        return {};
    return m_comboText.split(QLatin1Char('|'));
}

bool FlexGridModel::requestEdit(int row, int col)
{
    // With editing off, no move happens and no signal fires.
    if (m_editMode == EditNone)
        return false;
    setCurrentCell(row, col);
    bool cancel = false;
    // Receivers cancel by setting the referenced bool, which only directly connected slots can do.
    emit EditRequest(row, col, cancel);
    // Editing starts only when it was not cancelled and a current cell still exists, since a
    // handler may have cleared it.
    return !cancel && m_currentRow >= 0 && m_currentCol >= 0;
}

void FlexGridModel::finishEdit(int row, int col, const QString &text)
{
    // Goes through setCell, so the indexes are checked and dataChanged fires before AfterEdit.
    setCell(CellSetting::Text, row, col, text);
    emit AfterEdit(row, col);
}

void FlexGridModel::setBackColor(const QColor &color)
{
    m_backColor = color;
    emit colorsChanged();
}

void FlexGridModel::setForeColor(const QColor &color)
{
    m_foreColor = color;
    emit colorsChanged();
}

FlexGridModel::CellLook FlexGridModel::look(int row, int col) const
{
    const FlexCell &cell = m_rows[size_t(row)].cells[size_t(col)];
    CellLook l;
    // The style is copied into CellLook's CellStyle part, and then the text and any missing colors
    // are filled in.
    if (cell.style)
        static_cast<CellStyle &>(l) = *cell.style;
    l.text = cell.text;
    if (!l.back.isValid())
        l.back = m_backColor;
    if (!l.fore.isValid())
        l.fore = m_foreColor;
    return l;
}

int FlexGridModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : RowCount();
}

int FlexGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cols;
}

QVariant FlexGridModel::data(const QModelIndex &index, int role) const
{
    // Out-of-range indexes give an empty value here rather than 381.
    if (!index.isValid() || index.row() >= RowCount() || index.column() >= m_cols)
        return {};
    const FlexCell &cell = m_rows[size_t(index.row())].cells[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return cell.text;
    case Qt::SizeHintRole:
        // The size hint is the measured text or picture width together with the row's pixel
        // height.
        return QSize(textWidth(cell), rowHeightPixels(index.row()));
    default:
        return {};
    }
}

bool FlexGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    // View edits take the same path as finishEdit, so AfterEdit fires for them too.
    finishEdit(index.row(), index.column(), value.toString());
    return true;
}

Qt::ItemFlags FlexGridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Every valid cell is editable whenever the edit mode is not EditNone.
    if (index.isValid() && m_editMode != EditNone)
        f |= Qt::ItemIsEditable;
    return f;
}

} // namespace tvl::widgets
