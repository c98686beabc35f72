#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace tvl::jet {

class Connection;
struct RecordsetData;

// One column of the current row of a recordset.
class Field {
public:
    QString Name() const;
    int Type() const; // DataType
    int Size() const;

    QVariant Value() const; // null QVariant for Null; dates as QDateTime
    bool IsNull() const;
    // Readers' conversions: Null gives "" / 0 / false / invalid date.
    QString AsText() const;
    qint64 AsLong() const;
    double AsDouble() const;
    bool AsBool() const;
    QDateTime AsDateTime() const;

    // Only between Edit/AddNew and Update.
    void setValue(const QVariant &v);
    Field &operator=(const QVariant &v)
    {
        setValue(v);
        return *this;
    }

    // Long binary fields, piece by piece (incremental BLOB I/O).
    qint64 FieldSize() const;
    QByteArray GetChunk(qint64 offset, int bytes) const;
    void AppendChunk(const QByteArray &piece);

private:
    friend class Recordset;
    Field(std::shared_ptr<RecordsetData> d, int col) : m_d(std::move(d)), m_col(col) {}
    std::shared_ptr<RecordsetData> m_d;
    int m_col = 0;
};

class Recordset {
public:
    Recordset() = default;

    bool Eof() const; // DAO's EOF (the name EOF is a C macro)
    bool Bof() const; // DAO's BOF
    void MoveNext();
    void MovePrevious();
    void MoveFirst();
    void MoveLast();
    int RecordCount() const;

    Field Fields(const QString &name) const; // case-insensitive; 3265 when absent
    Field Fields(int index) const;
    int FieldCount() const;
    QStringList FieldNames() const;

    void Edit();
    void AddNew();
    void Update();
    void CancelUpdate();
    void Delete();
    bool Updatable() const;

    int Bookmark() const;
    void setBookmark(int bookmark);
    int LastModified() const; // bookmark of the row last added or changed

    void Close();

private:
    friend Recordset openRecordset(const std::shared_ptr<Connection> &, const QString &, const QVariantList &,
                                   const QVariantMap &);
    std::shared_ptr<RecordsetData> m_d;
};

// Internal entry point used by Database and QueryDef.
Recordset openRecordset(const std::shared_ptr<Connection> &conn, const QString &source,
                        const QVariantList &positional, const QVariantMap &named);

} // namespace tvl::jet
