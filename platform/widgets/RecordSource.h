#pragma once
// What the data control needs of a table: its rows, read into memory, and
// writes of one row at a time. The database layer provides it for a table of
// the station database; a window may hand in a store of its own.
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace tvl::widgets {

class RecordSource {
public:
    virtual ~RecordSource() = default;

    // (Re)reads every row, in the table's order.
    virtual void load() = 0;
    virtual QStringList fieldNames() const = 0;
    virtual int rowCount() const = 0;
    // A field's value; a null QVariant for Null.
    virtual QVariant value(int row, int field) const = 0;

    // Writes the given fields of a row. A failure (such as a duplicate key)
    // is thrown and leaves the row as it was.
    virtual void update(int row, const QVariantMap &changes) = 0;
    // Appends a row made of the given fields (the others take their
    // defaults) and returns its index.
    virtual int addNew(const QVariantMap &values) = 0;
    virtual void remove(int row) = 0;
};

} // namespace tvl::widgets
