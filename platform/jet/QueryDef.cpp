/*
 * Wraps a stored Jet query, or a view, for callers. The constructor prepares the translated SQL
 * once, only to learn its named parameters. Parameters hands out proxies that store values in a
 * map keyed by lower-case name. OpenRecordset and Execute then pass the Jet SQL text and that map
 * on to openRecordset and executeSql. A view skips parameter discovery and is opened by its name.
 * Type reads the query kind from the SQL's first word.
 */
#include "platform/jet/QueryDef.h"

#include "platform/jet/Connection.h"
#include "platform/jet/JetSql.h"

#include <QRegularExpression>
#include <sqlite3.h>

namespace tvl::jet {

QueryDef::QueryDef(std::shared_ptr<Connection> c, QString name, QString sql, bool isView)
    : m_conn(std::move(c)), m_name(std::move(name)), m_sql(std::move(sql)), m_isView(isView)
{
    if (m_isView)
        return;
    // prepare throws Error when the translated SQL is refused, so a bad query already fails when
    // the QueryDef is built.
    Statement st = m_conn->prepare(translateJetSql(m_sql));
    const int n = sqlite3_bind_parameter_count(st.get());
    for (int i = 1; i <= n; ++i) {
        // Parameter indices start at 1. An unnamed "?" has a null name and is skipped, and p + 1
        // drops the one-character prefix SQLite keeps on a name such as ":start".
        const char *p = sqlite3_bind_parameter_name(st.get(), i);
        if (p)
            m_paramNames << QString::fromUtf8(p + 1);
    }
}

int QueryDef::Type() const
{
    // Leading blanks and opening parentheses are skipped, so "(SELECT ...)" still reads as select.
    static const QRegularExpression firstWord(QStringLiteral("^\\s*\\(*\\s*(\\w+)"));
    const QString w = firstWord.match(m_sql).captured(1).toLower();
    // A whole word "union" anywhere in the SQL, in any case, marks a select as a set operation.
    if (w == QLatin1String("select") || w == QLatin1String("with"))
        return m_sql.contains(QRegularExpression(QStringLiteral("\\bunion\\b"),
                                                 QRegularExpression::CaseInsensitiveOption))
                   ? dbQSetOperation
                   : dbQSelect;
    if (w == QLatin1String("delete"))
        return dbQDelete;
    if (w == QLatin1String("update"))
        return dbQUpdate;
    if (w == QLatin1String("insert"))
        return dbQAppend;
    // Any other first word, and no word at all, counts as DDL.
    return dbQDDL;
}

QueryDef::Parameter QueryDef::Parameters(const QString &name)
{
    // The lookup ignores case, but the Parameter keeps the name as the query spells it.
    for (const QString &p : m_paramNames)
        if (p.compare(name, Qt::CaseInsensitive) == 0)
            return Parameter(this, p);
    throw itemNotFound(name);
}

QueryDef::Parameter &QueryDef::Parameter::operator=(const QVariant &v)
{
    // Keys are lower-cased, so a value set through any spelling is found again by Value and by the
    // binding in OpenRecordset and Execute.
    m_q->m_params.insert(m_name.toLower(), v);
    return *this;
}

QVariant QueryDef::Parameter::Value() const
{
    return m_q->m_params.value(m_name.toLower());
}

Recordset QueryDef::OpenRecordset()
{
    if (m_isView)
        return openRecordset(m_conn, m_name, {}, {});
    // With no parameter names no value can have been set, since Parameters throws first.
    if (m_paramNames.isEmpty())
        return openRecordset(m_conn, m_sql, {}, {});
    return openRecordset(m_conn, m_sql, {}, m_params);
}

void QueryDef::Execute()
{
    if (m_isView)
        throw Error(errCannotExecuteSelect, QStringLiteral("Cannot execute a select query."));
    if (m_paramNames.isEmpty())
        executeSql(*m_conn, m_sql, {}, {});
    else
        executeSql(*m_conn, m_sql, {}, m_params);
    // The connection's count is copied right after the statement runs, so RecordsAffected keeps it
    // after later statements on the same connection.
    m_affected = m_conn->recordsAffected;
}

} // namespace tvl::jet
