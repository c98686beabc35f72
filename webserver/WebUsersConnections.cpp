#include "webserver/WebUsersConnections.h"

#include "platform/jet/Jet.h"
#include "platform/shell/Shell.h"
#include "webserver/ClientNetwork.h"

#include <cstdio>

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
    return clientNetworkText(ip);
}

void WebUsersConnections::freeOldConnections()
{
    Database db(m_context.settings().DbName);
    const QDateTime limit = m_clock().addSecs(-3600 * qint64(maxConnectionsHoursToFree));
    db.Execute(QStringLiteral("delete from WebUsersConnections where Created < ?"), {limit});
    m_recorded.clear();
    for (Recordset rs = db.OpenRecordset(QStringLiteral("select WebIP, Created from WebUsersConnections"));
         !rs.Eof(); rs.MoveNext()) {
        const QDateTime created = rs.Fields(1).Value().toDateTime();
        QDateTime &newest = m_recorded[recordedAddress(rs.Fields(0).AsText())];
        if (!newest.isValid() || created > newest)
            newest = created;
    }
    currentConnections = qint32(m_recorded.size());
}

void WebUsersConnections::expireOldConnections()
{
    // A client goes when the newest of its rows has expired, as reading the
    // table again after the delete would find.
    const QDateTime limit = m_clock().addSecs(-3600 * qint64(maxConnectionsHoursToFree));
    if (!m_recorded.removeIf([&limit](const auto &client) { return client.value() < limit; }))
        return;
    currentConnections = qint32(m_recorded.size());
    writeInBackground(QStringLiteral("delete from WebUsersConnections where Created < ?"), {limit});
}

void WebUsersConnections::writeInBackground(const QString &sql, const QList<QVariant> &values)
{
    m_writes.post([database = m_context.settings().DbName, sql, values] {
        try {
            Database db(database);
            db.Execute(sql, values);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s: client admission not written to %s: %s\n",
                         qUtf8Printable(shell::programName()), qUtf8Printable(database), e.what());
            std::fflush(stderr);
        }
    });
}

bool WebUsersConnections::canClientConnect(const QString &ip)
{
    if (ip.isEmpty())
        return false;
    const QString address = recordedAddress(ip);
    if (m_recorded.contains(address))
        return true;
    if (currentConnections >= maxClients)
        expireOldConnections();
    if (currentConnections >= maxClients)
        return false;
    const QDateTime now = m_clock();
    writeInBackground(QStringLiteral("insert into WebUsersConnections ( WebIP , Created ) values ( ? , ? )"),
                      {address, now});
    m_recorded.insert(address, now);
    ++currentConnections;
    return true;
}

bool WebUsersConnections::admits(const QString &ip, const QString &userName)
{
    const bool admitted = canClientConnect(ip);
    return admitted || userName == QLatin1String("admin");
}

} // namespace tvl
