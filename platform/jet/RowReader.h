#pragma once
// A read-only statement prepared once and run again with new parameter
// values, for code that reads many small result sets of the same query (the
// entries of one playlist after another). Rows come one at a time and
// columns by index, with the values a recordset over the same SQL shows;
// nothing is kept and nothing can be changed through it.
//
//   tvl::jet::RowReader entries(db, "select * from vpl_save where nid = ?");
//   const int title = entries.columnIndex("Titel");
//   entries.run({nid});
//   while (entries.next())
//       use(entries.value(title));
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace tvl::jet {

class Database;

class RowReader {
public:
    // Jet SQL with ? or :name placeholders; errors as OpenRecordset reports them.
    RowReader(const Database &db, const QString &jetSql);
    ~RowReader();
    RowReader(const RowReader &) = delete;
    RowReader &operator=(const RowReader &) = delete;

    QStringList columnNames() const;
    // Case-insensitive; Error 3265 when the statement has no such column.
    int columnIndex(const QString &name) const;

    // Starts again before the first row, with these values bound.
    void run(const QVariantList &params = {});
    void run(const QVariantMap &params);
    // Moves to the next row; false after the last one.
    bool next();
    // A column of the current row, as Field::Value gives it.
    QVariant value(int column) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace tvl::jet
