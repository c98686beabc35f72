/*
 * Declares QueryDef, a stored query bound to a shared connection, together with its Parameter
 * proxy and the QueryType codes that Type returns. Only Database can construct a QueryDef. Each
 * proxy holds a raw pointer back to its QueryDef, so it must not outlive it.
 */
#pragma once
#include "platform/jet/Recordset.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace tvl::jet {

class Connection;

enum QueryType {
    dbQSelect = 0,
    dbQDelete = 32,
    dbQUpdate = 48,
    dbQAppend = 64,
    dbQDDL = 96,
    dbQSetOperation = 128
};

// A stored query with named parameters.
class QueryDef {
public:
    class Parameter {
    public:
        Parameter &operator=(const QVariant &v);
        QVariant Value() const;

    private:
        friend class QueryDef;
        // Built only by QueryDef::Parameters, with the name spelled as the query declares it.
        Parameter(QueryDef *q, QString n) : m_q(q), m_name(std::move(n)) {}
        QueryDef *m_q;
        QString m_name;
    };

    QString Name() const { return m_name; }
    QString SQL() const { return m_sql; }
    int Type() const;
    QStringList ParameterNames() const { return m_paramNames; }
    Parameter Parameters(const QString &name); // 3265 when the query has no such parameter

    Recordset OpenRecordset();
    void Execute();
    int RecordsAffected() const { return m_affected; }

private:
    friend class Database;
    QueryDef(std::shared_ptr<Connection> c, QString name, QString sql, bool isView);
    std::shared_ptr<Connection> m_conn;
    QString m_name;
    QString m_sql; // Jet SQL
    bool m_isView = false;
    QStringList m_paramNames;
    QVariantMap m_params; // keys lower-case
    // The count from the last Execute; zero until Execute has run.
    int m_affected = 0;
};

} // namespace tvl::jet
