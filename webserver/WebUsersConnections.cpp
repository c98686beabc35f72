#include "webserver/WebUsersConnections.h"

#include "platform/jet/Jet.h"

#include <QRegularExpression>

namespace tvl {

using namespace jet;

WebUsersConnections::WebUsersConnections(ProgramContext &context, Clock clock)
    : m_context(context),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    maxClients = 5;
    maxConnectionsHoursToFree = 8;
    freeOldConnections();
}

QString WebUsersConnections::recordedAddress(const QString &ip)
{
    static const QRegularExpression mapped(QStringLiteral("^::ffff:(\\d{1,3}(\\.\\d{1,3}){3})$"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = mapped.match(ip);
    return m.hasMatch() ? m.captured(1) : ip;
}

void WebUsersConnections::freeOldConnections()
{
    Database db(m_context.settings().DbName);
    const QDateTime limit = m_clock().addSecs(-3600 * qint64(maxConnectionsHoursToFree));
    db.Execute(QStringLiteral("delete from WebUsersConnections where Created < ?"), {limit});
    Recordset rs = db.OpenRecordset(QStringLiteral("select count(*) as anz from WebUsersConnections"));
    currentConnections = qint32(rs.Fields(QStringLiteral("anz")).AsLong());
}

bool WebUsersConnections::canClientConnect(const QString &ip)
{
    if (ip.isEmpty())
        return false;
    const QString address = recordedAddress(ip);
    {
        Database db(m_context.settings().DbName);
        Recordset rs = db.OpenRecordset(
            QStringLiteral("select count(*) as anz from WebUsersConnections where WebIP = ?"), {address});
        if (rs.Fields(QStringLiteral("anz")).AsLong() != 0)
            return true;
    }
    if (currentConnections >= maxClients)
        freeOldConnections();
    if (currentConnections >= maxClients)
        return false;
    Database db(m_context.settings().DbName);
    db.Execute(QStringLiteral("insert into WebUsersConnections ( WebIP , Created ) values ( ? , ? )"),
               {address, m_clock()});
    ++currentConnections;
    return true;
}

bool WebUsersConnections::admits(const QString &ip, const QString &userName)
{
    const bool admitted = canClientConnect(ip);
    return admitted || userName == QLatin1String("admin");
}

} // namespace tvl
