#pragma once
// The rows of one table of a station database for the data control. The
// table is read once per load into memory; the recordset (and with it the
// connection) stays open until the next load, so every write goes to the
// very row that was read, whatever other programs add meanwhile.
#include "platform/jet/Recordset.h"
#include "platform/widgets/RecordSource.h"

#include <vector>

namespace tvl::widgets {

class JetRecordSource : public RecordSource {
public:
    JetRecordSource(QString databasePath, QString table);

    void load() override;
    QStringList fieldNames() const override { return m_fields; }
    int rowCount() const override { return int(m_rows.size()); }
    QVariant value(int row, int field) const override;
    void update(int row, const QVariantMap &changes) override;
    int addNew(const QVariantMap &values) override;
    void remove(int row) override;

private:
    struct Row {
        int bookmark;
        QVariantList values;
    };
    QVariantList readCurrent() const;
    void store(const QVariantMap &values);
    void checkRow(int row) const;

    QString m_path;
    QString m_table;
    tvl::jet::Recordset m_rs;
    QStringList m_fields;
    std::vector<Row> m_rows;
};

} // namespace tvl::widgets
