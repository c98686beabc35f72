#pragma once
// The data grid: one line per row of a data control, with the columns it is
// given (a field, a caption, optionally the "Yes/No" format). Selecting a
// line makes its row the data control's current row; with AllowUpdate a
// cell edited in the grid is written back to its row at once.
#include "platform/widgets/DataControl.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>

namespace tvl::widgets {

struct DBColumn {
    QString DataField;
    QString Caption;
    QString NumberFormat; // "Yes/No" shows a flag as Yes or No
};

// The grid's lines without a window.
class DBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DBGridModel(QObject *parent = nullptr);

    DataControl *DataSource() const { return m_dc; }
    void setDataSource(DataControl *control);

    int AddColumn(const QString &dataField, const QString &caption, const QString &numberFormat = QString());
    const DBColumn &Columns(int index) const;
    int ColumnCount() const { return int(m_columns.size()); }

    bool AllowUpdate() const { return m_allowUpdate; }
    void setAllowUpdate(bool allow) { m_allowUpdate = allow; }

    // The text a cell shows.
    QString text(int row, int col) const;
    // Writes a cell's new value back to its row; false (and UpdateError) when refused.
    bool writeCell(int row, int col, const QVariant &value);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void UpdateError(int Number, const QString &Description);

private:
    QVariant fieldValue(int row, int col) const;
    bool isYesNo(int col) const;

    QPointer<DataControl> m_dc;
    std::vector<DBColumn> m_columns;
    bool m_allowUpdate = false;
};

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);

    DBGridModel *grid() const { return m_model; }
    DataControl *DataSource() const { return m_model->DataSource(); }
    void setDataSource(DataControl *control);
    int AddColumn(const QString &dataField, const QString &caption, const QString &numberFormat = QString())
    {
        return m_model->AddColumn(dataField, caption, numberFormat);
    }
    const DBColumn &Columns(int index) const { return m_model->Columns(index); }
    bool AllowUpdate() const { return m_model->AllowUpdate(); }
    void setAllowUpdate(bool allow);

signals:
    void UpdateError(int Number, const QString &Description);

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void followCurrentRow();

    DBGridModel *m_model;
    bool m_syncing = false;
};

} // namespace tvl::widgets
