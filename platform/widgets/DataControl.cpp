/*
 * Implements the recordset behind a data control. DataRecordset keeps the current row index, an
 * edit mode and a map of pending field values, and reads and writes rows through the control's
 * RecordSource; DataField forwards each read and write to its recordset by name. Every move
 * cancels an open edit first, and values set after Edit or AddNew collect in the map, reaching the
 * source only in Update. DataControl owns the source, and on Refresh it reloads the source and
 * clamps the current row.
 */
#include "platform/widgets/DataControl.h"

#include "platform/jet/Error.h"
#include "platform/widgets/JetRecordSource.h"

namespace tvl::widgets {

namespace {

// Never returns, which lets fieldIndex end after its loop without a return.
[[noreturn]] void fail(int number, const char *text)
{
    throw tvl::jet::Error(number, QString::fromLatin1(text));
}

} // namespace

// ---- DataField

QVariant DataField::Value() const
{
    return m_rs->fieldValue(m_name);
}

void DataField::setValue(const QVariant &value)
{
    m_rs->setFieldValue(m_name, value);
}

// ---- DataRecordset

int DataRecordset::RecordCount() const
{
    // With no source there are no rows, so MoveFirst, MoveLast, MoveNext and MovePrevious fail
    // with 3021.
    return m_dc->m_source ? m_dc->m_source->rowCount() : 0;
}

bool DataRecordset::Eof() const
{
    // A position one past the last row counts as Eof; MoveNext from the last row lands there.
    return m_pos < 0 || m_pos >= RecordCount();
}

bool DataRecordset::Bof() const
{
    // Only a negative position or an empty table gives Bof; moving to row 0 clears it.
    return m_pos < 0 || RecordCount() == 0;
}

void DataRecordset::moveTo(int row)
{
    // A move drops any open Edit or AddNew without storing it.
    if (m_mode != EditNone)
        CancelUpdate();
    // Reposition fires only on a real change, so moving to the current row is silent.
    const bool moved = row != m_pos;
    m_pos = row;
    if (moved)
        emit m_dc->Reposition();
}

void DataRecordset::setAbsolutePosition(int row)
{
    // Raises 3159 for a row outside 0..RecordCount()-1.
    if (row < 0 || row >= RecordCount())
        fail(3159, "Not a valid bookmark.");
    moveTo(row);
}

void DataRecordset::MoveFirst()
{
    if (RecordCount() == 0)
        fail(3021, "No current record.");
    moveTo(0);
}

void DataRecordset::MoveLast()
{
    if (RecordCount() == 0)
        fail(3021, "No current record.");
    moveTo(RecordCount() - 1);
}

void DataRecordset::MoveNext()
{
    if (Eof())
        fail(3021, "No current record.");
    moveTo(m_pos + 1); // may leave the last row: Eof
}

void DataRecordset::MovePrevious()
{
    // Fails at row 0 and also when no row is current (-1).
    if (m_pos <= 0)
        fail(3021, "No current record.");
    moveTo(m_pos - 1);
}

int DataRecordset::Bookmark() const
{
    checkCurrent();
    return m_pos;
}

void DataRecordset::checkCurrent() const
{
    if (Eof())
        fail(3021, "No current record.");
}

int DataRecordset::fieldIndex(const QString &name) const
{
    // The first name that matches case-insensitively wins; fail raises 3265 after the loop.
    const QStringList names = FieldNames();
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    fail(3265, "Item not found in this collection.");
}

int DataRecordset::FieldCount() const
{
    return int(FieldNames().size());
}

QStringList DataRecordset::FieldNames() const
{
    return m_dc->m_source ? m_dc->m_source->fieldNames() : QStringList();
}

DataField DataRecordset::Fields(const QString &name)
{
    return DataField(this, FieldNames().at(fieldIndex(name)));
}

QVariant DataRecordset::fieldValue(const QString &name) const
{
    const int field = fieldIndex(name);
    // The table's spelling is the key in m_pending, so "NAME" and "Name" share one entry.
    const QString spelled = FieldNames().at(field);
    // While editing, a value already set wins; under AddNew every other field reads as an invalid
    // QVariant; with no edit open the stored row is read, which needs a current row (3021).
    if (m_mode != EditNone && m_pending.contains(spelled))
        return m_pending.value(spelled);
    if (m_mode == EditAdd)
        return {};
    checkCurrent();
    return m_dc->m_source->value(m_pos, field);
}

void DataRecordset::setFieldValue(const QString &name, const QVariant &value)
{
    if (m_mode == EditNone)
        fail(3020, "Update or CancelUpdate without AddNew or Edit.");
    // Setting the same field twice keeps only the last value.
    m_pending.insert(FieldNames().at(fieldIndex(name)), value);
}

void DataRecordset::Edit()
{
    // Edit needs a current row; pending values from earlier are discarded.
    checkCurrent();
    m_pending.clear();
    m_mode = EditInProgress;
}

void DataRecordset::AddNew()
{
    // Unlike Edit, AddNew needs no current row, only a source.
    if (!m_dc->m_source)
        fail(3021, "No current record.");
    m_pending.clear();
    m_mode = EditAdd;
}

void DataRecordset::Update()
{
    if (m_mode == EditNone)
        fail(3020, "Update or CancelUpdate without AddNew or Edit.");
    // In both branches the source is called before the mode and map are cleared, so when it throws
    // the edit stays open.
    if (m_mode == EditInProgress) {
        checkCurrent();
        m_dc->m_source->update(m_pos, m_pending);
        m_lastModified = m_pos;
        m_mode = EditNone;
        m_pending.clear();
        emit m_dc->rowChanged(m_pos);
    } else {
        // The source returns the new row's index; the current row does not move to it.
        const int row = m_dc->m_source->addNew(m_pending);
        m_lastModified = row;
        m_mode = EditNone;
        m_pending.clear();
        emit m_dc->rowsReset();
    }
}

void DataRecordset::CancelUpdate()
{
    m_mode = EditNone;
    m_pending.clear();
}

void DataRecordset::Delete()
{
    checkCurrent();
    // An open edit is dropped before the row goes.
    CancelUpdate();
    m_dc->m_source->remove(m_pos);
    emit m_dc->rowsReset();
    // The row after the deleted one becomes current (the one before it at the end).
    m_pos = std::min(m_pos, RecordCount() - 1);
    // Reposition fires even when the index is unchanged, because another row now sits there; e.g.
    // with 5 rows and row 4 current, row 3 becomes current, and deleting the only row leaves -1.
    emit m_dc->Reposition();
}

// ---- DataControl

DataControl::DataControl(QObject *parent) : QObject(parent) {}

DataControl::~DataControl() = default;

void DataControl::setSource(std::unique_ptr<tvl::widgets::RecordSource> source)
{
    m_source = std::move(source);
    // A null source switches back to the database table on the next Refresh.
    m_ownSource = bool(m_source);
    Refresh();
}

void DataControl::Refresh()
{
    m_recordset.CancelUpdate();
    if (!m_ownSource)
        m_source = std::make_unique<JetRecordSource>(m_databaseName, m_recordSource);
    m_source->load();
    emit rowsReset();
    const int count = m_source->rowCount();
    // Clamps the old index: row 7 of 5 rows becomes 4, and -1 becomes 0 when rows exist, so a
    // first load lands on the first row; no rows gives -1.
    m_recordset.m_pos = count == 0 ? -1 : std::clamp(m_recordset.m_pos, 0, count - 1);
    // Fires even when the index stayed the same.
    emit Reposition();
}

} // namespace tvl::widgets
