#pragma once
// The data control: binds a window to the rows of one table and keeps a
// current row. Its Recordset moves among the rows and edits, adds and
// deletes them in the DAO manner; every move raises Reposition. A data grid
// bound to it shows the rows and follows the current row. Failures are
// thrown as tvl::jet::Error with Jet's numbers (3021 no current record, 3265
// no such field, 3022 duplicate key from the table).
#include "platform/widgets/RecordSource.h"

#include <QObject>

#include <memory>

namespace tvl::widgets {

class DataControl;
class DataRecordset;

// One field of the current row (or of the row being edited or added).
class DataField {
public:
    QString Name() const { return m_name; }
    QVariant Value() const;
    bool IsNull() const { return Value().isNull(); }
    // Only between Edit/AddNew and Update.
    void setValue(const QVariant &value);
    DataField &operator=(const QVariant &value)
    {
        setValue(value);
        return *this;
    }

private:
    friend class DataRecordset;
    DataField(DataRecordset *rs, QString name) : m_rs(rs), m_name(std::move(name)) {}
    DataRecordset *m_rs;
    QString m_name;
};

class DataRecordset {
public:
    enum EditMode { EditNone = 0, EditInProgress = 1, EditAdd = 2 };

    int RecordCount() const;
    bool Eof() const;
    bool Bof() const;
    // The current row's index; setting it moves there.
    int AbsolutePosition() const { return m_pos; }
    void setAbsolutePosition(int row);
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    int Bookmark() const;
    void setBookmark(int bookmark) { setAbsolutePosition(bookmark); }
    // The row last added or changed through Update; -1 before any.
    int LastModified() const { return m_lastModified; }

    // By case-insensitive name; 3265 when the table has no such field.
    DataField Fields(const QString &name);
    int FieldCount() const;
    QStringList FieldNames() const;

    int EditMode() const { return m_mode; }
    void Edit();
    void AddNew();
    // Stores the edited or added row; on failure the error is thrown and the
    // edit stays open, so the caller may change the fields and try again or
    // cancel.
    void Update();
    void CancelUpdate();
    void Delete();

private:
    friend class DataControl;
    friend class DataField;
    explicit DataRecordset(DataControl *control) : m_dc(control) {}
    int fieldIndex(const QString &name) const;
    void checkCurrent() const;
    QVariant fieldValue(const QString &name) const;
    void setFieldValue(const QString &name, const QVariant &value);
    void moveTo(int row);

    DataControl *m_dc;
    int m_pos = -1;
    int m_lastModified = -1;
    int m_mode = EditNone;
    QVariantMap m_pending; // by field name as the table spells it
};

class DataControl : public QObject {
    Q_OBJECT
public:
    explicit DataControl(QObject *parent = nullptr);
    ~DataControl() override;

    QString DatabaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &path) { m_databaseName = path; }
    QString RecordSource() const { return m_recordSource; }
    void setRecordSource(const QString &table) { m_recordSource = table; }

    // Reads the rows again (opening the table RecordSource of the database
    // file DatabaseName, unless a source was handed in) and moves to a row:
    // the same index as before when it still exists, else the last row.
    void Refresh();
    // Hands in the rows to work on instead of a database table.
    void setSource(std::unique_ptr<tvl::widgets::RecordSource> source);
    tvl::widgets::RecordSource *source() const { return m_source.get(); }

    DataRecordset &Recordset() { return m_recordset; }

signals:
    // The current row changed (also after a refresh).
    void Reposition();
    // Rows were read again, added or removed.
    void rowsReset();
    // One row's values changed.
    void rowChanged(int row);

private:
    friend class DataRecordset;
    QString m_databaseName;
    QString m_recordSource;
    std::unique_ptr<tvl::widgets::RecordSource> m_source;
    bool m_ownSource = false;
    DataRecordset m_recordset{this};
};

} // namespace tvl::widgets
