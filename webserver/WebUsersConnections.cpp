#include "webserver/WebUsersConnections.h"

#include "platform/jet/Connection.h"
#include "platform/jet/Jet.h"
#include "platform/shell/Shell.h"
#include "webserver/ClientNetwork.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tvl {

using namespace jet;

namespace {

QString insertRow()
{
    return QStringLiteral("insert into WebUsersConnections ( WebIP , Created ) values ( ? , ? )");
}

} // namespace

WebUsersConnections::WebUsersConnections(ProgramContext &context, Clock clock)
    : m_context(context), m_ownClock(!clock),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_answers(std::make_unique<QObject>())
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
    findOldest();
}

void WebUsersConnections::findOldest()
{
    m_oldestMs = std::numeric_limits<qint64>::max();
    for (const QDateTime &created : std::as_const(m_recorded))
        m_oldestMs = std::min(m_oldestMs, created.toMSecsSinceEpoch());
}

qint64 WebUsersConnections::nowMs() const
{
    // The moment alone, without the local time: the program's own clock
    // needs no look at the time zone for it.
    return m_ownClock ? QDateTime::currentMSecsSinceEpoch() : m_clock().toMSecsSinceEpoch();
}

void WebUsersConnections::expireOldConnections()
{
    // A client goes when the newest of its rows has expired, as reading the
    // table again after the delete would find. Every refused address asks:
    // as long as even the oldest client on record has not expired, the
    // answer is known without the local time.
    if (nowMs() - 3600'000 * qint64(maxConnectionsHoursToFree) <= m_oldestMs)
        return;
    const QDateTime limit = m_clock().addSecs(-3600 * qint64(maxConnectionsHoursToFree));
    const bool expired = m_recorded.removeIf([&limit](const auto &client) { return client.value() < limit; });
    findOldest();
    if (!expired)
        return;
    currentConnections = qint32(m_recorded.size());
    writeInBackground(QStringLiteral("delete from WebUsersConnections where Created < ?"), {limit});
}

void WebUsersConnections::writeInBackground(const QString &sql, const QList<QVariant> &values)
{
    m_writes.post([database = m_context.settings().DbName, sql, values] {
        try {
            // Bounded like an admission's write, so the program's end never
            // waits long for it; rows left behind go at the next start.
            Database db(database);
            db.connection()->setBusyTimeout(writeWaitMs);
            db.Execute(sql, values);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s: Die Zulassung eines Clients wird nicht in %s geschrieben: %s\n",
                         qUtf8Printable(shell::programName()), qUtf8Printable(database), e.what());
            std::fflush(stderr);
        }
    });
}

WebUsersConnections::Place WebUsersConnections::takePlace(const QString &address, QDateTime *at)
{
    // The empty address (no client) is never admitted, and nothing is
    // written for it.
    if (address.isEmpty())
        return Place::None;
    if (m_recorded.contains(address))
        return Place::OnRecord;
    if (currentConnections >= maxClients)
        expireOldConnections();
    if (currentConnections >= maxClients)
        return Place::None;
    // The place is taken now, before its row is written, so admissions under
    // way never add up to more than the places.
    *at = m_clock();
    m_recorded.insert(address, *at);
    m_oldestMs = std::min(m_oldestMs, at->toMSecsSinceEpoch());
    ++currentConnections;
    return Place::Taken;
}

bool WebUsersConnections::canClientConnect(const QString &ip)
{
    const QString address = recordedAddress(ip);
    QDateTime now;
    const Place place = takePlace(address, &now);
    if (place == Place::Taken)
        writeInBackground(insertRow(), {address, now});
    return place != Place::None;
}

void WebUsersConnections::admit(const QString &ip, QObject *context, Admitted done)
{
    const QString address = recordedAddress(ip);
    if (const auto writing = m_writing.find(address); writing != m_writing.end()) {
        writing->append(std::move(done));
        return;
    }
    QDateTime now;
    switch (takePlace(address, &now)) {
    case Place::OnRecord:
        done(Admission::Admitted);
        return;
    case Place::None:
        done(Admission::Refused);
        return;
    case Place::Taken:
        break;
    }
    // An asker gone meanwhile (its object ended) is not told.
    m_writing[address].append([context = QPointer<QObject>(context), done = std::move(done)](Admission a) {
        if (context)
            done(a);
    });
    QElapsedTimer posted;
    posted.start();
    m_writes.post([this, answers = m_answers.get(), database = m_context.settings().DbName, address, now,
                   posted] {
        // A write that waited its turn past the client's time is not made:
        // its client is told to try again, and the program never waits at
        // its end for more than one such time.
        const qint64 left = writeWaitMs - posted.elapsed();
        bool written = false;
        if (left > 0) {
            try {
                Database db(database);
                db.connection()->setBusyTimeout(int(left));
                db.Execute(insertRow(), {address, now});
                written = true;
            } catch (const std::exception &e) {
                std::fprintf(stderr,
                             "%s: Client %s nicht zugelassen, seine Zeile wird nicht in %s geschrieben: %s\n",
                             qUtf8Printable(shell::programName()), qUtf8Printable(address),
                             qUtf8Printable(database), e.what());
                std::fflush(stderr);
            }
        }
        QMetaObject::invokeMethod(
            answers,
            [this, address, written] {
                const QList<Admitted> waiting = m_writing.take(address);
                if (!written && m_recorded.remove(address))
                    --currentConnections;
                for (const Admitted &done : waiting)
                    done(written ? Admission::Admitted : Admission::TryAgain);
            },
            Qt::QueuedConnection);
    });
}

bool WebUsersConnections::admits(const QString &ip, const QString &userName)
{
    const bool admitted = canClientConnect(ip);
    return admitted || userName == QLatin1String("admin");
}

} // namespace tvl
