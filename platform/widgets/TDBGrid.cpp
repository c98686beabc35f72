/*
 * Shows a data control's rows as a table. DBGridModel maps each added column to a field by name,
 * formats values for display and writes edits through the control's recordset, turning jet errors
 * into UpdateError. TDBGrid keeps the view's current row and the recordset's AbsolutePosition in
 * step both ways, with m_syncing stopping one side's reaction from feeding back into the other.
 */
#include "platform/widgets/TDBGrid.h"

#include "platform/jet/Error.h"
#include "platform/widgets/Error.h"

#include <QHeaderView>

#include <exception>

namespace tvl::widgets {

namespace {

const QString kYesNo = QStringLiteral("Yes/No");

} // namespace

DBGridModel::DBGridModel(QObject *parent) : QAbstractTableModel(parent) {}

// The whole switch sits inside one reset, so attached views reread row counts from the new source.
// Only the old control's connections to this model are dropped.
void DBGridModel::setDataSource(DataControl *control)
{
    beginResetModel();
    if (m_dc)
        disconnect(m_dc, nullptr, this, nullptr);
    m_dc = control;
    if (control) {
        connect(control, &DataControl::rowsReset, this, [this] {
            beginResetModel();
            endResetModel();
        });
        // Marks the whole row from column 0 to the last column; with no columns both ends are
        // column 0.
        connect(control, &DataControl::rowChanged, this, [this](int row) {
            emit dataChanged(index(row, 0), index(row, std::max(0, ColumnCount() - 1)));
        });
    }
    endResetModel();
}

int DBGridModel::AddColumn(const QString &dataField, const QString &caption, const QString &numberFormat)
{
    const int col = ColumnCount();
    beginInsertColumns(QModelIndex(), col, col);
    m_columns.push_back({dataField, caption, numberFormat});
    endInsertColumns();
    return col;
}

const DBColumn &DBGridModel::Columns(int index) const
{
    if (index < 0 || index >= ColumnCount())
        throw Error(Error::SubscriptOutOfRange, QStringLiteral("Invalid column index %1").arg(index));
    return m_columns[size_t(index)];
}

bool DBGridModel::isYesNo(int col) const
{
    return m_columns[size_t(col)].NumberFormat.compare(kYesNo, Qt::CaseInsensitive) == 0;
}

QVariant DBGridModel::fieldValue(int row, int col) const
{
    RecordSource *source = m_dc ? m_dc->source() : nullptr;
    if (!source || row < 0 || row >= source->rowCount())
        return {};
    // An exact match is tried first; the loop below falls back to a case-insensitive one, so a
    // column "Name" finds a field "NAME", taking the first match.
    const int field = int(source->fieldNames().indexOf(m_columns[size_t(col)].DataField, 0));
    if (field < 0) {
        // Field names are found without regard to case, as everywhere in the database.
        const QStringList names = source->fieldNames();
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(m_columns[size_t(col)].DataField, Qt::CaseInsensitive) == 0)
                return source->value(row, i);
        return {};
    }
    return source->value(row, field);
}

QString DBGridModel::text(int row, int col) const
{
    const QVariant v = fieldValue(row, col);
    if (v.isNull())
        return {};
    // Any value whose toBool is true shows as "Yes", so both 1 and -1 show "Yes" and 0 shows "No".
    if (isYesNo(col))
        return v.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    return v.toString();
}

bool DBGridModel::writeCell(int row, int col, const QVariant &value)
{
    if (!m_dc || !m_allowUpdate)
        return false;
    DataRecordset &rs = m_dc->Recordset();
    try {
        // Row indices are taken as recordset positions; the recordset is moved only when it is not
        // already there.
        if (rs.AbsolutePosition() != row)
            rs.setAbsolutePosition(row);
        rs.Edit();
        rs.Fields(m_columns[size_t(col)].DataField) = value;
        rs.Update();
        return true;
    } catch (const tvl::jet::Error &e) {
        rs.CancelUpdate();
        emit UpdateError(e.number, e.text);
    }
    return false;
}

int DBGridModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no source, or any child index, has no rows.
    return parent.isValid() || !m_dc || !m_dc->source() ? 0 : m_dc->source()->rowCount();
}

int DBGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount();
}

QVariant DBGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return text(index.row(), index.column());
    if (role == Qt::EditRole) {
        const QVariant v = fieldValue(index.row(), index.column());
        // Yes/No columns hand editors a bool rather than the stored value.
        return isYesNo(index.column()) ? QVariant(v.toBool()) : v;
    }
    return {};
}

bool DBGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    return writeCell(index.row(), index.column(), value);
}

QVariant DBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount())
        return m_columns[size_t(section)].Caption;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DBGridModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.isValid() && m_allowUpdate)
        f |= Qt::ItemIsEditable;
    return f;
}

TDBGrid::TDBGrid(QWidget *parent) : QTableView(parent), m_model(new DBGridModel(this))
{
    setModel(m_model);
    verticalHeader()->hide();
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    // Editing starts disabled; setAllowUpdate switches the triggers on and off together with the
    // model's flag.
    setEditTriggers(NoEditTriggers);
    connect(m_model, &DBGridModel::UpdateError, this, &TDBGrid::UpdateError);
    // A reset loses the current index, so it is set again from the recordset's position.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGrid::followCurrentRow);
}

void TDBGrid::setDataSource(DataControl *control)
{
    // Only the view's own Reposition connection is dropped here; the model handles its connections
    // itself.
    if (DataControl *old = m_model->DataSource())
        disconnect(old, nullptr, this, nullptr);
    m_model->setDataSource(control);
    if (control)
        connect(control, &DataControl::Reposition, this, &TDBGrid::followCurrentRow);
    followCurrentRow();
}

void TDBGrid::setAllowUpdate(bool allow)
{
    m_model->setAllowUpdate(allow);
    setEditTriggers(allow ? (DoubleClicked | EditKeyPressed | AnyKeyPressed) : NoEditTriggers);
}

void TDBGrid::followCurrentRow()
{
    DataControl *dc = m_model->DataSource();
    // The guard matters because setCurrentIndex calls currentChanged, which would otherwise write
    // the position straight back to the recordset.
    if (!dc || m_syncing)
        return;
    const int row = dc->Recordset().AbsolutePosition();
    m_syncing = true;
    // A position outside the rows, such as -1, leaves the grid with no current cell; the current
    // column is kept, and with none it falls back to 0.
    if (row >= 0 && row < m_model->rowCount())
        setCurrentIndex(m_model->index(row, std::max(0, currentIndex().column())));
    else
        selectionModel()->clearCurrentIndex();
    m_syncing = false;
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    DataControl *dc = m_model->DataSource();
    // Nothing is written when the recordset is already on that row or the change came from
    // followCurrentRow.
    if (m_syncing || !dc || !current.isValid() || current.row() == dc->Recordset().AbsolutePosition())
        return;
    m_syncing = true;
    // If the move fails, the view keeps the clicked row while the recordset stays where it was,
    // until the next Reposition or reset.
    try {
        dc->Recordset().setAbsolutePosition(current.row());
    } catch (const tvl::jet::Error &) {
        // a line that has gone since the grid was drawn
    }
    m_syncing = false;
}

} // namespace tvl::widgets
