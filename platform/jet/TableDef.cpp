#include "platform/jet/TableDef.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"
#include "platform/jet/JetSql.h"
#include "platform/jet/JetText.h"

#include <QRegularExpression>
#include <sqlite3.h>

namespace tvl::jet {

FieldDef textField(const QString &name, int size)
{
    FieldDef f;
    f.Name = name;
    f.Type = dbText;
    f.Size = size;
    return f;
}

FieldDef field(const QString &name, int type, const QString &defaultValue)
{
    FieldDef f;
    f.Name = name;
    f.Type = type;
    // Only text fields get a width, and 255 is the default; every other type reports size 0.
    f.Size = type == dbText ? 255 : 0;
    f.DefaultValue = defaultValue;
    return f;
}

FieldDef counterField(const QString &name)
{
    FieldDef f = field(name, dbLong);
    // The counter becomes the table's INTEGER PRIMARY KEY AUTOINCREMENT column in columnDdl.
    f.Attributes = dbAutoIncrField;
    return f;
}

// ret writes the width at return time, so only the text branch reports a nonzero size. For
// example, "varchar(40)" becomes "VARCHAR(40)", contains CHAR, and the regex captures 40, giving
// dbText with size 40. Plain "TEXT" gives 255, and an empty or unknown type gives dbText with size
// 0.
int dataTypeOf(const QString &declaredType, int *size)
{
    const QString t = declaredType.trimmed().toUpper();
    static const QRegularExpression width(QStringLiteral("\\((\\d+)\\)"));
    int w = 0;
    auto ret = [&](int type) {
        if (size)
            *size = w;
        return type;
    };
    // The order of the tests matters. TINYINT and SMALLINT must be matched before the general INT
    // test near the end. BLOB must be matched before the TEXT/CHAR test.
    if (t.startsWith(QLatin1String("YESNO")) || t.startsWith(QLatin1String("BIT")) ||
        t.startsWith(QLatin1String("BOOL")))
        return ret(dbBoolean);
    if (t.startsWith(QLatin1String("DATE")) || t.startsWith(QLatin1String("TIME")))
        return ret(dbDate);
    if (t.startsWith(QLatin1String("LONGTEXT")) || t.startsWith(QLatin1String("MEMO")) ||
        t == QLatin1String("CLOB"))
        return ret(dbMemo);
    if (t.contains(QLatin1String("BLOB")) || t.startsWith(QLatin1String("LONGBINARY")) ||
        t.startsWith(QLatin1String("IMAGE")))
        return ret(dbLongBinary);
    if (t.startsWith(QLatin1String("TEXT")) || t.contains(QLatin1String("CHAR"))) {
        const auto m = width.match(t);
        w = m.hasMatch() ? m.captured(1).toInt() : 255;
        return ret(dbText);
    }
    // BYTE and SHORT must match exactly, while the SQL spellings are matched as prefixes.
    if (t.startsWith(QLatin1String("TINYINT")) || t == QLatin1String("BYTE"))
        return ret(dbByte);
    if (t.startsWith(QLatin1String("SMALLINT")) || t == QLatin1String("SHORT"))
        return ret(dbInteger);
    if (t.startsWith(QLatin1String("CURRENCY")) || t.startsWith(QLatin1String("MONEY")))
        return ret(dbCurrency);
    if (t.startsWith(QLatin1String("FLOAT")) || t.startsWith(QLatin1String("SINGLE")))
        return ret(dbSingle);
    if (t.startsWith(QLatin1String("DOUBLE")) || t.startsWith(QLatin1String("REAL")) ||
        t.startsWith(QLatin1String("NUMERIC")))
        return ret(dbDouble);
    // Any remaining type containing INT counts as Long, including INTEGER, BIGINT and the INTEGER
    // that counter columns are declared with.
    if (t.contains(QLatin1String("INT")) || t == QLatin1String("LONG") || t == QLatin1String("COUNTER"))
        return ret(dbLong);
    return ret(dbText);
}

namespace {

// Quotes an identifier and doubles any embedded quote, so a"b becomes "a""b".
QString q(const QString &n)
{
    QString s = n;
    s.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString columnDdl(const FieldDef &f)
{
    // Returns early, so Required and DefaultValue are never written for a counter column.
    if (f.Attributes & dbAutoIncrField)
        return q(f.Name) + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
    QString type;
    const QString collate = QStringLiteral(" COLLATE ") + QLatin1String(kTextCollation);
    switch (f.Type) {
    case dbBoolean:
        type = QStringLiteral("YESNO");
        break;
    case dbByte:
        type = QStringLiteral("TINYINT");
        break;
    case dbInteger:
        type = QStringLiteral("SMALLINT");
        break;
    case dbLong:
        type = QStringLiteral("INTEGER");
        break;
    case dbCurrency:
        type = QStringLiteral("CURRENCY");
        break;
    case dbSingle:
        type = QStringLiteral("FLOAT");
        break;
    case dbDouble:
        type = QStringLiteral("DOUBLE");
        break;
    case dbDate:
        type = QStringLiteral("DATETIME");
        break;
    case dbLongBinary:
        type = QStringLiteral("BLOB");
        break;
    case dbMemo:
        type = QStringLiteral("LONGTEXT") + collate;
        break;
    default:
        // Covers dbText and any type code not listed above. A size of 0 or less falls back to
        // TEXT(255).
        type = QStringLiteral("TEXT(%1)").arg(f.Size > 0 ? f.Size : 255) + collate;
        break;
    }
    QString ddl = q(f.Name) + QLatin1Char(' ') + type;
    if (f.Required)
        ddl += QStringLiteral(" NOT NULL");
    if (!f.DefaultValue.isEmpty())
        ddl += QStringLiteral(" DEFAULT (") + translateJetSql(f.DefaultValue) + QLatin1Char(')');
    return ddl;
}

// A NULL column gives a null QString.
QString text(sqlite3_stmt *st, int col)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
    return p ? QString::fromUtf8(p) : QString();
}

} // namespace

void Database::CreateTableDef(const TableDef &def)
{
    Connection &c = *connection();
    QStringList cols;
    bool counterKey = false;
    for (const FieldDef &f : def.Fields) {
        cols << columnDdl(f);
        counterKey = counterKey || (f.Attributes & dbAutoIncrField);
    }
    for (const IndexDef &ix : def.Indexes) {
        if (!ix.Primary)
            continue;
        // A single-column primary index on the counter is skipped because that column already
        // declares PRIMARY KEY; adding a second key clause would make SQLite reject the table.
        if (counterKey && ix.Fields.size() == 1) {
            bool isCounter = false;
            for (const FieldDef &f : def.Fields)
                isCounter = isCounter || ((f.Attributes & dbAutoIncrField) &&
                                          f.Name.compare(ix.Fields[0], Qt::CaseInsensitive) == 0);
            if (isCounter)
                continue;
        }
        QStringList names;
        for (const QString &n : ix.Fields)
            names << q(n);
        cols << QStringLiteral("PRIMARY KEY (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // commit is reached only after the table and every secondary index have been created.
    WriteScope scope(c);
    c.execNative(QStringLiteral("CREATE TABLE %1 (%2)").arg(q(def.Name), cols.join(QStringLiteral(", "))));
    for (const IndexDef &ix : def.Indexes) {
        if (ix.Primary)
            continue;
        QStringList names;
        for (const QString &n : ix.Fields)
            names << q(n);
        // Index names are prefixed with the table name because SQLite index names share one
        // namespace per database. For example, table Tracks with index ByTitle becomes
        // "Tracks_ByTitle", and TableDefs strips the prefix again.
        c.execNative(QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                         .arg(ix.Unique ? QStringLiteral("UNIQUE ") : QString(),
                              q(def.Name + QLatin1Char('_') + ix.Name), q(def.Name),
                              names.join(QStringLiteral(", "))));
    }
    scope.commit();
}

void Database::DeleteTableDef(const QString &name)
{
    Connection &c = *connection();
    // Views and unknown names both end in itemNotFound instead of reaching DROP TABLE.
    if (c.objectKind(name) != QLatin1String("table"))
        throw itemNotFound(name);
    WriteScope scope(c);
    c.execNative(QStringLiteral("DROP TABLE %1").arg(q(name)));
    scope.commit();
}

TableDef Database::TableDefs(const QString &name)
{
    Connection &c = *connection();
    TableDef def;
    QString createSql;
    {
        // NOCASE lets any spelling of the name match, and def.Name then takes the spelling stored
        // in the schema.
        Statement st = c.prepare(QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE"));
        bindValue(c, st.get(), 1, name);
        if (sqlite3_step(st.get()) != SQLITE_ROW)
            throw itemNotFound(name);
        def.Name = text(st.get(), 0);
        createSql = text(st.get(), 1);
    }
    // SQLite's own tables, such as sqlite_sequence, and tables prefixed tvl_ are flagged as system
    // objects.
    if (def.Name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) ||
        def.Name.startsWith(QLatin1String("tvl_"), Qt::CaseInsensitive))
        def.Attributes = dbSystemObject;
    // Finds AUTOINCREMENT anywhere in the stored CREATE text; it is used only when the key has
    // exactly one column.
    const bool autoinc = createSql.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive);
    QStringList pkCols;
    {
        Statement st = c.prepare(QStringLiteral(
            "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid"));
        bindValue(c, st.get(), 1, def.Name);
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            FieldDef f;
            f.Name = text(st.get(), 0);
            f.Type = dataTypeOf(text(st.get(), 1), &f.Size);
            f.Required = sqlite3_column_int(st.get(), 2) != 0;
            f.DefaultValue = text(st.get(), 3);
            // Reverses the parentheses columnDdl adds around a default.
            if (f.DefaultValue.startsWith(QLatin1Char('(')) && f.DefaultValue.endsWith(QLatin1Char(')')))
                f.DefaultValue = f.DefaultValue.mid(1, f.DefaultValue.size() - 2);
            // Key columns are gathered in column order.
            if (sqlite3_column_int(st.get(), 4) > 0)
                pkCols << f.Name;
            def.Fields << f;
        }
    }
    if (!pkCols.isEmpty()) {
        // Values of this column come from the counter, so it is reported as a counter and not as
        // required.
        if (pkCols.size() == 1 && autoinc) {
            for (FieldDef &f : def.Fields)
                if (f.Name == pkCols[0]) {
                    f.Attributes |= dbAutoIncrField;
                    f.Required = false;
                }
        }
        // The primary key is reported under the name PrimaryKey, whatever SQLite calls it
        // internally.
        def.Indexes << IndexDef{QStringLiteral("PrimaryKey"), pkCols, true, true};
    }
    {
        Statement st = c.prepare(
            QStringLiteral("SELECT name, \"unique\", origin FROM pragma_index_list(?) ORDER BY seq DESC"));
        bindValue(c, st.get(), 1, def.Name);
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
            const QString ixName = text(st.get(), 0);
            const QString origin = text(st.get(), 2);
            // The primary key was already added above, so its index is skipped here.
            if (origin == QLatin1String("pk"))
                continue;
            IndexDef ix;
            // Removes the table-name prefix CreateTableDef adds. Other names, such as SQLite's
            // automatic indexes for UNIQUE constraints, are kept unchanged.
            ix.Name = ixName.startsWith(def.Name + QLatin1Char('_'), Qt::CaseInsensitive)
                          ? ixName.mid(def.Name.size() + 1)
                          : ixName;
            ix.Unique = sqlite3_column_int(st.get(), 1) != 0;
            Statement cols =
                c.prepare(QStringLiteral("SELECT name FROM pragma_index_info(?) ORDER BY seqno"));
            bindValue(c, cols.get(), 1, ixName);
            while (sqlite3_step(cols.get()) == SQLITE_ROW)
                ix.Fields << text(cols.get(), 0);
            def.Indexes << ix;
        }
    }
    return def;
}

QList<TableDef> Database::TableDefs()
{
    Connection &c = *connection();
    QStringList names;
    {
        // The names are collected and this statement is finished before each table is read through
        // its own statements. rowid order lists tables in the order their schema rows were
        // created.
        Statement st =
            c.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"));
        while (sqlite3_step(st.get()) == SQLITE_ROW)
            names << text(st.get(), 0);
    }
    QList<TableDef> defs;
    for (const QString &n : names)
        defs << TableDefs(n);
    return defs;
}

} // namespace tvl::jet
