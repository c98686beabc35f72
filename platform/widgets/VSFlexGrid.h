#pragma once
// The flex grid: a table of text cells with per-cell colours, alignment,
// pictures and fill bars, row values, header bands, owner-drawn cells and
// cell editing with a veto. Data and behaviour live in FlexGridModel; this
// view draws it and turns mouse and keys into the grid's events.
#include "platform/widgets/FlexGridModel.h"

#include <QPainter>
#include <QScrollBar>
#include <QTableView>

namespace tvl::widgets {

class FlexGridDelegate;
class FlexGridStyle;

class VSFlexGrid : public QTableView {
    Q_OBJECT
public:
    explicit VSFlexGrid(QWidget *parent = nullptr);
    ~VSFlexGrid() override;

    FlexGridModel *grid() const { return m_model; }
    using QTableView::edit;

    // The grid's members (see FlexGridModel for their meaning).
    int RowCount() const { return m_model->RowCount(); }
    void setRowCount(int rows) { m_model->setRowCount(rows); }
    int ColCount() const { return m_model->ColCount(); }
    void setColCount(int cols) { m_model->setColCount(cols); }
    int CurrentRow() const { return m_model->CurrentRow(); }
    void setCurrentRow(int row) { m_model->setCurrentRow(row); }
    int CurrentCol() const { return m_model->CurrentCol(); }
    void setCurrentCol(int col) { m_model->setCurrentCol(col); }
    QVariant Cell(CellSetting s, int row, int col) const { return m_model->Cell(s, row, col); }
    void setCell(CellSetting s, int row, int col, const QVariant &v) { m_model->setCell(s, row, col, v); }
    void setCell(CellSetting s, int row1, int col1, int row2, int col2, const QVariant &v)
    {
        m_model->setCell(s, row1, col1, row2, col2, v);
    }
    QVariant RowData(int row) const { return m_model->RowData(row); }
    void setRowData(int row, const QVariant &v) { m_model->setRowData(row, v); }
    int FindRowByData(const QString &text) const { return m_model->FindRowByData(text); }
    void AddItem(const QString &item) { m_model->AddItem(item); }
    void RemoveItem(int row) { m_model->RemoveItem(row); }
    void AutoSizeCol(int col) { m_model->AutoSizeCol(col); }
    bool RowFlag(int row) const { return m_model->RowFlag(row); }
    void setRowFlag(int row, bool flag) { m_model->setRowFlag(row, flag); }
    int HeaderRowSetting() const { return m_model->HeaderRowSetting(); }
    void setHeaderRowSetting(int s) { m_model->setHeaderRowSetting(s); }
    int RowHeightOf(int row) const { return m_model->RowHeightOf(row); }
    void setRowHeightOf(int row, int twips) { m_model->setRowHeightOf(row, twips); }
    int RowHeightMin() const { return m_model->RowHeightMin(); }
    void setRowHeightMin(int twips) { m_model->setRowHeightMin(twips); }
    int ColWidth(int col) const { return m_model->ColWidth(col); }
    void setColWidth(int col, int twips) { m_model->setColWidth(col, twips); }
    int ColWidthMin() const { return m_model->ColWidthMin(); }
    void setColWidthMin(int twips) { m_model->setColWidthMin(twips); }
    int GridSetting71() const { return m_model->GridSetting71(); }
    void setGridSetting71(int mode) { m_model->setGridSetting71(mode); }
    QString ComboText() const { return m_model->ComboText(); }
    void setComboText(const QString &text) { m_model->setComboText(text); }
    QColor BackColor() const { return m_model->BackColor(); }
    void setBackColor(const QColor &c) { m_model->setBackColor(c); }
    QColor ForeColor() const { return m_model->ForeColor(); }
    void setForeColor(const QColor &c) { m_model->setForeColor(c); }

    // Ends an open cell editor: with cancel false its value goes into the cell
    // (and AfterEdit is raised), with cancel true it is dropped.
    void PendingEditSetting(bool cancel);

    // 0: the grid paints its cells; 1: OwnerDrawCell is raised for every cell
    // painted, before the grid paints it (unless the handler sets Done).
    int OwnerDrawSetting() const { return m_ownerDraw; }
    void setOwnerDrawSetting(int setting);

    // The cell under the mouse at its last move over the grid; -1 outside cells.
    int MouseRow() const;
    int MouseCol() const;

    // The first visible row and column; setting them scrolls.
    int ViewRow() const;
    void setViewRow(int row);
    int ViewCol() const;
    void setViewCol(int col);
    // True when the row is wholly inside the visible area.
    bool RowFlagTest(int row) const;

    // The area outside the cells, and the grid lines. Once set, they win over
    // a style sheet the grid inherits from a skinned window; left unset
    // (invalid), the window's look holds.
    QColor BackColorBkg() const { return m_backColorBkg; }
    void setBackColorBkg(const QColor &color);
    QColor GridColor() const { return m_gridColor; }
    void setGridColor(const QColor &color);

signals:
    void CellClick();
    void DoubleClick();
    void CellButtonClick(int Row, int Col);
    void EditRequest(int Row, int Col, bool &Cancel);
    void AfterEdit(int Row, int Col);
    void MouseMove(Qt::MouseButtons Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void OwnerDrawCell(QPainter *hDC, int Row, int Col, const QRect &Bounds, bool &Done);

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void changeEvent(QEvent *event) override;

private:
    friend class FlexGridDelegate;
    void applyEditMode(int mode);
    void applyMinimumSizes();
    void applyBandRows();
    void applyColors();
    void syncCurrent(int row, int col);
    void scrollToItem(QScrollBar *bar, int item);

    FlexGridModel *m_model;
    FlexGridDelegate *m_delegate;
    FlexGridStyle *m_style;
    int m_ownerDraw = 0;
    QPoint m_mousePos{-1, -1};
    QColor m_backColorBkg;
    QColor m_gridColor;
    bool m_syncing = false;
};

} // namespace tvl::widgets
