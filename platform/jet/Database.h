#pragma once
#include "platform/jet/QueryDef.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/TableDef.h"

#include <QString>
#include <QVariant>
#include <memory>

namespace tvl::jet {

class Connection;

// One open station database (see Jet.h for the whole API).
class Database {
public:
    // Opens an existing database; Error 3024 when the file does not exist.
    explicit Database(const QString &path);
    // Creates a new, empty database; Error 3204 when the file exists.
    static Database CreateDatabase(const QString &path);

    QString Name() const;

    // Runs an action statement (Jet SQL with ? or :name placeholders) or a
    // stored action query by name. Every value is bound.
    void Execute(const QString &sqlOrQueryName, const QVariantList &params = {});
    void Execute(const QString &sqlOrQueryName, const QVariantMap &params);
    int RecordsAffected() const;

    // Rows of a table, a view / stored query, or SQL text.
    Recordset OpenRecordset(const QString &source, const QVariantList &params = {});
    Recordset OpenRecordset(const QString &source, const QVariantMap &params);

    // Stored queries: select queries without parameters become views;
    // parameterised and action queries are kept as named SQL.
    QueryDef QueryDefs(const QString &name);
    QStringList QueryDefNames();
    QueryDef CreateQueryDef(const QString &name, const QString &jetSql, const QStringList &keyColumns = {});
    void DeleteQueryDef(const QString &name);

    // Tables.
    QList<TableDef> TableDefs();
    TableDef TableDefs(const QString &name);
    void CreateTableDef(const TableDef &def);
    void DeleteTableDef(const QString &name);

    // An explicit write transaction (BEGIN IMMEDIATE); without one, every
    // statement runs in its own. Up to five may be nested: an inner one
    // commits into the one around it or rolls back only its own changes
    // (Error 3003 at the sixth).
    void BeginTrans();
    void CommitTrans();
    void Rollback();

    void Close();
    bool IsOpen() const { return bool(m_conn); }
    std::shared_ptr<Connection> connection() const;

private:
    explicit Database(std::shared_ptr<Connection> c) : m_conn(std::move(c)) {}
    std::shared_ptr<Connection> m_conn;
};

} // namespace tvl::jet
