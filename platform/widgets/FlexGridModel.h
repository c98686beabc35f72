#pragma once
// The flex grid's data and behaviour without a window: rows of cells with
// text and per-cell looks, a row value to find rows by, row flags, sizes,
// the current cell and the edit veto. VSFlexGrid draws it; tests drive it
// directly.
#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QVariant>

#include <memory>
#include <vector>

namespace tvl::widgets {

// What a Cell call reads or writes; the numbers are the ones callers pass.
enum class CellSetting {
    Text = 0,
    Alignment = 2,        // 0..8: left/centre/right by top/centre/bottom, 9.. general
    Picture = 3,          // QPixmap or QImage
    PictureAlignment = 4, // as Alignment; 4 = centred
    BackColor = 6,        // QColor or Windows colour number
    ForeColor = 7,
    FillPercent = 8, // 0..100: a bar filling that share of the cell's width
    Bold = 13,
};

// Editing modes of GridSetting71.
enum EditMode { EditNone = 0, EditKeyboard = 1, EditKeyboardMouse = 2 };

class FlexGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FlexGridModel(QObject *parent = nullptr);
    ~FlexGridModel() override;

    // Shape. Setting RowCount to 0 drops every row; growing appends empty rows.
    int RowCount() const { return int(m_rows.size()); }
    void setRowCount(int rows);
    int ColCount() const { return m_cols; }
    void setColCount(int cols);

    // The current cell; -1 when there is none.
    int CurrentRow() const { return m_currentRow; }
    void setCurrentRow(int row);
    int CurrentCol() const { return m_currentCol; }
    void setCurrentCol(int col);
    void setCurrentCell(int row, int col);

    // One cell, or every cell of the block row1..row2 x col1..col2.
    QVariant Cell(CellSetting setting, int row, int col) const;
    void setCell(CellSetting setting, int row, int col, const QVariant &value);
    void setCell(CellSetting setting, int row1, int col1, int row2, int col2, const QVariant &value);

    // The value kept with a row, and the first row whose value has this text (-1 when none).
    QVariant RowData(int row) const;
    void setRowData(int row, const QVariant &value);
    int FindRowByData(const QString &text) const;

    // Appends a row; a tab in the text starts the next cell.
    void AddItem(const QString &item);
    void RemoveItem(int row);

    // A flagged row is a header row: with HeaderRowSetting 1 it is shown as one
    // band across the grid carrying its first cell.
    bool RowFlag(int row) const;
    void setRowFlag(int row, bool flag);
    int HeaderRowSetting() const { return m_headerRowSetting; }
    void setHeaderRowSetting(int setting);
    bool isBandRow(int row) const;

    // Sizes in twips. RowHeightMin and ColWidthMin are the least height of a row
    // and width of a column that were not given an explicit size; an explicit
    // RowHeightOf is taken as given.
    int RowHeightOf(int row) const;
    void setRowHeightOf(int row, int twips);
    int RowHeightMin() const { return m_rowHeightMin; }
    void setRowHeightMin(int twips);
    int ColWidth(int col) const;
    void setColWidth(int col, int twips);
    int ColWidthMin() const { return m_colWidthMin; }
    void setColWidthMin(int twips);
    // Fits the column to the widest text or picture of its cells.
    void AutoSizeCol(int col);

    // Pixel sizes the view applies.
    int rowHeightPixels(int row) const;
    int colWidthPixels(int col) const;
    int defaultRowHeightPixels() const;
    int defaultColWidthPixels() const;
    bool hasExplicitRowHeight(int row) const;
    void setBaseSizes(int rowHeightPixels, int colWidthPixels);
    void setFont(const QFont &font);
    QFont font() const { return m_font; }

    // Editing: GridSetting71 is the edit mode (EditMode). ComboText holds the
    // choices of the cell about to be edited, joined by "|"; "..." gives the
    // cell a button instead (CellButtonClick); empty gives a text field. It
    // keeps its value until it is set again.
    int GridSetting71() const { return m_editMode; }
    void setGridSetting71(int mode);
    QString ComboText() const { return m_comboText; }
    void setComboText(const QString &text) { m_comboText = text; }
    QStringList comboChoices() const;
    bool hasCellButton() const { return m_comboText == QLatin1String("..."); }

    // Asks the owner whether (row, col) may be edited: makes it current, raises
    // EditRequest and returns false when the owner cancelled. The owner may move
    // the current cell; the edit then goes to the current cell.
    bool requestEdit(int row, int col);
    // Stores an edited text and raises AfterEdit.
    void finishEdit(int row, int col, const QString &text);

    // Looks of cells without their own colours. Left unset (invalid), cells
    // take the view's colours, which a skinned window gives its edit colours.
    QColor BackColor() const { return m_backColor; }
    void setBackColor(const QColor &color);
    QColor ForeColor() const { return m_foreColor; }
    void setForeColor(const QColor &color);
    static QColor FillColor() { return QColor(0x2a, 0x82, 0xda); }

    // A cell's looks; colours left invalid take the grid's.
    struct CellStyle {
        int alignment = 9;
        QVariant picture;
        int pictureAlignment = 4;
        QColor back;
        QColor fore;
        int fillPercent = -1;
        bool bold = false;
    };
    // Everything painting needs of a cell, colours resolved.
    struct CellLook : CellStyle {
        QString text;
    };
    CellLook look(int row, int col) const;

    // QAbstractTableModel
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void EditRequest(int Row, int Col, bool &Cancel);
    void AfterEdit(int Row, int Col);

    void currentCellChanged(int row, int col);
    void rowHeightChanged(int row);
    void colWidthChanged(int col);
    void minimumSizesChanged();
    void bandRowsChanged();
    void editModeChanged(int mode);
    void colorsChanged();

private:
    struct FlexCell {
        QString text;
        std::unique_ptr<CellStyle> style;
    };
    struct Row {
        std::vector<FlexCell> cells;
        QVariant data;
        bool flag = false;
        int height = 0; // pixels; 0 = default
    };

    void checkRow(int row) const;
    void checkCol(int col) const;
    CellStyle &styleOf(int row, int col);
    void setOne(CellSetting setting, int row, int col, const QVariant &value);
    void clampCurrent();
    int textWidth(const FlexCell &cell) const;

    std::vector<Row> m_rows;
    std::vector<int> m_colWidths; // pixels; 0 = default
    int m_cols = 0;
    int m_currentRow = -1;
    int m_currentCol = -1;
    int m_headerRowSetting = 0;
    int m_rowHeightMin = 0;
    int m_colWidthMin = 0;
    int m_baseRowHeight = 20;
    int m_baseColWidth = 64;
    int m_editMode = EditNone;
    QString m_comboText;
    QColor m_backColor;
    QColor m_foreColor;
    QFont m_font;
};

} // namespace tvl::widgets
