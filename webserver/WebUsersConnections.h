#pragma once
// Admission of client addresses to the JSON interface: at most maxClients
// different clients are on record in the table WebUsersConnections; a
// client once admitted stays admitted while its row lives. A client is an
// IPv4 address, or an IPv6 /64 (webserver/ClientNetwork.h): a host that
// picks a fresh address of its /64 for each request takes one place, not
// all of them. The table is
// read when the object is made and kept in memory, written when an address
// is admitted: answering an address on record, or one refused, costs no
// database work. The writes (a row for an address admitted, the rows that
// expired) are made in the background, in order, so the caller's thread
// never waits for the disk; the object waits for them before it goes.
#include "foundation/ProgramContext.h"
#include "webserver/BackgroundWrites.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tvl {

class WebUsersConnections {
public:
    qint32 maxClients = 5;
    qint16 maxConnectionsHoursToFree = 8;
    qint32 currentConnections = 0;

    // The clock that stamps and expires rows (tests set their own).
    using Clock = std::function<QDateTime()>;

    // Deletes rows older than maxConnectionsHoursToFree hours and counts the
    // rest, in the station database the context's settings name. Database
    // errors reach the caller.
    explicit WebUsersConnections(ProgramContext &context, Clock clock = {});

    // True when the address is admitted: on record already, or recorded now.
    // A new address that would be refused first lets rows older than the
    // hours limit expire, so a server running for days keeps taking clients.
    // Only recording an address or letting rows expire writes the table, in
    // the background: a write that fails is said on standard error, and the
    // address stays admitted for as long as the program runs.
    bool canClientConnect(const QString &ip);
    // Admission that is never lost: a new address is admitted only once
    // its row is written, so whatever ends the program afterwards (a
    // signal, the window closed) an admitted client is on record, and no
    // more than maxClients are admitted within the hours limit however
    // often the program starts. The write runs in the background; done runs
    // on this object's thread once the answer is known (at once for an
    // address on record or refused), unless context has ended by then. Where another program holds the
    // database longer than writeWaitMs, the address is not admitted and
    // is told to try again; its place is free again.
    enum class Admission { Admitted, Refused, TryAgain };
    using Admitted = std::function<void(Admission)>;
    void admit(const QString &ip, QObject *context, Admitted done);
    static constexpr int writeWaitMs = 5000;
    // Waits until the table holds every change made so far.
    void waitForWrites() { m_writes.wait(); }

    // The request processing's rule: the address goes through admission, and
    // the user "admin" (exactly) is served even when it is refused.
    bool admits(const QString &ip, const QString &userName);

    // The client as it is recorded: an IPv4 address (also one seen as an
    // IPv6-mapped one, "::ffff:192.0.2.1") in dotted form, an IPv6 address
    // as its /64 ("2001:db8:1::/64"). Rows of one /64 that hold single
    // addresses (as an earlier version wrote them) count as that one client.
    static QString recordedAddress(const QString &ip);

private:
    // Where an address stands, decided in this one place for both ways of
    // asking: on record already (also while its row is being written), no
    // place left for it, or a place taken for it now (at that moment), whose
    // row is still to be written.
    enum class Place { OnRecord, None, Taken };
    Place takePlace(const QString &address, QDateTime *at);
    void freeOldConnections();
    // Lets the rows older than the hours limit go, when there are any.
    void expireOldConnections();
    // Runs the statement on the station database in the background.
    void writeInBackground(const QString &sql, const QList<QVariant> &values);
    // The earliest of the times on record, as milliseconds since the epoch.
    void findOldest();
    qint64 nowMs() const;
    ProgramContext &m_context;
    bool m_ownClock; // no clock given: the system's
    Clock m_clock;
    // Addresses whose row is being written, each with those waiting for it.
    QHash<QString, QList<Admitted>> m_writing;
    // Receives the written rows' answers on this object's thread; goes
    // after the writes have ended, and answers not yet delivered with it.
    std::unique_ptr<QObject> m_answers;
    QHash<QString, QDateTime> m_recorded; // the clients on record and when the newest row of each was made
    qint64 m_oldestMs = 0;                // the earliest of them; removals may leave it earlier
    BackgroundWrites m_writes;            // last: the writes end before the rest goes
};

} // namespace tvl
