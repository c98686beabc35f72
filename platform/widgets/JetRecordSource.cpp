/*
 * Reads a table into memory, pairing each row's field values with its recordset bookmark. update
 * and remove seek back to a row by that bookmark, then write through the recordset and refresh or
 * drop the cached row. Writes go through store, which cancels the pending edit and rethrows when a
 * field assignment or Update fails.
 */
#include "platform/widgets/JetRecordSource.h"

#include "platform/jet/Database.h"
#include "platform/jet/Error.h"

namespace tvl::widgets {

JetRecordSource::JetRecordSource(QString databasePath, QString table)
    : m_path(std::move(databasePath)), m_table(std::move(table))
{
}

void JetRecordSource::load()
{
    // The previous recordset is closed before the new one is opened.
    m_rs.Close();
    m_rows.clear();
    tvl::jet::Database db(m_path);
    m_rs = db.OpenRecordset(m_table);
    m_fields = m_rs.FieldNames();
    // Rows are cached in the order the recordset yields them, so a row index is a position in that
    // walk.
    while (!m_rs.Eof()) {
        m_rows.push_back({m_rs.Bookmark(), readCurrent()});
        m_rs.MoveNext();
    }
}

QVariantList JetRecordSource::readCurrent() const
{
    QVariantList values;
    values.reserve(m_fields.size());
    for (int f = 0; f < m_fields.size(); ++f)
        values << m_rs.Fields(f).Value();
    return values;
}

void JetRecordSource::checkRow(int row) const
{
    if (row < 0 || row >= rowCount())
        throw tvl::jet::noCurrentRecord();
}

QVariant JetRecordSource::value(int row, int field) const
{
    checkRow(row);
    return m_rows[size_t(row)].values.value(field);
}

// Sets the fields of the open edit and stores it; a refused store is undone
// in the recordset so the next edit starts clean.
void JetRecordSource::store(const QVariantMap &values)
{
    try {
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            m_rs.Fields(it.key()) = it.value();
        m_rs.Update();
    } catch (...) {
        m_rs.CancelUpdate();
        throw;
    }
}

void JetRecordSource::update(int row, const QVariantMap &changes)
{
    checkRow(row);
    m_rs.setBookmark(m_rows[size_t(row)].bookmark);
    m_rs.Edit();
    store(changes);
    // Re-read after storing, so the cache shows what the recordset now holds rather than what was
    // passed in.
    m_rows[size_t(row)].values = readCurrent(); // as stored: defaults and conversions show
}

int JetRecordSource::addNew(const QVariantMap &values)
{
    m_rs.AddNew();
    store(values);
    // Moves to the record just added, so readCurrent reads it and not the record that was current
    // before AddNew.
    m_rs.setBookmark(m_rs.LastModified());
    m_rows.push_back({m_rs.LastModified(), readCurrent()});
    return rowCount() - 1;
}

void JetRecordSource::remove(int row)
{
    checkRow(row);
    m_rs.setBookmark(m_rows[size_t(row)].bookmark);
    m_rs.Delete();
    // Later rows shift down one index; their cached bookmarks still find their records.
    m_rows.erase(m_rows.begin() + row);
}

} // namespace tvl::widgets
