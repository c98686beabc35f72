#pragma once
// Table structure as DAO describes it: fields with Jet data types, indexes.
// Used to create the schema and to copy structure between databases.
#include <QList>
#include <QString>
#include <QStringList>

namespace tvl::jet {

enum DataType {
    dbBoolean = 1, // Yes/No, stored as -1 / 0
    dbByte = 2,
    dbInteger = 3,
    dbLong = 4,
    dbCurrency = 5,
    dbSingle = 6,
    dbDouble = 7,
    dbDate = 8, // ISO text "YYYY-MM-DD HH:MM:SS", local time
    dbText = 10,
    dbLongBinary = 11,
    dbMemo = 12,
};

enum FieldAttribute { dbAutoIncrField = 16 };
enum TableAttribute { dbSystemObject = int(0x80000002) };

struct FieldDef {
    QString Name;
    int Type = dbText;
    int Size = 255;       // text width; 0 for other types
    int Attributes = 0;   // dbAutoIncrField for a counter (also the key)
    QString DefaultValue; // Jet expression, e.g. "0", "True", "now()", "'x'"
    bool Required = false;
};

struct IndexDef {
    QString Name;
    QStringList Fields;
    bool Primary = false;
    bool Unique = false;
};

struct TableDef {
    QString Name;
    int Attributes = 0; // dbSystemObject for the engine's own tables
    QList<FieldDef> Fields;
    QList<IndexDef> Indexes;
};

// Convenience constructors for schema lists.
FieldDef textField(const QString &name, int size = 255);
FieldDef field(const QString &name, int type, const QString &defaultValue = {});
FieldDef counterField(const QString &name);

// The Jet data type and text width of an SQLite declared column type.
int dataTypeOf(const QString &declaredType, int *size = nullptr);

} // namespace tvl::jet
