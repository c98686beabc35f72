// The server's transport and engine without a window, as the program wires
// them, on stand-in services and a temporary data folder: how they hold up
// against slow clients and slow readers, hundreds of idle connections from
// many addresses, large unfinished bodies, more requests than slots, running
// out of connections and descriptors, password guessing, floods from
// addresses beyond admission, clients that close their sending side,
// symbolic links, large files and odd framing.
#include "webserver/RemotegateEngine.h"
#include "webserver/HttpTransport.h"

#include "foundation/ProgramContext.h"
#include "platform/jet/Jet.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitUntil.h"
#include "tests/webserver/FakeServices.h"
#include "tests/webserver/HttpClient.h"
#include "tests/webserver/NetworkNamespace.h"
#include "webserver/WebUsersConnections.h"
#include "webserver/WebserverServices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tvl {
namespace {

using test::exchange;
using test::getRequest;
using test::jsonRequest;
using test::OpenConnection;
using test::waitUntil;

// As the program serves a request: through the engine to its reply; one
// whose reply waits for a password check is set aside meanwhile.
void serve(HttpTransport &transport, RemotegateEngine &engine, const HttpIncoming &in,
           QList<PlayerCommand> *commands)
{
    const quint64 connection = in.connection;
    const bool later = engine.handle(in, [&transport, commands, connection](EngineResult result) {
        *commands += result.commands;
        transport.reply(connection, result.reply);
    });
    if (later)
        transport.setAside(connection);
}

// Clients from a few loopback addresses, made at once: n connections, the
// i-th from 127.0.<network>.<first + i % addresses>.
std::deque<test::RawConnection> clients(quint16 port, int n, int network, int first, int addresses,
                                        int receiveBuffer = 0, int maxSegment = 0)
{
    std::deque<test::RawConnection> made;
    for (int i = 0; i < n; ++i) {
        made.emplace_back(QStringLiteral("127.0.%1.%2").arg(network).arg(first + i % addresses));
        if (receiveBuffer > 0)
            made.back().setReceiveBuffer(receiveBuffer);
        if (maxSegment > 0)
            made.back().setMaxSegment(maxSegment);
        made.back().connectTo(port);
    }
    return made;
}

// The status of the reply a connection got, once the server has closed it;
// 0 when it did not within the time.
template <typename Connection> int statusOf(Connection &c, int timeoutMs = 10000)
{
    return c.waitClosed(timeoutMs) ? test::parseReply(c.received(), true).status : 0;
}

qsizetype closedCount(std::deque<test::RawConnection> &connections)
{
    return std::count_if(connections.begin(), connections.end(),
                         [](test::RawConnection &c) { return c.isClosed(); });
}

// The header of a JSON command whose body of that length is still to come.
QByteArray announcing(const char *user, qint64 length, bool expectContinue = false,
                      const char *password = "pw")
{
    QByteArray head = "POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      "Authorization: Basic " +
                      (QByteArray(user) + ':' + password).toBase64() +
                      "\r\nContent-Length: " + QByteArray::number(length) + "\r\n";
    if (expectContinue)
        head += "Expect: 100-continue\r\n";
    return head + "\r\n";
}

class RemotegateEngineTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // Some tests hold hundreds of connections, each end a descriptor.
        HttpTransport::raiseOpenFileLimit();
        data = GetDataPath();
        QDir(data).mkpath(QStringLiteral("Webserver"));
        QDir(data).mkpath(QStringLiteral("Image"));
        writeFile(data + QStringLiteral("/Webserver/index.html"), "<html>index</html>");
        context = std::make_unique<ProgramContext>();
        services.LoadWebUsers();
        engine = std::make_unique<RemotegateEngine>(*context, services);
        transport.setHandler([this](const HttpIncoming &in) {
            // Work that takes its time elsewhere: the test answers it when
            // it chooses. Work that takes the server's thread itself for a
            // while (building a large reply): answered when done.
            if (in.bytes.startsWith("GET /work ")) {
                working.append(in.connection);
            } else if (in.bytes.startsWith("GET /costly ")) {
                QElapsedTimer busy;
                busy.start();
                while (!busy.hasExpired(20)) {
                }
                finishWork(in.connection);
            } else {
                serve(transport, *engine, in, &commands);
            }
        });
        engine->attachTo(transport);
    }
    void TearDown() override
    {
        releasePasswordChecks();
        transport.close();
        engine.reset();
        DataFolderTest::TearDown();
    }

    void start(const HttpTransport::Limits &limits = {})
    {
        transport.setLimits(limits);
        QString error;
        ASSERT_TRUE(transport.listen(0, &error)) << qPrintable(error);
        port = transport.port();
    }
    // Every login needs the full password check, and a check ends only
    // when the test lets it (letChecksEnd: so many more, in the order they
    // started; endRunningChecks: those running; releasePasswordChecks: all);
    // only the listener's verdict is known, as for a client that logged in
    // before.
    void holdPasswordChecks()
    {
        services.users->setPasswordCheck([this](const RemoteUser &user, const QString &password) {
            std::unique_lock lock(checksMutex);
            const int turn = checksStarted++;
            checksMost = std::max(checksMost.load(), ++checksRunning);
            runningChecks[turn] = user.userName + QLatin1Char(':') + password;
            checksMayEnd.wait(lock, [&] { return turn < checksLetEnd || endingChecks.contains(turn); });
            runningChecks.erase(turn);
            --checksRunning;
            return user.userPasswort == password;
        });
        services.users->setKnownVerdict(listenerKnown);
    }
    // Waits until two checks run that have not been let end, lets just
    // these end, and tells whose they were (name:password, sorted).
    QStringList endRunningChecks()
    {
        const auto held = [&] {
            std::map<int, QString> held;
            for (const auto &[turn, check] : runningChecks)
                if (turn >= checksLetEnd && !endingChecks.contains(turn))
                    held[turn] = check;
            return held;
        };
        const bool two = waitUntil(
            [&] {
                std::lock_guard lock(checksMutex);
                return held().size() == 2;
            },
            5000);
        QStringList whose;
        {
            std::lock_guard lock(checksMutex);
            for (const auto &[turn, check] : held()) {
                endingChecks.insert(turn);
                whose << check;
            }
        }
        checksMayEnd.notify_all();
        whose.sort();
        return two ? whose : QStringList{QStringLiteral("not two running")} + whose;
    }
    void letChecksEnd(int n)
    {
        {
            std::lock_guard lock(checksMutex);
            checksLetEnd += n;
        }
        checksMayEnd.notify_all();
    }
    static std::optional<bool> listenerKnown(const RemoteUser &user, const QString &password)
    {
        if (user.userName == QLatin1String("listener"))
            return user.userPasswort == password;
        return std::nullopt;
    }
    // A flood of wrong guesses at the admin's password, each from a fresh
    // network (guessFrom(i)) and each keeping its connection, while six
    // users log in for the first time, each from a network of its own in a
    // neighbourhood that does not guess (userFrom(i)); the flood goes on
    // after them. Every check takes its time (here until the test lets it
    // end); at most 24 wait.
    void firstLoginsDuringAFlood(const std::function<QString(int)> &guessFrom,
                                 const std::function<QString(int)> &userFrom)
    {
        holdPasswordChecks();
        PasswordGate::Limits gate;
        gate.maxWaitingChecks = 24;
        engine->passwordGate().setLimits(gate);
        for (int i = 0; i < 6; ++i)
            services.users->Add(QStringLiteral("user%1").arg(i), QStringLiteral("pw"))
                ->addPermission(QStringLiteral("login"));
        std::deque<test::RawConnection> flood;
        const auto guess = [&] {
            const int i = int(flood.size());
            flood.emplace_back(port, guessFrom(i));
            flood.back().send(
                jsonRequest(R"({"command":"status"})", "admin", QStringLiteral("guess%1").arg(i)));
        };
        const auto refusedAtOnce = [&] {
            return int(std::count_if(flood.begin(), flood.end(), [](test::RawConnection &c) {
                return c.isClosed() && test::parseReply(c.received(), true).status == 429;
            }));
        };
        // Forty guesses: two are checked, 24 wait, the rest are told at once
        // to come back later.
        for (int i = 0; i < 40; ++i)
            guess();
        ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 26; }, 10000))
            << engine->passwordGate().checksUnderWay();
        ASSERT_TRUE(waitUntil([&] { return refusedAtOnce() == 14; }, 10000)) << refusedAtOnce();

        // The users come, each pushing a waiting guess out; twenty more
        // guesses after them find no place.
        std::deque<test::RawConnection> users;
        for (int i = 0; i < 6; ++i) {
            users.emplace_back(port, userFrom(i));
            users.back().send(jsonRequest(R"({"command":"status"})", QStringLiteral("user%1").arg(i), "pw"));
            ASSERT_TRUE(waitUntil([&] { return refusedAtOnce() == 15 + i; }, 10000)) << refusedAtOnce();
        }
        for (int i = 0; i < 20; ++i)
            guess();
        ASSERT_TRUE(waitUntil([&] { return refusedAtOnce() == 40; }, 10000)) << refusedAtOnce();
        EXPECT_EQ(engine->passwordGate().checksUnderWay(), 26);

        // Once the two guesses being checked end, the users' checks are the
        // next ones, two at a time, and each user is in.
        EXPECT_EQ(endRunningChecks(), QStringList({"admin:guess0", "admin:guess1"}));
        QStringList next, theUsers;
        for (int i = 0; i < 3; ++i)
            next += endRunningChecks();
        for (int i = 0; i < 6; ++i)
            theUsers << QStringLiteral("user%1:pw").arg(i);
        next.sort();
        EXPECT_EQ(next, theUsers);
        for (auto &c : users) {
            EXPECT_EQ(statusOf(c), 200);
        }
        releasePasswordChecks();
        EXPECT_TRUE(waitUntil([&] { return closedCount(flood) == qsizetype(flood.size()); }, 10000));
    }
    // The admin announces a large body: it is not refused (a request from
    // another address, sent after, is answered first), and once the body
    // has come the admin is answered.
    void expectLargeBodyRead(const QString &from, const QString &other)
    {
        test::RawConnection admin(port, from);
        const QByteArray body = R"({"command":")" + QByteArray(20000, 'a') + R"("})";
        admin.send(announcing("admin", body.size()));
        test::RawConnection marker(port, other);
        marker.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
        ASSERT_EQ(statusOf(marker), 200);
        EXPECT_FALSE(admin.isClosed());
        admin.send(body);
        EXPECT_EQ(statusOf(admin), 200);
    }
    // A reply of the handler's own for a request it worked on.
    void finishWork(quint64 connection)
    {
        HttpReply r;
        r.head = HttpTransport::plainReply(200, "Worked");
        transport.reply(connection, r);
    }
    void releasePasswordChecks() { letChecksEnd(1 << 20); }
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    test::HttpReply status(const QString &user = QStringLiteral("listener"),
                           const QString &password = QStringLiteral("pw"))
    {
        return exchange(port, jsonRequest(R"({"command":"status"})", user, password), 5000);
    }
    static QByteArray header(const test::HttpReply &reply, const QByteArray &name)
    {
        for (const QByteArray &line : reply.head.split('\n'))
            if (line.startsWith(name + ": "))
                return line.mid(name.size() + 2).trimmed();
        return {};
    }

    QString data;
    std::unique_ptr<ProgramContext> context;
    test::FakeServices services;
    std::unique_ptr<RemotegateEngine> engine;
    HttpTransport transport;
    QList<PlayerCommand> commands;
    QList<quint64> working; // requests the handler is working on
    quint16 port = 0;
    std::mutex checksMutex;
    std::condition_variable checksMayEnd;
    int checksLetEnd = 0;
    std::map<int, QString> runningChecks; // by the order they started
    QSet<int> endingChecks;
    std::atomic<int> checksStarted{0}, checksRunning{0}, checksMost{0};
};

// AddressSanitizer keeps freed memory back from the system (its quarantine)
// and adds its own: resident memory tells nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif

// The process's resident memory, in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

// The CPU time this thread (the server's) has used, in ms.
double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

TEST_F(RemotegateEngineTest, ARequestTrickledPastItsDeadlineIsClosed)
{
    HttpTransport::Limits limits;
    limits.requestDeadlineMs = 1000;
    start(limits);
    // A header line every 200 ms keeps the connection from being silent, but
    // the request is never complete.
    OpenConnection slow(port);
    ASSERT_TRUE(slow.waitConnected());
    slow.send("GET /index.html HTTP/1.0\r\n");
    QElapsedTimer t;
    t.start();
    while (!slow.isClosed() && !t.hasExpired(4000)) {
        slow.send("X-Pad: a\r\n");
        waitUntil([&] { return slow.isClosed(); }, 200);
    }
    EXPECT_TRUE(slow.isClosed());
    EXPECT_GE(t.elapsed(), 800);
    EXPECT_TRUE(slow.received().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return transport.connectionCount() == 0; }, 2000));
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/index.html"), "listener", "pw")).status, 200);
}

TEST_F(RemotegateEngineTest, OneAddressHoldsAtMostItsShareOfTheConnections)
{
    HttpTransport::Limits limits;
    limits.maxSlots = 10;
    limits.perAddress = 3;
    start(limits);
    // Three requests from one address, whole and being worked on: each
    // keeps its place, and a fourth connection from there is refused.
    std::deque<OpenConnection> held;
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(port);
        held.back().send("GET /work HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(held.back().waitConnected());
    }
    ASSERT_TRUE(waitUntil([&] { return working.size() == 3; }, 3000));
    OpenConnection fourth(port);
    fourth.send("GET /index.html HTTP/1.0\r\n");
    EXPECT_TRUE(fourth.waitClosed(3000));
    EXPECT_TRUE(fourth.received().isEmpty());
    for (auto &c : held)
        EXPECT_FALSE(c.isClosed());
    // Another address is not held back by it.
    test::RawConnection other(port, QStringLiteral("127.0.0.2"));
    other.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
    EXPECT_EQ(statusOf(other), 200);

    // A connection given back makes room for the address again.
    finishWork(working.takeFirst());
    EXPECT_TRUE(held.front().waitClosed());
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 2; }, 5000));
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/index.html"), "listener", "pw")).status, 200);
}

TEST_F(RemotegateEngineTest, IdleConnectionsOfOneAddressGiveWayToARequestFromThere)
{
    HttpTransport::Limits limits;
    limits.perAddress = 3;
    start(limits);
    // One program behind an address (a NAT) holds all its connections idle.
    const QString shared = QStringLiteral("127.0.0.5");
    // Each request from there is answered, in the place of the oldest idle
    // connection; the others stay. The holder opens a new one each time.
    std::deque<test::RawConnection> idle;
    for (int round = 0; round < 3; ++round) {
        while (transport.connectionCount() < 3) {
            const int had = transport.connectionCount();
            idle.emplace_back(port, shared);
            ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == had + 1; }, 3000));
        }
        test::RawConnection listener(port, shared);
        listener.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
        EXPECT_EQ(statusOf(listener), 200) << round;
        EXPECT_TRUE(idle[size_t(round)].waitClosed(3000)) << round;
        EXPECT_TRUE(idle[size_t(round)].received().isEmpty());
        for (size_t i = size_t(round) + 1; i < idle.size(); ++i)
            EXPECT_FALSE(idle[i].isClosed()) << round << ' ' << i;
    }
}

TEST_F(RemotegateEngineTest, AConnectionWhoseRequestIsOnItsWayOutlastsSlowOnesOpenedAgain)
{
    HttpTransport::Limits limits;
    limits.perAddress = 3;
    limits.stalledMs = 60000; // every connection here is too young to tell
    start(limits);
    writeFile(data + QStringLiteral("/Image/cover.jpg"), QByteArray(8 * 1024 * 1024, 'j'));
    const QString shared = QStringLiteral("127.0.0.5");
    // Slow readers of a picture from an address, each replaced by a new one
    // when the server cuts it, and beside them a client whose request has
    // not come yet.
    std::list<test::RawConnection> readers;
    const auto openReader = [&] {
        readers.emplace_back(shared);
        test::RawConnection &c = readers.back();
        c.setReceiveBuffer(4096);
        c.setMaxSegment(1024);
        c.connectTo(port);
        c.send(getRequest(QStringLiteral("/vimages/cover.jpg")));
        return waitUntil(
            [&] {
                c.read(16);
                return c.received().startsWith("HTTP/1.0 200 ");
            },
            5000);
    };
    ASSERT_TRUE(openReader());
    ASSERT_TRUE(openReader());
    test::RawConnection client(port, shared);
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 3; }, 5000));
    // Each new reader takes the place of the oldest reader, time after time,
    // never the client's.
    for (int turn = 0; turn < 6; ++turn) {
        ASSERT_TRUE(openReader()) << turn;
        ASSERT_TRUE(readers.front().waitClosed()) << turn;
        readers.pop_front();
        ASSERT_FALSE(client.isClosed()) << turn;
    }
    client.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
    EXPECT_EQ(statusOf(client), 200);
}

TEST_F(RemotegateEngineTest, SlowClientsBehindAnAddressGiveWayToItsListenerAndANewLogin)
{
    HttpTransport::Limits limits;
    limits.perAddress = 6;
    start(limits);
    // The listener's password is known, as for a client that logged in
    // before; the dj's login needs the full check.
    services.users->setPasswordCheck(
        [](const RemoteUser &user, const QString &password) { return user.userPasswort == password; });
    services.users->setKnownVerdict(listenerKnown);
    writeFile(data + QStringLiteral("/Image/cover.jpg"), QByteArray(32 * 1024 * 1024, 'j'));
    const QString shared = QStringLiteral("127.0.0.5");
    const auto exchangeFrom = [&](const QByteArray &request) {
        test::RawConnection c(port, shared);
        c.send(request);
        return statusOf(c);
    };
    for (const bool readers : {true, false}) {
        SCOPED_TRACE(readers ? "slow readers" : "slow senders");
        // Another program behind the address (a NAT) holds every connection
        // it may: readers of a large picture that take a byte now and then,
        // or requests sent a few bytes at a time. Each is opened again as
        // soon as the server closes it. Beside them one client takes the
        // picture steadily.
        std::list<test::RawConnection> slow;
        const auto open = [&] {
            slow.emplace_back(shared);
            test::RawConnection &c = slow.back();
            if (readers) {
                c.setReceiveBuffer(4096);
                c.setMaxSegment(1024);
            }
            c.connectTo(port);
            c.send(readers ? getRequest(QStringLiteral("/vimages/cover.jpg"))
                           : QByteArray("GET /index.html HTTP/1.0\r\n"));
        };
        test::RawConnection steady(port, shared);
        steady.send(getRequest(QStringLiteral("/vimages/cover.jpg")));
        for (int i = 0; i < limits.perAddress - 1; ++i)
            open();
        ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == limits.perAddress; }, 5000));
        QTimer pump;
        int pumped = 0;
        QObject::connect(&pump, &QTimer::timeout, [&] {
            ++pumped;
            steady.read(16 * 1024);
            for (auto it = slow.begin(); it != slow.end();) {
                if (readers ? it->read(1) : (it->send("X: a\r\n"), it->isClosed()))
                    it = slow.erase(it);
                else
                    ++it;
            }
            while (int(slow.size()) < limits.perAddress - 1)
                open();
        });
        pump.start(5);
        const auto exchangeLater = [&](const char *user) {
            const int from = pumped;
            waitUntil([&] { return pumped >= from + 10; }, 5000);
            return exchangeFrom(jsonRequest(R"({"command":"status"})", user, "pw"));
        };

        // The listener's polls from that address get through within
        // seconds, and so does a new login.
        QElapsedTimer t;
        t.start();
        int answered = 0;
        while (answered < 3 && !t.hasExpired(5000))
            answered += exchangeLater("listener") == 200;
        EXPECT_EQ(answered, 3);
        EXPECT_EQ(exchangeLater("dj"), 200);
        EXPECT_LT(t.elapsed(), 5000);
        // Slow ones gave way for them; the address holds no more than its
        // share, and the steady reader kept its place: it goes on getting
        // its picture.
        EXPECT_LE(transport.connectionCount(), limits.perAddress);
        pump.stop();
        const qsizetype had = steady.received().size();
        EXPECT_TRUE(waitUntil(
            [&] { return steady.read(1 << 20) || steady.received().size() > had + 4 * 1024 * 1024; }, 10000));
        EXPECT_GT(steady.received().size(), had + 4 * 1024 * 1024);
        EXPECT_TRUE(steady.received().startsWith("HTTP/1.0 200 "));
        steady.close();
        slow.clear();
        ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 0; }, 5000));
    }
}

TEST_F(RemotegateEngineTest, SlotsAreForWorkBeingDoneAndOnlyALongWaitGets503)
{
    HttpTransport::Limits limits;
    limits.maxSlots = 2;
    start(limits);
    // Idle and half-sent connections take no slot.
    std::deque<OpenConnection> idle;
    for (int i = 0; i < 5; ++i) {
        idle.emplace_back(port);
        if (i % 2)
            idle.back().send("GET /index.html HTTP/1.0\r\n");
    }
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 5; }, 5000));
    EXPECT_EQ(transport.freeSlot(), 1);

    // Nor do logins waiting for their password checks.
    holdPasswordChecks();
    std::deque<test::RawConnection> logins = clients(port, 2, 0, 2, 2);
    for (auto &login : logins)
        login.send(jsonRequest(R"({"command":"status"})", "dj", "pw"));
    ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 1; }, 5000));
    EXPECT_EQ(transport.freeSlot(), 1);

    // Two requests being worked on hold both slots.
    std::deque<test::RawConnection> work = clients(port, 2, 0, 4, 2);
    for (auto &w : work)
        w.send("GET /work HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return working.size() == 2; }, 5000));
    EXPECT_EQ(transport.freeSlot(), 0);

    // A request that finds every slot busy waits, and is served as soon as
    // a slot frees within the wait.
    OpenConnection waiting(port);
    waiting.send(getRequest(QStringLiteral("/index.html")));
    ASSERT_TRUE(waitUntil([&] { return transport.waitingRequests() == 1; }, 5000));
    EXPECT_TRUE(waiting.received().isEmpty());
    finishWork(working.takeFirst());
    EXPECT_EQ(statusOf(waiting), 401);
    EXPECT_EQ(statusOf(work.front()), 200);

    // One that waits longer than that is told so.
    test::RawConnection more(port, QStringLiteral("127.0.0.6"));
    more.send("GET /work HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return working.size() == 2; }, 5000));
    QElapsedTimer t;
    t.start();
    OpenConnection late(port);
    late.send(getRequest(QStringLiteral("/index.html")));
    ASSERT_TRUE(late.waitClosed(10000));
    EXPECT_GE(t.elapsed(), limits.slotWaitMs);
    EXPECT_EQ(test::parseReply(late.received(), true).status, 503);
    for (auto &c : idle)
        EXPECT_FALSE(c.isClosed());
    while (!working.isEmpty())
        finishWork(working.takeFirst());
    releasePasswordChecks();
    for (auto &login : logins) {
        EXPECT_EQ(statusOf(login), 200);
    }
}

TEST_F(RemotegateEngineTest, HundredsOfIdleConnectionsFromManyAddressesAndAListenerIsAnswered)
{
    start();
    // Twenty addresses, each holding as many connections as it may.
    std::deque<test::RawConnection> idle;
    for (int i = 0; i < 400; ++i) {
        idle.emplace_back(port, QStringLiteral("127.0.0.%1").arg(2 + i % 20));
        ASSERT_FALSE(idle.back().isClosed()) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 400; }, 10000));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(status().status, 200);
    EXPECT_EQ(transport.freeSlot(), 1);
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(), [](test::RawConnection &c) { return !c.isClosed(); }),
              400);
}

TEST_F(RemotegateEngineTest, ClientsTakeTurnsSoOneClientsCostlyRequestsDoNotHoldUpAListener)
{
    start();
    // One client sends twenty requests that each keep the server's thread
    // busy for a while; a listener asks for its status right after them.
    std::deque<test::RawConnection> costly = clients(port, 20, 11, 2, 1);
    for (auto &c : costly)
        c.send(getRequest(QStringLiteral("/costly")));
    test::RawConnection listener(port, QStringLiteral("127.0.0.1"));
    listener.send(jsonRequest(R"({"command":"status"})", "listener", "pw"));
    ASSERT_TRUE(listener.waitClosed(30000));
    EXPECT_EQ(test::parseReply(listener.received(), true).status, 200);
    // The listener had its turn after one or two of them.
    EXPECT_LE(closedCount(costly), 4);
    for (auto &c : costly) {
        EXPECT_EQ(statusOf(c), 200);
    }
}

TEST_F(RemotegateEngineTest, SlowClientsThatReconnectWhenClosedDoNotKeepAListenerOut)
{
    HttpTransport::Limits limits;
    limits.requestDeadlineMs = 3000;
    start(limits);
    // Six addresses, each with as many connections as it may hold: more than
    // there are slots. Each sends a header line now and then, never the end,
    // and connects again as soon as it is closed.
    constexpr int count = 120;
    std::vector<std::unique_ptr<test::RawConnection>> slow(count);
    const auto open = [&](int i) {
        slow[size_t(i)] =
            std::make_unique<test::RawConnection>(port, QStringLiteral("127.0.0.%1").arg(2 + i % 6));
        slow[size_t(i)]->send("GET /index.html HTTP/1.0\r\n");
    };
    for (int i = 0; i < count; ++i)
        open(i);
    int rounds = 0;
    QSet<int> reconnected;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (int i = 0; i < count; ++i) {
            if (slow[size_t(i)]->isClosed()) {
                open(i);
                reconnected.insert(i);
            } else {
                slow[size_t(i)]->send("X-Pad: a\r\n");
            }
        }
        ++rounds;
    });
    drip.start(100);

    // A listener asks for its status once a round until every slow client
    // has been closed and has come back.
    int polls = 0;
    while (reconnected.size() < count || polls < 5) {
        const int round = rounds;
        ASSERT_TRUE(waitUntil([&] { return rounds > round; }, 5000));
        const auto reply = status();
        ASSERT_EQ(reply.status, 200) << "poll " << polls << ", " << reconnected.size() << " reconnected";
        ASSERT_LT(++polls, 1000);
    }
    drip.stop();
}

TEST_F(RemotegateEngineTest, WhenConnectionsRunShortTheIdlestGoFirstAndNoRequestIsDropped)
{
    HttpTransport::Limits limits;
    limits.maxConnections = 64;
    limits.crowdedIdleTimeoutMs = limits.idleTimeoutMs; // only the shortage closes here
    start(limits);
    ASSERT_EQ(transport.connectionBudget(), 64);
    // A login being checked has sent its whole request; a request half sent
    // has sent more than the idle ones that come after it.
    holdPasswordChecks();
    OpenConnection login(port);
    login.send(jsonRequest(R"({"command":"status"})", "dj", "pw"));
    test::RawConnection partial(port, QStringLiteral("127.0.0.2"));
    partial.send("GET /index.html HTTP/1.0\r\n");
    ASSERT_TRUE(waitUntil(
        [&] { return engine->passwordGate().checksUnderWay() == 1 && transport.connectionCount() == 2; },
        5000));

    std::deque<test::RawConnection> idle = clients(port, 200, 0, 3, 20);
    ASSERT_TRUE(waitUntil([&] { return closedCount(idle) >= 200 + 2 - 64; }, 10000)) << closedCount(idle);
    EXPECT_LE(transport.connectionCount(), 64);
    // The oldest idle connections went, the newest stay.
    EXPECT_TRUE(idle.front().isClosed());
    EXPECT_FALSE(idle.back().isClosed());
    EXPECT_FALSE(login.isClosed());
    EXPECT_FALSE(partial.isClosed());

    releasePasswordChecks();
    EXPECT_EQ(statusOf(login), 200);
    partial.send("\r\n");
    EXPECT_EQ(statusOf(partial), 401);
    EXPECT_EQ(status().status, 200);
}

TEST_F(RemotegateEngineTest, IdleConnectionsGetLessTimeWhileMoreThanHalfAreOpen)
{
    HttpTransport::Limits limits;
    limits.maxConnections = 30;
    limits.crowdedIdleTimeoutMs = 200;
    limits.requestDeadlineMs = 1500;
    start(limits);
    // Logins waiting for their checks are open connections that no idle
    // time closes: they set how many are open, whatever the sweeps do.
    holdPasswordChecks();
    std::deque<test::RawConnection> logins;
    const auto login = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const int k = int(logins.size());
            logins.emplace_back(port, QStringLiteral("127.0.1.%1").arg(2 + k));
            logins.back().send(
                jsonRequest(R"({"command":"status"})", "dj", QStringLiteral("guess%1").arg(k)));
        }
        return waitUntil([&] { return engine->passwordGate().checksUnderWay() == int(logins.size()); }, 5000);
    };
    const auto sweepsLater = [&] {
        const quint64 now = transport.sweeps();
        return waitUntil([&] { return transport.sweeps() >= now + 2; }, 5000);
    };

    // Crowding starts above half of the 30 connections, not at half.
    ASSERT_TRUE(login(15));
    ASSERT_TRUE(sweepsLater());
    EXPECT_FALSE(transport.crowded());
    ASSERT_TRUE(login(1));
    ASSERT_TRUE(waitUntil([&] { return transport.crowded(); }, 5000));

    // While crowded, silent connections get the short time, however their
    // closing brings the count down: 10 of them are closed long before the
    // 30 s they have otherwise.
    std::deque<test::RawConnection> idle = clients(port, 10, 0, 2, 5);
    for (auto &c : idle)
        EXPECT_TRUE(c.waitClosed(20000));

    // Crowding ends only below a third: with 10 of 30 open it goes on...
    letChecksEnd(6);
    ASSERT_TRUE(waitUntil([&] { return closedCount(logins) == 6; }, 10000)) << closedCount(logins);
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 10; }, 5000));
    ASSERT_TRUE(sweepsLater());
    EXPECT_TRUE(transport.crowded());
    // ...and with 9 it ends.
    letChecksEnd(1);
    ASSERT_TRUE(waitUntil([&] { return closedCount(logins) == 7; }, 10000)) << closedCount(logins);
    ASSERT_TRUE(waitUntil([&] { return !transport.crowded(); }, 5000));
    releasePasswordChecks();
    for (auto &c : logins)
        ASSERT_TRUE(c.waitClosed(10000));
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 0; }, 5000));

    // Not crowded, silent connections keep their time: when a request
    // trickled after them is closed at its deadline, they are still open.
    std::deque<test::RawConnection> few = clients(port, 10, 0, 2, 5);
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 10; }, 5000));
    test::RawConnection trickle(port, QStringLiteral("127.0.0.9"));
    trickle.send("GET /index.html HTTP/1.0\r\n");
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] { trickle.send("X-Pad: a\r\n"); });
    drip.start(100);
    ASSERT_TRUE(trickle.waitClosed(10000));
    EXPECT_FALSE(transport.crowded());
    for (auto &c : few)
        EXPECT_FALSE(c.isClosed());
}

TEST_F(RemotegateEngineTest, WhenDescriptorsRunOutTheIdlestMakesRoomOrAcceptingPauses)
{
    start();
    test::RawConnection idle(port, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 1; }, 5000));
    // The clients' sockets are made while there are descriptors; they
    // connect once there are none left for the server.
    test::RawConnection served(QStringLiteral("127.0.0.3")), paused(QStringLiteral("127.0.0.4"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto useUpDescriptors = [&] {
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowest, 0);
        ::close(lowest);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowest);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    };
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    // The idle connection makes room for one that brings a request (a reply
    // that needs no file: there is no descriptor to open one).
    useUpDescriptors();
    ASSERT_TRUE(served.connectTo(port));
    served.send(getRequest(QStringLiteral("/index.html")));
    EXPECT_EQ(statusOf(served), 401);
    EXPECT_TRUE(idle.waitClosed());

    // With nothing to close, accepting pauses rather than trying again at
    // once, and goes on when descriptors are back.
    useUpDescriptors();
    ASSERT_TRUE(paused.connectTo(port));
    paused.send(getRequest(QStringLiteral("/index.html")));
    ASSERT_TRUE(waitUntil([&] { return !transport.accepting(); }, 5000));
    EXPECT_FALSE(paused.isClosed());
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(statusOf(paused), 401);
    EXPECT_TRUE(waitUntil([&] { return transport.accepting(); }, 5000));
}

TEST_F(RemotegateEngineTest, SlowReadersBeyondTheDescriptorsGetTheirPictureOr503AndTheServerKeepsRoom)
{
    // Each reply sent from a file holds two descriptors, its connection's and
    // the file's. The readers' own sockets are made first; then the process
    // may open only a few more, so the server's budget (the open-file limit
    // less what it keeps back) is about what is left to it.
    writeFile(data + QStringLiteral("/Image/big.jpg"), QByteArray(6 * 1024 * 1024, 'b'));
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    ASSERT_LT(lowest, 60);
    constexpr int kLeft = 70, kMadeUpTo = 120;
    std::deque<test::RawConnection> readers;
    for (int i = lowest; i < kMadeUpTo - 1; ++i) {
        readers.emplace_back(QStringLiteral("127.0.7.%1").arg(2 + i % 6));
        readers.back().setReceiveBuffer(4096);
    }
    test::RawConnection listener(QStringLiteral("127.0.0.1"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(kMadeUpTo + kLeft);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    HttpTransport::Limits limits;
    limits.maxSlots = 4;
    limits.idleTimeoutMs = limits.crowdedIdleTimeoutMs = 60000; // no reader is let go here
    start(limits);
    ASSERT_LT(transport.connectionBudget(), kLeft);
    ASSERT_GT(2 * int(readers.size()), transport.connectionBudget());

    for (auto &r : readers) {
        ASSERT_TRUE(r.connectTo(port));
        r.send(getRequest(QStringLiteral("/vimages/big.jpg")));
    }
    // Every reader is either being sent the picture or told to come back.
    QMap<int, int> statuses;
    for (auto &r : readers) {
        ASSERT_TRUE(waitUntil(
            [&] {
                r.read(4096);
                return r.received().contains("\n\n") || r.isClosed();
            },
            10000));
        ++statuses[test::parseReply(r.received(), false).status];
    }
    EXPECT_GT(statuses.value(200), 0);
    EXPECT_GT(statuses.value(503), 0);
    EXPECT_EQ(statuses.value(200) + statuses.value(503), int(readers.size())) << statuses.keys().size();
    EXPECT_LE(transport.connectionCount() + transport.fileCount(), transport.connectionBudget());

    // A listener is answered, and served once readers are gone.
    ASSERT_TRUE(listener.connectTo(port));
    listener.send(jsonRequest(R"({"command":"status"})", "listener", "pw"));
    const int first = statusOf(listener);
    EXPECT_TRUE(first == 200 || first == 503) << first;
    for (auto &r : readers)
        r.close();
    EXPECT_TRUE(waitUntil([&] { return transport.connectionCount() == 0; }, 10000));
    restore.dismiss();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(status().status, 200);
}

TEST_F(RemotegateEngineTest, GuessesFromManyAddressesHoldUpNeitherListenersNorTheAdmin)
{
    // Every full check takes its time, as a slow hash does: here until the
    // test lets it end. The listener's verdict is known and needs none.
    holdPasswordChecks();
    PasswordGate::Limits gate;
    gate.maxFailures = 3;
    engine->passwordGate().setLimits(gate);
    HttpTransport::Limits limits;
    limits.maxSlots = 4;
    start(limits);
    int guessed = 0;
    const auto guess = [&](test::RawConnection &c) {
        c.send(jsonRequest(R"({"command":"status"})", "admin", QStringLiteral("guess%1").arg(guessed++)));
    };

    // Eight addresses guess once each and fail.
    std::deque<test::RawConnection> first = clients(port, 8, 2, 2, 8);
    for (auto &c : first)
        guess(c);
    ASSERT_TRUE(waitUntil([&] { return checksStarted == 2; }, 5000));
    letChecksEnd(8);
    for (auto &c : first) {
        EXPECT_EQ(statusOf(c), 403);
    }

    // Then each guesses twice at once: sixteen checks, two of them running.
    // They hold no slot, and requests that need no check are answered
    // beside them.
    std::deque<test::RawConnection> guesses = clients(port, 16, 2, 2, 8);
    for (auto &c : guesses)
        guess(c);
    ASSERT_TRUE(waitUntil(
        [&] { return engine->passwordGate().checksUnderWay() == 16 && checksStarted == 10; }, 5000));
    EXPECT_EQ(transport.freeSlot(), 1);
    EXPECT_EQ(status().status, 200);
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/index.html"))).status, 401);
    // Checks under way count as failures: one failure and two checks
    // waiting lock an address as three failures do. The lock stops guesses,
    // not a listener behind the same address whose password is proved...
    const QHostAddress guesser(QStringLiteral("127.0.2.2"));
    EXPECT_GT(engine->passwordGate().lockedFor(guesser), 0);
    const auto fromGuesser = [&](const char *password) {
        test::RawConnection c(port, guesser.toString());
        c.send(jsonRequest(R"({"command":"status"})", "listener", password));
        return statusOf(c);
    };
    EXPECT_EQ(fromGuesser("pw"), 200);
    EXPECT_EQ(fromGuesser("pw"), 200);
    // ...unless the listener's account is guessed at from there: then the
    // right password is refused as a wrong one is, and the lock does not
    // tell which guess was right.
    EXPECT_EQ(fromGuesser("guess"), 429);
    EXPECT_EQ(fromGuesser("pw"), 429);

    // A browser loading a page's parts at once with one password waits for
    // one check.
    std::deque<test::RawConnection> page = clients(port, 3, 0, 30, 1);
    for (auto &c : page)
        c.send(getRequest(QStringLiteral("/index.html"), "dj", "pw"));
    ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 17; }, 5000));
    EXPECT_EQ(status().status, 200); // by now all three requests have arrived
    EXPECT_EQ(engine->passwordGate().checksUnderWay(), 17);

    // The admin logs in from an address that has not failed: its check runs,
    // as the page's does, before the guesses that have waited longer.
    test::RawConnection admin(port, QStringLiteral("127.0.0.40"));
    admin.send(jsonRequest(R"({"command":"status"})", "admin", "pw"));
    ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 18; }, 5000));
    EXPECT_EQ(endRunningChecks().size(), 2);
    EXPECT_EQ(endRunningChecks(), QStringList({"admin:pw", "dj:pw"}));
    EXPECT_EQ(statusOf(admin), 200);
    for (auto &c : page) {
        EXPECT_EQ(statusOf(c), 200);
    }
    // The two guesses whose checks ended are closed once their replies are
    // out, which may come after the replies above were read.
    EXPECT_TRUE(waitUntil([&] { return closedCount(guesses) == 2; }, 5000)) << closedCount(guesses);

    // An address that has not failed may have two checks under way; a third
    // guess is refused at once.
    std::deque<test::RawConnection> fresh = clients(port, 3, 0, 50, 1);
    for (int i = 0; i < 2; ++i)
        guess(fresh[size_t(i)]);
    ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 16; }, 5000));
    guess(fresh[2]);
    ASSERT_TRUE(fresh[2].waitClosed());
    const auto refused = test::parseReply(fresh[2].received(), true);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(header(refused, "Retry-After"), "1");

    releasePasswordChecks();
    for (auto &c : guesses) {
        EXPECT_EQ(statusOf(c), 403);
    }
    EXPECT_EQ(checksMost.load(), 2);
}

TEST_F(RemotegateEngineTest, GuessesOfClientsThatLeftAreNotCheckedAndAFreshLoginIsNotKeptBehindOthers)
{
    holdPasswordChecks();
    start();
    int guessed = 0;
    const auto guess = [&](test::RawConnection &c) {
        c.send(jsonRequest(R"({"command":"status"})", "admin", QStringLiteral("guess%1").arg(guessed++)));
    };
    const auto underWay = [&](int n) {
        return waitUntil([&] { return engine->passwordGate().checksUnderWay() == n; }, 5000);
    };
    // Guesses from ten fresh addresses: two are checked, eight wait.
    std::deque<test::RawConnection> flood = clients(port, 10, 3, 2, 10);
    for (auto &c : flood)
        guess(c);
    ASSERT_TRUE(underWay(10));
    // The guessers go away without their answers, half of them after
    // reading what came: the checks only they waited for are not run.
    for (size_t i = 0; i < flood.size(); ++i) {
        if (i % 2)
            flood[i].isClosed();
        flood[i].close();
    }
    ASSERT_TRUE(underWay(2)) << engine->passwordGate().checksUnderWay();

    // The admin logs in from a fresh address, and guesses from further fresh
    // addresses keep coming after it: once the two running checks end, the
    // admin's is among the next two.
    test::RawConnection admin(port, QStringLiteral("127.0.4.2"));
    admin.send(jsonRequest(R"({"command":"status"})", "admin", "pw"));
    ASSERT_TRUE(underWay(3));
    std::deque<test::RawConnection> later = clients(port, 6, 4, 3, 6);
    for (size_t i = 0; i < later.size(); ++i) {
        guess(later[i]);
        ASSERT_TRUE(underWay(4 + int(i)));
    }
    EXPECT_EQ(endRunningChecks().size(), 2);
    EXPECT_TRUE(endRunningChecks().contains("admin:pw"));
    EXPECT_EQ(statusOf(admin), 200);
    // The other check that ended is a guess's: once it is answered, the next
    // two checks have been chosen.
    ASSERT_TRUE(waitUntil([&] { return closedCount(later) == 1; }, 5000)) << closedCount(later);

    // Now three of those guesses wait, and the checks of two more run: a dj
    // logging in from a fresh address after them is among the next two as
    // well.
    test::RawConnection dj(port, QStringLiteral("127.0.4.20"));
    dj.send(jsonRequest(R"({"command":"status"})", "dj", "pw"));
    ASSERT_TRUE(underWay(6));
    EXPECT_EQ(endRunningChecks().size(), 2);
    EXPECT_TRUE(endRunningChecks().contains("dj:pw"));
    EXPECT_EQ(statusOf(dj), 200);
}

TEST_F(RemotegateEngineTest, FirstLoginsFromQuietNeighbourhoodsGoBeforeAFloodFromFreshAddresses)
{
    // The guesses come from fresh addresses of 127.1.0.0/16, fifty of each
    // /24; the users from /24s of 127.0.0.0/16.
    start();
    firstLoginsDuringAFlood([](int i) { return QStringLiteral("127.1.%1.%2").arg(i / 50).arg(2 + i % 50); },
                            [](int i) { return QStringLiteral("127.0.%1.2").arg(20 + i); });
}

TEST_F(RemotegateEngineTest, LaterUsersOfOneNetworkAndAUserWhoMistypedGoBeforeAFloodFromAnother)
{
    // Guesses from a fresh /24 each of 127.1.0.0/16; four users of one /24
    // of 127.0.0.0/16 logging in at once, and a fifth who mistyped once
    // before the flood.
    holdPasswordChecks();
    PasswordGate::Limits gate;
    gate.maxWaitingChecks = 24;
    engine->passwordGate().setLimits(gate);
    start();
    for (int i = 0; i < 5; ++i)
        services.users->Add(QStringLiteral("user%1").arg(i), QStringLiteral("pw"))
            ->addPermission(QStringLiteral("login"));
    const auto login = [&](const QString &from, const QString &user, const QString &password) {
        test::RawConnection c(port, from);
        c.send(jsonRequest(R"({"command":"status"})", user, password));
        return c;
    };
    test::RawConnection mistyped = login(QStringLiteral("127.0.31.2"), QStringLiteral("user0"), "typo");
    letChecksEnd(1);
    ASSERT_EQ(statusOf(mistyped), 403);

    std::deque<test::RawConnection> flood;
    for (int i = 0; i < 40; ++i)
        flood.push_back(login(QStringLiteral("127.1.%1.2").arg(i), QStringLiteral("admin"),
                              QStringLiteral("guess%1").arg(i)));
    ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 26; }, 10000))
        << engine->passwordGate().checksUnderWay();
    std::deque<test::RawConnection> users;
    for (int i = 1; i <= 4; ++i)
        users.push_back(
            login(QStringLiteral("127.0.30.%1").arg(1 + i), QStringLiteral("user%1").arg(i), "pw"));
    users.push_back(login(QStringLiteral("127.0.31.2"), QStringLiteral("user0"), "pw"));
    // Each user pushes a waiting guess out; none of them is refused.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::count_if(flood.begin(), flood.end(),
                                 [](test::RawConnection &c) { return c.isClosed(); }) == 14 + 5;
        },
        10000));
    EXPECT_EQ(closedCount(users), 0);

    // Once the two guesses being checked end, the users' checks are the
    // next five, two at a time (the sixth is a guess's), and each user is in.
    EXPECT_EQ(endRunningChecks(), QStringList({"admin:guess0", "admin:guess1"}));
    QStringList next;
    for (int i = 0; i < 3; ++i)
        next += endRunningChecks();
    next.sort();
    EXPECT_EQ(next.filter(QStringLiteral(":pw")),
              QStringList({"user0:pw", "user1:pw", "user2:pw", "user3:pw", "user4:pw"}))
        << next.join(u' ').toStdString();
    for (auto &c : users) {
        EXPECT_EQ(statusOf(c), 200);
    }
    releasePasswordChecks();
    EXPECT_TRUE(waitUntil([&] { return closedCount(flood) == qsizetype(flood.size()); }, 10000));
}

TEST_F(RemotegateEngineTest, FreshAddressesOfOneIPv6NetworkGuessAsOneAndTheAdminIsCheckedNext)
{
    // Loopback has no IPv6 networks to connect from: the requests go to the
    // engine as the transport hands them on, each with its peer.
    holdPasswordChecks();
    PasswordGate::Limits gate;
    gate.maxFailures = 3;
    engine->passwordGate().setLimits(gate);
    std::map<quint64, int> answered; // connection: status
    quint64 nextConnection = 1;
    QList<quint64> asked;
    const auto ask = [&](const QString &from, const char *user, const QString &password) {
        HttpIncoming in;
        in.connection = nextConnection++;
        in.bytes = jsonRequest(R"({"command":"status"})", QString::fromLatin1(user), password);
        in.peer = QHostAddress(from);
        const quint64 id = in.connection;
        asked.append(id);
        engine->handle(in, [&answered, id](EngineResult result) {
            answered[id] = test::parseReply(result.reply.head + result.reply.body, true).status;
        });
        return id;
    };
    const auto cleanup = qScopeGuard([&] {
        for (const quint64 id : asked)
            engine->dropped(id);
    });
    int guessed = 0;
    const auto guessFromFresh = [&] {
        ++guessed;
        return ask(QStringLiteral("2001:db8:1::%1").arg(guessed, 0, 16), "admin",
                   QStringLiteral("guess%1").arg(guessed));
    };
    const auto underWay = [&](int n) {
        return waitUntil([&] { return engine->passwordGate().checksUnderWay() == n; }, 5000);
    };

    // Thirty guesses, each from a fresh address of one /64: the network has
    // its two checks under way, the rest are refused at once.
    QList<quint64> flood;
    for (int i = 0; i < 30; ++i)
        flood.append(guessFromFresh());
    ASSERT_TRUE(underWay(2)) << engine->passwordGate().checksUnderWay();
    EXPECT_EQ(std::count_if(flood.begin(), flood.end(), [&](quint64 id) { return answered[id] == 429; }), 28);

    // The admin logs in from another network while the flood goes on: the
    // admin's check is the next to run.
    const quint64 admin = ask(QStringLiteral("2001:db8:2::1"), "admin", QStringLiteral("pw"));
    ASSERT_TRUE(underWay(3));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(answered[guessFromFresh()], 429) << i;
    ASSERT_TRUE(underWay(3));
    ASSERT_TRUE(waitUntil([&] { return checksStarted == 2; }, 5000));
    letChecksEnd(2);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(checksMutex);
            return runningChecks.size() == 1 && runningChecks.begin()->second == QLatin1String("admin:pw");
        },
        5000));
    letChecksEnd(1);
    ASSERT_TRUE(waitUntil([&] { return answered.count(admin) > 0; }, 5000));
    EXPECT_EQ(answered[admin], 200);
    EXPECT_EQ(answered[flood[0]], 403);

    // A third failure locks the whole /64, any address of it, and no other
    // network; an IPv4 address still counts alone.
    const quint64 third = guessFromFresh();
    letChecksEnd(1);
    ASSERT_TRUE(waitUntil([&] { return answered.count(third) > 0; }, 5000));
    EXPECT_EQ(answered[third], 403);
    const struct {
        const char *address;
        bool locked;
    } networks[] = {
        {"2001:db8:1::ffff", true},
        {"2001:db8:1:0:8000::1", true},
        {"2001:db8:1:0:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:1::1", false},
        {"2001:db8:2::1", false},
        {"2001:db8::1", false},
        {"127.0.9.2", false},
    };
    for (const auto &n : networks)
        EXPECT_EQ(engine->passwordGate().lockedFor(QHostAddress(QString::fromLatin1(n.address))) > 0,
                  n.locked)
            << n.address;
    // The lock stops guesses from the /64, not a listener of it who is
    // logged in already; a guess at the listener's account from there is
    // refused, and so is its right password from then on.
    EXPECT_EQ(answered[ask(QStringLiteral("2001:db8:1::abcd"), "listener", QStringLiteral("pw"))], 200);
    EXPECT_EQ(answered[ask(QStringLiteral("2001:db8:1::abce"), "listener", QStringLiteral("guess"))], 429);
    EXPECT_EQ(answered[ask(QStringLiteral("2001:db8:1::abcf"), "listener", QStringLiteral("pw"))], 429);
    EXPECT_EQ(answered[ask(QStringLiteral("2001:db8:1:1::abcd"), "listener", QStringLiteral("pw"))], 200);
}

TEST_F(RemotegateEngineTest, ALoginWhoseCheckNeverComesGetsAWhole503AndItsWaitingCheckIsDropped)
{
    holdPasswordChecks();
    HttpTransport::Limits limits;
    limits.idleTimeoutMs = 1000;
    start(limits);
    // Two checks run and never end; the third login waits behind them.
    std::deque<test::RawConnection> logins = clients(port, 3, 9, 2, 3);
    for (size_t i = 0; i < logins.size(); ++i)
        logins[i].send(jsonRequest(R"({"command":"status"})", "dj", QStringLiteral("pw%1").arg(i)));
    ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 3; }, 5000));
    for (auto &c : logins) {
        ASSERT_TRUE(c.waitClosed(10000));
        const auto reply = test::parseReply(c.received(), true);
        EXPECT_EQ(reply.status, 503) << c.received().left(40).toStdString();
        EXPECT_EQ(header(reply, "Content-Length").toLongLong(), reply.body.size());
        EXPECT_FALSE(reply.body.isEmpty());
    }
    // The check nobody waits for any more is not run.
    EXPECT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 2; }, 5000))
        << engine->passwordGate().checksUnderWay();
    EXPECT_EQ(checksStarted.load(), 2);
}

TEST_F(RemotegateEngineTest, ABodyIsReadOnlyForASenderThatLoggedIn)
{
    start();
    QStringList log;
    QObject::connect(engine.get(), &RemotegateEngine::logLine, [&log](const QString &line) { log << line; });
    // An object of many members asking for a player command.
    QByteArray body = R"({"command":"mix")";
    for (int i = 0; i < 20000; ++i)
        body += ",\"k" + QByteArray::number(i) + "\":\"v\"";
    body += '}';
    struct Case {
        const char *user, *password;
        int status;
        bool read; // the command is logged: the body was read
    };
    // A body this large only from an account with every permission, once
    // its password is proven: any other name, and any name with a wrong
    // password, is refused for the size alike.
    const Case cases[] = {
        {nullptr, nullptr, 401, false}, {"mixer", "wrong", 413, false}, {"nobody", "pw", 413, false},
        {"mixer", "pw", 413, false},    {"dj", "pw", 413, false},       {"admin", "wrong", 413, false},
        {"admin", "pw", 200, true},
    };
    for (const Case &c : cases) {
        log.clear();
        commands.clear();
        const auto reply = exchange(port,
                                    jsonRequest(body, c.user ? QString::fromLatin1(c.user) : QString(),
                                                c.password ? QString::fromLatin1(c.password) : QString()),
                                    10000);
        EXPECT_EQ(reply.status, c.status) << (c.user ? c.user : "anonymous");
        ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }, 5000));
        EXPECT_EQ(log.last().endsWith(QLatin1String(" mix")), c.read) << log.last().left(80).toStdString();
        EXPECT_EQ(commands.isEmpty(), !c.read || c.status != 200) << (c.user ? c.user : "anonymous");
    }
}

TEST_F(RemotegateEngineTest, OnlyAnAccountWithEveryPermissionMaySendALargeBody)
{
    start();
    QStringList log;
    QObject::connect(engine.get(), &RemotegateEngine::logLine, [&log](const QString &line) { log << line; });
    const auto command = [](qsizetype bodyBytes) {
        const QByteArray start = R"({"command":")", end = R"("})";
        return start + QByteArray(bodyBytes - start.size() - end.size(), 'a') + end;
    };
    QByteArray members = R"({"command":"status")";
    while (members.size() < 1000 * 1000)
        members += ",\"k" + QByteArray::number(members.size()) + "\":\"v\"";
    members += '}';
    const struct {
        const char *user;
        QByteArray body;
        int status;
    } cases[] = {
        {"listener", command(RemotegateEngine::MaxBodyBytesWithoutAll), 200},
        {"listener", command(RemotegateEngine::MaxBodyBytesWithoutAll + 1), 413},
        {"listener", members, 413},
        {"dj", command(900 * 1000), 413},
        {"admin", command(900 * 1000), 200},
        {"admin", members, 200},
    };
    for (const auto &c : cases) {
        log.clear();
        const auto reply = exchange(port, jsonRequest(c.body, c.user, "pw"), 20000);
        EXPECT_EQ(reply.status, c.status) << c.user << ' ' << c.body.size();
        if (c.status == 413) {
            EXPECT_TRUE(log.size() == 1 && log.first().contains(QLatin1String("[too large]"))) << c.user;
        } else {
            const QString echoed = reply.json().value(QStringLiteral("command")).toString();
            EXPECT_EQ(echoed.size(), c.body.startsWith(R"({"command":"a)") ? c.body.size() - 14 : 6)
                << c.user;
        }
    }
}

TEST_F(RemotegateEngineTest, ABodyRefusedForItsSizeIsAnsweredBeforeItIsSent)
{
    HttpTransport::Limits limits;
    limits.requestDeadlineMs = 20000;
    start(limits);
    // The client announces the body and sends nothing of it (or waits for a
    // "100 Continue"): the refusal comes at once, long before the request's
    // deadline.
    for (const bool expectContinue : {false, true}) {
        for (const char *user : {"listener", "nobody"}) {
            test::RawConnection c(port, QStringLiteral("127.0.0.1"));
            c.send(announcing(user, 20000, expectContinue));
            QElapsedTimer t;
            t.start();
            EXPECT_EQ(statusOf(c, 5000), 413) << user << ' ' << expectContinue;
            EXPECT_LT(t.elapsed(), 3000) << user;
        }
    }
    // A client that sends its large body all the same gets the whole
    // refusal, not a reset, however much of the body comes after it.
    for (const qint64 length : {qint64(20000), qint64(900 * 1000)}) {
        test::RawConnection c(port, QStringLiteral("127.0.0.1"));
        c.send(announcing("dj", length, false) + QByteArray(length, 'a'));
        const int status = statusOf(c, 10000);
        EXPECT_EQ(status, 413) << length << ' ' << c.received().left(60).toStdString();
    }
    // An account with every permission is not refused: its body is read.
    expectLargeBodyRead(QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"));
}

TEST_F(RemotegateEngineTest, ALargeBodyGetsTheSameAnswerFromEveryNameUntilItsPasswordIsProven)
{
    HttpTransport::Limits limits;
    limits.requestDeadlineMs = 20000;
    start(limits);
    holdPasswordChecks();
    // Large bodies announced and not sent, from a name that holds "all" and
    // from names that do not, one not on the list: none is answered before
    // its password check has ended, and then each gets the same 413, the
    // body still unsent.
    const struct {
        const char *user, *password;
    } senders[] = {{"admin", "wrong"}, {"dj", "wrong"}, {"nobody", "pw"}, {"dj", "pw"}};
    std::deque<test::RawConnection> waiting;
    for (const auto &sender : senders) {
        waiting.emplace_back(port, QStringLiteral("127.0.6.%1").arg(waiting.size() + 2));
        waiting.back().send(announcing(sender.user, 20000, false, sender.password));
    }
    ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 4; }, 5000));
    test::RawConnection marker(port, QStringLiteral("127.0.6.10"));
    marker.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
    ASSERT_EQ(statusOf(marker), 200);
    for (size_t i = 0; i < waiting.size(); ++i)
        EXPECT_FALSE(waiting[i].isClosed()) << senders[i].user << ' ' << senders[i].password;
    releasePasswordChecks();
    for (size_t i = 0; i < waiting.size(); ++i)
        EXPECT_EQ(statusOf(waiting[i]), 413) << senders[i].user << ' ' << senders[i].password;

    // The proven password of an account with every right: its body is read.
    expectLargeBodyRead(QStringLiteral("127.0.6.11"), QStringLiteral("127.0.6.12"));
}

TEST_F(RemotegateEngineTest, AGuesserIsLockedAsAloneWhateverTheUsersBesideItDo)
{
    PasswordGate::Limits gate;
    gate.maxFailures = 3;
    engine->passwordGate().setLimits(gate);
    start();
    struct Login {
        const char *from, *user, *password;
        int status;
    };
    const Login logins[] = {
        // Guesses at the admin's password with a listener's login (whose
        // password all may know) between them: the third guess locks the
        // address for the admin's account, right password and all, while
        // the listener logged in there goes on being answered.
        {"127.0.5.2", "admin", "guess1", 403},
        {"127.0.5.2", "listener", "pw", 200},
        {"127.0.5.2", "admin", "guess2", 403},
        {"127.0.5.2", "listener", "pw", 200},
        {"127.0.5.2", "admin", "guess3", 403},
        {"127.0.5.2", "listener", "pw", 200},
        {"127.0.5.2", "admin", "pw", 429},
        {"127.0.5.2", "listener", "pw", 200},
        // A guesser of the listener's account beside the logged-in listener
        // (one address: a NAT). The listener's logins between the guesses
        // clear none of them, so the third guess locks the address as it
        // would alone; the listener, whose account was tried wrongly there,
        // waits with the guesser (a right password let through would tell a
        // right guess), and the dj logged in there goes on.
        {"127.0.5.3", "dj", "pw", 200},
        {"127.0.5.3", "listener", "guess1", 403},
        {"127.0.5.3", "listener", "pw", 200},
        {"127.0.5.3", "listener", "guess2", 403},
        {"127.0.5.3", "listener", "pw", 200},
        {"127.0.5.3", "listener", "guess3", 403},
        {"127.0.5.3", "listener", "guess4", 429},
        {"127.0.5.3", "listener", "pw", 429},
        {"127.0.5.3", "dj", "pw", 200},
    };
    for (const Login &l : logins) {
        test::RawConnection c(port, QString::fromLatin1(l.from));
        c.send(jsonRequest(R"({"command":"status"})", l.user, l.password));
        EXPECT_EQ(statusOf(c), l.status) << l.from << ' ' << l.user << ' ' << l.password;
    }
}

TEST_F(RemotegateEngineTest, FailuresFromEverFreshAddressesAreForgottenOldestFirstAndOnTime)
{
    PasswordGate::Limits gate;
    gate.failureWindowMs = 300;
    gate.maxLockMs = 300;
    gate.maxNetworks = 100;
    engine->passwordGate().setLimits(gate);
    start();
    // Wrong passwords whose refusal is known at once, each from a fresh
    // address: no more than the most that may be remembered are kept...
    for (int i = 0; i < 400; ++i) {
        test::RawConnection c(port, QStringLiteral("127.2.%1.%2").arg(i / 200).arg(2 + i % 200));
        c.send(jsonRequest(R"({"command":"status"})", "dj", QStringLiteral("guess%1").arg(i)));
        ASSERT_EQ(statusOf(c), 403) << i;
    }
    EXPECT_LE(engine->passwordGate().remembered(), gate.maxNetworks);
    EXPECT_GT(engine->passwordGate().remembered(), 0);
    // ...and once they no longer count, none is left.
    EXPECT_TRUE(waitUntil(
        [&] {
            status();
            return engine->passwordGate().remembered() == 0;
        },
        10000))
        << engine->passwordGate().remembered();
    EXPECT_EQ(status().status, 200);
}

TEST_F(RemotegateEngineTest, ANameThatIsNotOnTheListWaitsForAFullCheckAsAWrongPasswordDoes)
{
    holdPasswordChecks();
    start();
    test::RawConnection known(port, QStringLiteral("127.0.6.2")), missing(port, QStringLiteral("127.0.6.3"));
    known.send(jsonRequest(R"({"command":"status"})", "dj", "wrong"));
    missing.send(jsonRequest(R"({"command":"status"})", "nobody", "wrong"));
    ASSERT_TRUE(waitUntil([&] { return checksStarted == 2; }, 5000)) << checksStarted.load();
    // A listener answered after both arrived: neither has its answer yet.
    EXPECT_EQ(status().status, 200);
    EXPECT_FALSE(known.isClosed());
    EXPECT_FALSE(missing.isClosed());
    letChecksEnd(2);
    EXPECT_EQ(statusOf(known), 403);
    EXPECT_EQ(statusOf(missing), 403);
}

TEST_F(RemotegateEngineTest, PasswordChecksRunBelowTheServersThreadsPriority)
{
    // The hash takes its core for a while: where it meets the server's own
    // thread on a busy machine, the server's thread (its listeners) goes
    // first. The check notes the niceness of the thread it runs on.
    std::atomic<int> checkNiceness{INT_MIN};
    services.users->setPasswordCheck([&](const RemoteUser &user, const QString &password) {
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
        checkNiceness = errno == 0 ? nice : INT_MIN + 1;
        return user.userPasswort == password;
    });
    start();
    errno = 0;
    const int serverNiceness = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
    ASSERT_EQ(errno, 0);
    // Two logins, so that a pool thread that runs a second check is seen too.
    for (const char *password : {"wrong", "pw"}) {
        checkNiceness = INT_MIN;
        const auto reply = exchange(port, jsonRequest(R"({"command":"status"})", "dj", password), 10000);
        EXPECT_EQ(reply.status, password == std::string_view("pw") ? 200 : 403) << password;
        ASSERT_GT(checkNiceness.load(), INT_MIN + 1) << password;
        EXPECT_GT(checkNiceness.load(), serverNiceness) << password;
    }
    // The server's thread kept its own.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(::gettid())), serverNiceness);
}

TEST_F(RemotegateEngineTest, ALinkSwappedWhileServedNeverLeadsOutOfTheFolderNorToAPipe)
{
    start();
    // In each folder a link that keeps being pointed at a file inside, a
    // file outside and a pipe inside; a small page and a picture large
    // enough to be sent from its file.
    const QByteArray page = "<html>inside</html>", picture(300 * 1024, 'i');
    writeFile(data + QStringLiteral("/Webserver/inside.html"), page);
    writeFile(data + QStringLiteral("/Image/inside.jpg"), picture);
    writeFile(data + QStringLiteral("/secret.html"), "SECRET");
    writeFile(data + QStringLiteral("/secret.jpg"), QByteArray(300 * 1024, 'S'));
    struct Swapped {
        QByteArray link, pipe;
        QList<QByteArray> targets;
    };
    const QByteArray web = QFile::encodeName(data + QStringLiteral("/Webserver/")),
                     image = QFile::encodeName(data + QStringLiteral("/Image/"));
    const Swapped swapped[] = {
        {web + "page.html", web + "pipe.html", {"inside.html", "../secret.html", "pipe.html"}},
        {image + "pic.jpg", image + "pipe.jpg", {"inside.jpg", "../secret.jpg", "pipe.jpg"}}};
    for (const Swapped &s : swapped) {
        ASSERT_EQ(::mkfifo(s.pipe.constData(), 0600), 0);
        ASSERT_EQ(::symlink(s.targets[0].constData(), s.link.constData()), 0);
    }
    // The page has been still for over a second when the swapping starts,
    // so the server keeps its bytes and serves them from there as well.
    ASSERT_TRUE(waitUntil(
        [&] {
            struct stat st {};
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            return ::stat((web + "inside.html").constData(), &st) == 0 && now.tv_sec - st.st_ctim.tv_sec >= 2;
        },
        10000));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int turn = 0; !stop; ++turn)
            for (const Swapped &s : swapped) {
                const QByteArray next = s.link + ".next";
                ::symlink(s.targets[turn % 3].constData(), next.constData());
                ::rename(next.constData(), s.link.constData());
                // A server stuck opening the pipe for reading is let go (and
                // then reads an empty file); one that never waits on it is
                // not affected.
                const int writer = ::open(s.pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
            }
    });
    auto joined = qScopeGuard([&] {
        stop = true;
        swapper.join();
    });
    QMap<int, int> statuses;
    for (int i = 0; i < 400; ++i) {
        const bool small = i % 2;
        const auto reply =
            exchange(port,
                     getRequest(small ? QStringLiteral("/page.html") : QStringLiteral("/vimages/pic.jpg"),
                                "listener", "pw"),
                     5000);
        ++statuses[reply.status];
        if (reply.status == 200)
            ASSERT_TRUE(reply.body == (small ? page : picture))
                << i << ": " << reply.body.left(40).constData();
        else
            ASSERT_EQ(reply.status, 404) << i;
    }
    // Both answers came, so the link was met pointing each way.
    EXPECT_GT(statuses.value(200), 0);
    EXPECT_GT(statuses.value(404), 0);
}

TEST_F(RemotegateEngineTest, SlowReadersOfALargePictureHoldNoSlotWaveAfterWave)
{
    HttpTransport::Limits limits;
    limits.maxSlots = 4;
    limits.perAddress = 2;
    limits.slotWaitMs = 500;
    start(limits);
    // Larger than the kernel's buffers take, so the writing of each reply
    // waits for its reader.
    writeFile(data + QStringLiteral("/Image/cover.jpg"), QByteArray(6 * 1024 * 1024, 'j'));
    std::deque<test::RawConnection> readers;
    for (int wave = 1; wave <= 3; ++wave) {
        // Each wave from four addresses, as many connections as each may
        // hold, all asking for the picture and reading none of it.
        std::deque<test::RawConnection> more = clients(port, 8, wave, 2, 4, 4096);
        for (auto &c : more)
            c.send(getRequest(QStringLiteral("/vimages/cover.jpg")));
        for (auto &c : more) {
            ASSERT_TRUE(waitUntil(
                [&] {
                    c.read(4096);
                    return c.received().startsWith("HTTP/1.0 ") && c.received().contains("\n\n");
                },
                10000))
                << "wave " << wave;
            EXPECT_EQ(test::parseReply(c.received(), false).status, 200) << "wave " << wave;
        }
        std::move(more.begin(), more.end(), std::back_inserter(readers));
        // Their replies are being written, and a listener is answered beside
        // them.
        EXPECT_EQ(transport.freeSlot(), 1);
        for (int poll = 0; poll < 3; ++poll)
            EXPECT_EQ(status().status, 200) << "wave " << wave;
        // A reply being written still counts for its address's share: a
        // third connection from there takes the place of one of its two.
        const int before = transport.connectionCount();
        readers.emplace_back(QStringLiteral("127.0.%1.2").arg(wave));
        test::RawConnection &third = readers.back();
        third.setReceiveBuffer(4096);
        third.connectTo(port);
        third.send(getRequest(QStringLiteral("/vimages/cover.jpg")));
        ASSERT_TRUE(waitUntil(
            [&] {
                third.read(4096);
                return third.received().contains("\n\n");
            },
            10000));
        EXPECT_EQ(test::parseReply(third.received(), false).status, 200) << "wave " << wave;
        EXPECT_EQ(transport.connectionCount(), before) << "wave " << wave;
    }
    EXPECT_EQ(transport.connectionCount(), 24);
}

TEST_F(RemotegateEngineTest, SlowReadersOfManyDifferentPicturesHoldNoCopyOfThemEach)
{
    HttpTransport::Limits limits;
    limits.heldBytes = 8 * 1024 * 1024;
    start(limits);
    // 240 pictures of 200 kB, small enough to be kept in memory, and still
    // long enough for that (files changed within the last second are not).
    constexpr int count = 240;
    for (int i = 0; i < count; ++i)
        writeFile(data + QStringLiteral("/Image/p%1.jpg").arg(i), QByteArray(200 * 1024, char('a' + i % 26)));
    QElapsedTimer written;
    written.start();
    ASSERT_TRUE(waitUntil([&] { return written.elapsed() > 1500; }, 5000));
    const qint64 before = residentBytes();

    // Each asked for by a reader of its own, from twelve addresses, that
    // reads only the start of its reply.
    std::deque<test::RawConnection> readers = clients(port, count, 8, 2, 12, 4096, 1024);
    for (int i = 0; i < count; ++i)
        readers[size_t(i)].send(getRequest(QStringLiteral("/vimages/p%1.jpg").arg(i)));
    for (int i = 0; i < count; ++i) {
        auto &c = readers[size_t(i)];
        ASSERT_TRUE(waitUntil(
            [&] {
                c.read(64);
                return c.received().contains('\n');
            },
            10000))
            << i;
        EXPECT_EQ(test::parseReply(c.received(), false).status, 200) << i;
    }
    // All of them are being written, and the server holds far less than the
    // 48 MB of the pictures: no copy of a picture for each reply.
    EXPECT_EQ(transport.connectionCount(), count);
    EXPECT_LE(transport.heldBytes(), limits.heldBytes);
    if (kResidentMemoryTells)
        EXPECT_LT(residentBytes() - before, 16 * 1024 * 1024) << residentBytes() - before;
    EXPECT_EQ(status().status, 200);

    // Whole pictures for a reader that takes them: the kept ones and the
    // others alike.
    for (int i : {0, count - 1}) {
        auto &c = readers[size_t(i)];
        ASSERT_TRUE(waitUntil([&] { return c.read(1 << 20); }, 10000)) << i;
        const auto reply = test::parseReply(c.received(), true);
        EXPECT_EQ(reply.body, QByteArray(200 * 1024, char('a' + i % 26))) << i;
    }
}

TEST_F(RemotegateEngineTest, EchoesOfALargeValueLeftUnreadKeepToTheBudgetCostNoTimeAndGiveTheirMemoryBack)
{
    HttpTransport::Limits limits;
    limits.heldBytes = 16 * 1024 * 1024;
    start(limits);
    const qint64 before = residentBytes();
    // The admin (the one account that may send a body this large) asks for
    // a command of 900 kB, one after another, and reads no more than the
    // start of the echo.
    const QByteArray body = R"({"command":")" + QByteArray(900 * 1000, 'a') + R"("})";
    std::deque<test::RawConnection> readers = clients(port, 40, 7, 2, 2, 4096, 1024);
    QMap<int, int> statuses;
    for (auto &c : readers) {
        c.send(jsonRequest(body, "admin", "pw"));
        // A request refused while it is still arriving is closed once its
        // 503 is out: the rest of its body may then turn the close into a
        // reset that overtakes the reply (status 0).
        ASSERT_TRUE(waitUntil(
            [&] {
                const bool closed = c.read(64);
                return c.received().contains('\n') || closed;
            },
            30000));
        ++statuses[test::parseReply(c.received(), false).status];
    }
    // Those that fit in the budget have their echo; past it, 503.
    EXPECT_GT(statuses.value(200), 4) << statuses.value(200);
    EXPECT_LE(statuses.value(200), limits.heldBytes / body.size()) << statuses.value(200);
    EXPECT_GT(statuses.value(503) + statuses.value(0), 0) << statuses.value(503);
    EXPECT_EQ(statuses.value(200) + statuses.value(503) + statuses.value(0), 40);
    EXPECT_LE(transport.heldBytes(), limits.heldBytes);
    if (kResidentMemoryTells)
        EXPECT_LT(residentBytes() - before, 3 * limits.heldBytes);

    // While the echoes wait for their readers, the server's thread (this
    // one) has nothing to do: over a few sweeps of the transport it is idle.
    // (Looked at every 50 ms, so that the looking costs little itself.)
    const double cpuBefore = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    const quint64 sweeps = transport.sweeps();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (transport.sweeps() >= sweeps + 8 || wall.hasExpired(20000))
            loop.quit();
    });
    look.start(50);
    loop.exec();
    const double cpu = threadCpuMs() - cpuBefore;
    ASSERT_GE(transport.sweeps(), sweeps + 8);
    EXPECT_LT(cpu, 0.1 * double(wall.elapsed())) << cpu << " ms of CPU in " << wall.elapsed() << " ms";

    // Once the readers are gone, so is the memory of their replies (and
    // of what the readers had still to send).
    readers.clear();
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 0; }, 10000));
    const quint64 closedAt = transport.sweeps();
    ASSERT_TRUE(waitUntil([&] { return transport.sweeps() > closedAt; }, 10000));
    EXPECT_EQ(transport.heldReplyBytes(), 0);
    if (kResidentMemoryTells)
        EXPECT_LT(residentBytes() - before, 8 * 1024 * 1024) << residentBytes() - before;
    EXPECT_EQ(status().status, 200);
}

TEST_F(RemotegateEngineTest, ASteadySlowReaderGetsTheWholeReplyAndAStalledOneIsLetGo)
{
    // The idle time is long beside the pause between two reads, so a busy
    // machine that delays the reader's timer does not stall it; the whole
    // reply still takes a few times the idle time.
    HttpTransport::Limits limits;
    limits.idleTimeoutMs = 2000;
    start(limits);
    QByteArray bytes(12 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    writeFile(data + QStringLiteral("/Image/big.jpg"), bytes);

    // A little at a time, as a phone on a slow network takes it: the whole
    // reply takes several times the idle time, with no pause near it.
    test::RawConnection steady(QStringLiteral("127.0.0.2"));
    steady.setReceiveBuffer(64 * 1024);
    ASSERT_TRUE(steady.connectTo(port));
    steady.send(getRequest(QStringLiteral("/vimages/big.jpg")));
    bool ended = false;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, [&] { ended = steady.read(24 * 1024); });
    pace.start(10);
    ASSERT_TRUE(waitUntil([&] { return ended; }, 60000));
    pace.stop();
    const auto reply = test::parseReply(steady.received(), true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), bytes.size());
    EXPECT_TRUE(reply.body == bytes);

    // One that stops taking it is closed once the idle time has passed
    // without progress.
    test::RawConnection stalled(QStringLiteral("127.0.0.3"));
    stalled.setReceiveBuffer(64 * 1024);
    ASSERT_TRUE(stalled.connectTo(port));
    stalled.send(getRequest(QStringLiteral("/vimages/big.jpg")));
    ASSERT_TRUE(waitUntil([&] { return stalled.read(64 * 1024) || stalled.received().size() >= 1024 * 1024; },
                          10000));
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 0; }, 10000));
    EXPECT_TRUE(stalled.waitClosed());
    EXPECT_LT(stalled.received().size(), bytes.size());
}

TEST_F(RemotegateEngineTest, AReaderThatTakesNothingHoldsLittleOfAPictureInTheKernel)
{
    // Each reader that stops taking a large picture would otherwise have
    // megabytes of it queued in the kernel for as long as it stays: with
    // thousands of them, the machine's memory.
    start();
    QByteArray bytes(8 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    writeFile(data + QStringLiteral("/Image/big.jpg"), bytes);
    const QString from = QStringLiteral("127.0.77.2");
    test::RawConnection reader(from);
    reader.setReceiveBuffer(4096);
    ASSERT_TRUE(reader.connectTo(port));
    reader.send(getRequest(QStringLiteral("/vimages/big.jpg")));
    ASSERT_TRUE(waitUntil(
        [&] {
            reader.read(64);
            return reader.received().contains('\n');
        },
        10000));
    EXPECT_EQ(test::parseReply(reader.received(), false).status, 200);
    // The reply has started: what the server's side queues stays small
    // while nothing more is read.
    const auto unsent = [&] {
        return test::serverQueues(port, from).value_or(test::ServerQueues{-1, -1}).unsent;
    };
    ASSERT_TRUE(waitUntil([&] { return unsent() > 0; }, 10000));
    for (int look = 0; look < 10; ++look) {
        QElapsedTimer pause;
        pause.start();
        waitUntil([&] { return pause.hasExpired(20); }, 1000);
        const qint64 queued = unsent();
        EXPECT_GT(queued, 0) << look;
        EXPECT_LT(queued, 256 * 1024) << look;
    }
    // And the rest comes as the reader takes it, the whole picture.
    ASSERT_TRUE(waitUntil([&] { return reader.read(1 << 20); }, 30000));
    const auto reply = test::parseReply(reader.received(), true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == bytes);
}

TEST_F(RemotegateEngineTest, UnfinishedBodiesShareOneBudgetAndTheLargestGoFirst)
{
    HttpTransport::Limits limits;
    limits.heldRequestBytes = 4 * 1024 * 1024;
    limits.requestDeadlineMs = limits.idleTimeoutMs = 120000; // only the budget closes here
    start(limits);
    // A request with a large body whose header waits for its password
    // check, and a small one half sent: neither is chosen.
    holdPasswordChecks();
    test::RawConnection complete(port, QStringLiteral("127.0.0.2"));
    complete.send(
        jsonRequest(R"({"command":"status","pad":")" + QByteArray(600 * 1024, 'p') + R"("})", "admin", "pw"));
    test::RawConnection partial(port, QStringLiteral("127.0.0.3"));
    partial.send("GET /index.html HTTP/1.0\r\n");
    ASSERT_TRUE(waitUntil(
        [&] {
            return complete.sent() && engine->passwordGate().checksUnderWay() == 1 &&
                   transport.connectionCount() == 2;
        },
        10000));

    // 40 bodies of 512 kB from four addresses, each short of its last byte:
    // five times what may be held.
    constexpr int bodyBytes = 512 * 1024;
    std::deque<test::RawConnection> bodies = clients(port, 40, 0, 10, 4);
    for (auto &c : bodies)
        c.send("POST /index.html HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: " +
               QByteArray::number(bodyBytes) + "\r\n\r\n" + QByteArray(bodyBytes - 1, 'b'));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(bodies.begin(), bodies.end(),
                               [](test::RawConnection &c) { return c.sent() || c.isClosed(); });
        },
        20000));
    ASSERT_TRUE(waitUntil([&] { return closedCount(bodies) >= 32; }, 20000)) << closedCount(bodies);
    EXPECT_LE(transport.heldRequestBytes(), limits.heldRequestBytes);
    EXPECT_GT(transport.heldRequestBytes(), 0);
    EXPECT_FALSE(complete.isClosed());
    EXPECT_FALSE(partial.isClosed());
    EXPECT_EQ(status().status, 200);

    releasePasswordChecks();
    EXPECT_EQ(statusOf(complete), 200);
    partial.send("\r\n");
    EXPECT_EQ(statusOf(partial), 401);
}

TEST_F(RemotegateEngineTest, AClientThatClosesItsSendingSideGetsItsReply)
{
    HttpTransport::Limits limits;
    limits.maxSlots = 1;
    limits.slotWaitMs = 60000;
    start(limits);
    holdPasswordChecks();
    // One request waits for its password check, another for the slot that
    // work on a third holds; both clients have said all they will.
    test::RawConnection login(port, QStringLiteral("127.0.0.2"));
    login.send(jsonRequest(R"({"command":"status"})", "dj", "pw"));
    login.closeSending();
    test::RawConnection work(port, QStringLiteral("127.0.0.3"));
    work.send("GET /work HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(
        waitUntil([&] { return working.size() == 1 && engine->passwordGate().checksUnderWay() == 1; }, 5000));
    test::RawConnection queued(port, QStringLiteral("127.0.0.4"));
    queued.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
    queued.closeSending();
    ASSERT_TRUE(waitUntil([&] { return transport.waitingRequests() == 1; }, 5000));
    // Two sweeps later their ends have long been read.
    const quint64 sweeps = transport.sweeps();
    ASSERT_TRUE(waitUntil([&] { return transport.sweeps() >= sweeps + 2; }, 5000));
    EXPECT_EQ(transport.connectionCount(), 3);

    releasePasswordChecks();
    EXPECT_EQ(statusOf(login), 200);
    finishWork(working.takeFirst());
    EXPECT_EQ(statusOf(queued), 200);
    EXPECT_TRUE(waitUntil([&] { return transport.connectionCount() == 0; }, 5000));
}

TEST_F(RemotegateEngineTest, RequestsStillWithoutTheirReplyWhenTheServerEndsGetAWhole503)
{
    HttpTransport::Limits limits;
    limits.maxSlots = 1;
    start(limits);
    holdPasswordChecks();
    // A login waiting for its password check, another whose client closed
    // its sending side after its request, a request being worked on in the
    // one slot and one waiting for that slot.
    test::RawConnection login(port, QStringLiteral("127.0.0.2"));
    login.send(jsonRequest(R"({"command":"status"})", "dj", "pw"));
    test::RawConnection halfClosed(port, QStringLiteral("127.0.0.3"));
    halfClosed.send(jsonRequest(R"({"command":"status"})", "admin", "pw"));
    halfClosed.closeSending();
    ASSERT_TRUE(waitUntil([&] { return engine->passwordGate().checksUnderWay() == 2; }, 5000));
    test::RawConnection worked(port, QStringLiteral("127.0.0.4"));
    worked.send("GET /work HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return working.size() == 1; }, 5000));
    test::RawConnection waiting(port, QStringLiteral("127.0.0.5"));
    waiting.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
    ASSERT_TRUE(waitUntil([&] { return transport.waitingRequests() == 1; }, 5000));
    // Only the client that has sent its end is asked whether it is still
    // there, by the start of its reply.
    ASSERT_TRUE(waitUntil(
        [&] {
            halfClosed.read(64);
            return halfClosed.received() == "HTTP/1.0 ";
        },
        5000));
    EXPECT_FALSE(login.read(64));
    EXPECT_TRUE(login.received().isEmpty());

    // The server ends: each gets a whole reply.
    transport.close();
    for (test::RawConnection *c : {&login, &halfClosed, &worked, &waiting}) {
        ASSERT_TRUE(c->waitClosed());
        const auto reply = test::parseReply(c->received(), true);
        EXPECT_EQ(reply.status, 503) << c->received().left(40).toStdString();
        EXPECT_EQ(header(reply, "Content-Length"), QByteArray::number(reply.body.size()));
    }
}

TEST_F(RemotegateEngineTest, FailedLoginsLockTheAddressForAGrowingTime)
{
    start();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(status(QStringLiteral("admin"), QStringLiteral("wrong")).status, 403);
    // Refused without a check, even with the right password.
    const auto locked = status(QStringLiteral("admin"), QStringLiteral("pw"));
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(header(locked, "Retry-After"), "1");
    // Requests without credentials are not logins.
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/index.html"))).status, 401);

    // After the lock a further failure locks again, twice as long.
    const auto unlocked = [&] {
        return engine->passwordGate().lockedFor(QHostAddress(QHostAddress::LocalHost)) == 0;
    };
    ASSERT_TRUE(waitUntil(unlocked, 5000));
    EXPECT_EQ(status(QStringLiteral("admin"), QStringLiteral("wrong")).status, 403);
    EXPECT_EQ(header(status(QStringLiteral("admin"), QStringLiteral("pw")), "Retry-After"), "2");

    // A success clears nothing: the failures count until their minute has
    // passed, so the next failure locks again, for longer still.
    ASSERT_TRUE(waitUntil(unlocked, 5000));
    EXPECT_EQ(status(QStringLiteral("admin"), QStringLiteral("pw")).status, 200);
    EXPECT_EQ(status(QStringLiteral("admin"), QStringLiteral("wrong")).status, 403);
    EXPECT_EQ(header(status(QStringLiteral("admin"), QStringLiteral("pw")), "Retry-After"), "4");
}

TEST_F(RemotegateEngineTest, SymbolicLinksOutOfTheirFolderAreNotFollowed)
{
    start();
    writeFile(data + QStringLiteral("/tavolier-secret.mdb"), "SECRET");
    writeFile(data + QStringLiteral("/Image/cover.png"), "PNG");
    ASSERT_TRUE(QFile::link(data + QStringLiteral("/tavolier-secret.mdb"),
                            data + QStringLiteral("/Webserver/x.png")));
    ASSERT_TRUE(
        QFile::link(data + QStringLiteral("/tavolier-secret.mdb"), data + QStringLiteral("/Image/y.png")));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/outside")));
    writeFile(data + QStringLiteral("/outside/z.png"), "SECRET");
    ASSERT_TRUE(QFile::link(data + QStringLiteral("/outside"), data + QStringLiteral("/Webserver/dir")));
    ASSERT_TRUE(QFile::link(data + QStringLiteral("/Webserver/index.html"),
                            data + QStringLiteral("/Webserver/home.html")));
    // Relative links: one up and out of the folder, one beside its target.
    ASSERT_EQ(::symlink("../tavolier-secret.mdb", QFile::encodeName(data + "/Webserver/up.png").constData()),
              0);
    ASSERT_EQ(::symlink("index.html", QFile::encodeName(data + "/Webserver/same.html").constData()), 0);

    for (const char *path : {"/x.png", "/vimages/y.png", "/dir/z.png", "/up.png"}) {
        const auto anonymous = exchange(port, getRequest(QString::fromLatin1(path)));
        const auto admin = exchange(port, getRequest(QString::fromLatin1(path), "admin", "pw"));
        EXPECT_EQ(anonymous.status, 401) << path; // a missing file asks for a login, as ever
        EXPECT_EQ(admin.status, 404) << path;
        EXPECT_FALSE(anonymous.body.contains("SECRET") || admin.body.contains("SECRET")) << path;
    }
    // Links that stay inside their folder work as before.
    for (const char *path : {"/home.html", "/same.html"})
        EXPECT_EQ(exchange(port, getRequest(QString::fromLatin1(path), "listener", "pw")).body,
                  "<html>index</html>")
            << path;
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/vimages/cover.png"))).body, "PNG");

    // The folder itself made a link to another one: that one is the folder
    // now, and a link back into the old one leads out of it.
    const QString old = data + QStringLiteral("/Webserver.old");
    ASSERT_TRUE(QDir().rename(data + QStringLiteral("/Webserver"), old));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Site")));
    writeFile(data + QStringLiteral("/Site/index.html"), "<html>site</html>");
    ASSERT_TRUE(QFile::link(old + QStringLiteral("/index.html"), data + QStringLiteral("/Site/old.html")));
    ASSERT_TRUE(QFile::link(data + QStringLiteral("/Site"), data + QStringLiteral("/Webserver")));
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/index.html"), "listener", "pw")).body,
              "<html>site</html>");
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/old.html"), "listener", "pw")).status, 404);
}

TEST_F(RemotegateEngineTest, FramingOfOddRequests)
{
    start();
    const QByteArray auth = "Authorization: Basic " + QByteArray("listener:pw").toBase64();
    const QByteArray body = R"({"command":"status"})";
    const QByteArray json = "Content-Type: application/json\r\n" + auth + "\r\n";
    struct Case {
        const char *what;
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {"LF-only lines", "GET /index.html HTTP/1.0\n" + auth + "\n\n", 200},
        {"LF-only POST",
         "POST /json HTTP/1.0\nContent-Type: application/json\n" + auth +
             "\nContent-Length: " + QByteArray::number(body.size()) + "\n\n" + body,
         200},
        {"two equal lengths",
         "POST /json HTTP/1.0\r\n" + json + "Content-Length: 20\r\nContent-Length: 20\r\n\r\n" + body, 200},
        {"two different lengths",
         "POST /json HTTP/1.0\r\n" + json + "Content-Length: 20\r\nContent-Length: 2\r\n\r\n" + body, 400},
        {"chunked",
         "POST /json HTTP/1.0\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n14\r\n" + body +
             "\r\n0\r\n\r\n",
         501},
        {"length beyond any number",
         "POST /json HTTP/1.0\r\n" + json + "Content-Length: 123456789012345678901234\r\n\r\n" + body, 400},
        {"other transfer coding", "POST /json HTTP/1.0\r\n" + json + "Transfer-Encoding: gzip\r\n\r\n", 400},
        // A line folded onto the one before, and a blank before the colon,
        // would be read otherwise by a proxy in front.
        {"folded line",
         "POST /json HTTP/1.0\r\n" + json + "X-Note: a\r\n b\r\nContent-Length: 20\r\n\r\n" + body, 400},
        {"folded with a tab", "GET /index.html HTTP/1.0\r\n" + auth + "\r\n\tmore\r\n\r\n", 400},
        {"blank before the colon", "POST /json HTTP/1.0\r\n" + json + "Content-Length : 20\r\n\r\n" + body,
         400},
        {"tab before the colon", "GET /index.html HTTP/1.0\r\n" + auth + "\r\nX-Note\t: a\r\n\r\n", 400},
        {"blanks inside a value", "GET /index.html HTTP/1.0\r\n" + auth + "\r\nX-Note:  a  b \r\n\r\n", 200},
        // A first line that is no request line is no request, with or
        // without credentials.
        {"no request line", "GARBAGE\r\n\r\n", 400},
        {"a method alone", "GET\r\n" + auth + "\r\n\r\n", 400},
        {"no protocol", "GET /index.html\r\n" + auth + "\r\n\r\n", 400},
        {"an empty target", "GET  HTTP/1.0\r\n" + auth + "\r\n\r\n", 400},
    };
    for (const Case &c : cases) {
        const auto reply = exchange(port, c.request, 3000);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(reply.closed) << c.what;
    }

    // HEAD: the head with the length of what GET would send, no body.
    test::OpenConnection head(port);
    head.send("HEAD /index.html HTTP/1.0\r\n" + auth + "\r\n\r\n");
    ASSERT_TRUE(head.waitClosed());
    const auto reply = test::parseReply(head.received(), true);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(header(reply, "Content-Length"), "18");
    EXPECT_TRUE(head.received().endsWith("\n\n"));
    EXPECT_TRUE(reply.body.isEmpty());
}

TEST_F(RemotegateEngineTest, LargeFilesArriveWhole)
{
    start();
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    writeFile(data + QStringLiteral("/Image/big.jpg"), bytes);
    const auto first = exchange(port, getRequest(QStringLiteral("/vimages/big.jpg")));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(header(first, "Content-Length"), QByteArray::number(bytes.size()));
    EXPECT_TRUE(first.body == bytes);
    // Many readers at once each get all of it.
    std::deque<OpenConnection> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back(port);
        readers.back().send(getRequest(QStringLiteral("/vimages/big.jpg")));
    }
    for (auto &r : readers) {
        ASSERT_TRUE(r.waitClosed(60000));
        EXPECT_TRUE(test::parseReply(r.received(), true).body == bytes);
    }
}

// A picture too large to keep in memory, asked for again and again while it
// is replaced, rewritten in place and removed: each reply is the file its
// name leads to at that moment, and no file that is gone stays open.
TEST_F(RemotegateEngineTest, ALargeFileIsSentAsItStandsNowAndNoRemovedOneStaysOpen)
{
    start();
    const QString picture = data + QStringLiteral("/Image/big.jpg");
    const auto ask = [&] {
        return exchange(port, getRequest(QStringLiteral("/vimages/big.jpg"), "listener", "pw"));
    };
    const auto openHere = [&] {
        int open = 0;
        const QString fds = QStringLiteral("/proc/self/fd/");
        for (const QString &fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(QFile::encodeName(fds + fd).constData(), target, sizeof target);
            open += n > 0 && QFile::decodeName(QByteArray(target, int(n))).startsWith(picture);
        }
        return open;
    };
    const QByteArray first(300 * 1024, 'a'), replaced(300 * 1024, 'b'), rewritten(400 * 1024 + 3, 'c');
    writeFile(picture, first);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ask().body == first) << i;
    // Another file put at the name, of the same size.
    writeFile(picture + QStringLiteral(".new"), replaced);
    ASSERT_EQ(::rename(QFile::encodeName(picture + QStringLiteral(".new")).constData(),
                       QFile::encodeName(picture).constData()),
              0);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(ask().body == replaced) << i;
    // The same file written anew, longer.
    {
        QFile f(picture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(rewritten), rewritten.size());
    }
    const auto whole = ask();
    EXPECT_EQ(header(whole, "Content-Length"), QByteArray::number(rewritten.size()));
    EXPECT_TRUE(whole.body == rewritten);
    // Gone: not found, and its space is not held by a descriptor.
    ASSERT_TRUE(QFile::remove(picture));
    EXPECT_EQ(ask().status, 404);
    EXPECT_TRUE(waitUntil([&] { return openHere() == 0; }, 10000)) << openHere();
}

// Clients from many IPv6 networks: the test runs in a network of its own
// (NetworkNamespace.h), where addresses of 2001:db8::/32 reach the server.
TEST_F(RemotegateEngineTest, FirstLoginsFromQuietNetworksGoBeforeAFloodFromFreshSlash64s)
{
    if (const QString reason = test::ownNetworkWithIPv6(); !reason.isEmpty())
        GTEST_SKIP() << qPrintable(reason);
    // The guesses come each from a fresh /64 of 2001:db8:1::/48; the users
    // each from a /48 of its own.
    start();
    firstLoginsDuringAFlood([](int i) { return QStringLiteral("2001:db8:1:%1::1").arg(i, 0, 16); },
                            [](int i) { return QStringLiteral("2001:db8:%1::1").arg(2 + i, 0, 16); });
}

// The transport and the engine on the station database's services: web
// users and client admission as the program has them.
class RemotegateStationTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        HttpTransport::raiseOpenFileLimit();
        database = GetDataPath() + QStringLiteral("/tavolier.mdb");
        QFile::remove(database);
        test::FixtureDb db(database);
        context = std::make_unique<ProgramContext>();
        services = createStationServices(*context);
        services->CreateWebUsersTables();
        services->LoadWebUsers();
        services->CreateClientAdmission();
        engine = std::make_unique<RemotegateEngine>(*context, *services);
        transport.setHandler([this](const HttpIncoming &in) { serve(transport, *engine, in, &commands); });
        engine->attachTo(transport);
        QString error;
        ASSERT_TRUE(transport.listen(0, &error)) << qPrintable(error);
        port = transport.port();
    }
    void TearDown() override
    {
        transport.close();
        engine.reset();
        DataFolderTest::TearDown();
    }
    test::HttpReply guestStatus(const QString &from)
    {
        return ask(from, R"({"command":"status"})", QStringLiteral("guest"), QStringLiteral("lobby"));
    }
    test::HttpReply ask(const QString &from, const QByteArray &body, const QString &user,
                        const QString &password)
    {
        test::RawConnection c(port, from);
        c.send(jsonRequest(body, user, password));
        c.waitClosed(30000);
        return test::parseReply(c.received(), c.isClosed());
    }

    QString database;
    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<WebserverServices> services;
    std::unique_ptr<RemotegateEngine> engine;
    HttpTransport transport;
    QList<PlayerCommand> commands;
    quint16 port = 0;
};

TEST_F(RemotegateStationTest, AStatusFloodFromAddressesBeyondAdmissionNeedsNoDatabase)
{
    // Five listeners take the places of the admission.
    for (int i = 2; i <= 6; ++i) {
        const auto reply = guestStatus(QStringLiteral("127.0.0.%1").arg(i));
        ASSERT_EQ(reply.status, 200) << i;
        EXPECT_FALSE(reply.json().contains(QStringLiteral("nofreeconnection"))) << i;
    }
    // The station database is taken away: answering admitted and refused
    // addresses alike needs none of it.
    ASSERT_TRUE(QFile::rename(database, database + QStringLiteral(".away")));
    auto putBack = qScopeGuard([&] { QFile::rename(database + QStringLiteral(".away"), database); });
    std::deque<test::RawConnection> flood = clients(port, 100, 0, 10, 20);
    for (auto &c : flood)
        c.send(jsonRequest(R"({"command":"status"})", "guest", "lobby"));
    for (int poll = 0; poll < 5; ++poll) {
        const auto reply = guestStatus(QStringLiteral("127.0.0.2"));
        EXPECT_EQ(reply.status, 200);
        EXPECT_FALSE(reply.json().contains(QStringLiteral("nofreeconnection")));
    }
    for (auto &c : flood) {
        ASSERT_TRUE(c.waitClosed(10000));
        const auto reply = test::parseReply(c.received(), true);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.json()[QStringLiteral("nofreeconnection")].toString(), "1");
    }
}

TEST_F(RemotegateStationTest, AClientIsAdmittedOnlyWithItsRowAndIsToldToTryAgainWhileTheDatabaseIsHeld)
{
    const auto rows = [&] {
        jet::Database db(database);
        return db.OpenRecordset(QStringLiteral("select count(*) from WebUsersConnections"))
            .Fields(0)
            .AsLong();
    };
    // An admitted client has its row by the time it has its reply, so
    // nothing that ends the program afterwards loses it.
    EXPECT_EQ(guestStatus(QStringLiteral("127.0.0.2")).status, 200);
    EXPECT_EQ(rows(), 1);

    // Another program holds the station database for writing, as a long
    // import does. New clients are not admitted without their rows: they
    // are told to try again, and their places stay free. The listener on
    // record is answered meanwhile, at once.
    {
        jet::Database other(database);
        other.BeginTrans();
        std::deque<test::RawConnection> fresh;
        for (int i = 3; i <= 5; ++i) {
            fresh.emplace_back(port, QStringLiteral("127.0.0.%1").arg(i));
            fresh.back().send(jsonRequest(R"({"command":"status"})", "guest", "lobby"));
        }
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(guestStatus(QStringLiteral("127.0.0.2")).status, 200);
        EXPECT_LT(t.elapsed(), 2000);
        for (auto &c : fresh) {
            ASSERT_TRUE(c.waitClosed(20000));
            const auto reply = test::parseReply(c.received(), true);
            EXPECT_EQ(reply.status, 503) << c.received().left(60).toStdString();
            EXPECT_TRUE(reply.head.contains("Retry-After: 5")) << reply.head.toStdString();
        }
        EXPECT_EQ(services->freeAdmissions(), 4);
        other.Rollback();
    }
    EXPECT_EQ(rows(), 1);

    // Once the database is free, the next try is admitted with its row; a
    // new start counts what is on record.
    EXPECT_EQ(guestStatus(QStringLiteral("127.0.0.3")).status, 200);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(services->freeAdmissions(), 3);
    WebUsersConnections again(*context);
    EXPECT_EQ(again.currentConnections, 2);
}

// The station's services in a network of the test's own, where addresses
// of 2001:db8::/32 reach the server (NetworkNamespace.h).
class RemotegateStationIPv6Test : public RemotegateStationTest {
protected:
    void SetUp() override
    {
        const QString reason = test::ownNetworkWithIPv6();
        RemotegateStationTest::SetUp();
        if (!reason.isEmpty())
            GTEST_SKIP() << qPrintable(reason);
    }
};

TEST_F(RemotegateStationIPv6Test, OneIPv6NetworkTakesOnePlaceOfTheAdmission)
{
    const QString search = QStringLiteral(R"({"command":"suche","param":"x"})");
    const auto admitted = [&](const QString &from, const QString &user = QStringLiteral("guest"),
                              const QString &password = QStringLiteral("lobby")) {
        const auto reply = ask(from, search.toUtf8(), user, password);
        EXPECT_EQ(reply.status, 200) << from.toStdString();
        return reply.status == 200 && !reply.json().contains(QStringLiteral("nofreeconnection"));
    };
    // Five searches from five addresses of one /64 (one host's privacy
    // addresses) take one place.
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(admitted(QStringLiteral("2001:db8:1::%1").arg(i)));
    EXPECT_EQ(services->freeAdmissions(), 4);
    // Every other client still finds its place: a listener on IPv4, another
    // /64, the station's scanner account from a /64 beside the first.
    EXPECT_TRUE(admitted(QStringLiteral("127.0.0.1")));
    EXPECT_TRUE(admitted(QStringLiteral("2001:db8:2::1")));
    EXPECT_TRUE(admitted(QStringLiteral("2001:db8:1:1::1"), QStringLiteral("tavolierscan"),
                         QStringLiteral("pevrilonxuhab9k")));
    // The fifth client takes the last place and a sixth finds none; any
    // address of an admitted /64 is admitted still.
    EXPECT_TRUE(admitted(QStringLiteral("2001:db8:3::1")));
    EXPECT_FALSE(admitted(QStringLiteral("2001:db8:4::1")));
    EXPECT_TRUE(admitted(QStringLiteral("2001:db8:1::ffff:1")));
    EXPECT_TRUE(admitted(QStringLiteral("2001:db8:2:0:8000::9")));

    // The table holds one row for each client, a /64 as such (written
    // behind the replies), and a server started again counts them so.
    const auto recorded = [&] {
        jet::Database db(context->settings().DbName);
        jet::Recordset rows =
            db.OpenRecordset(QStringLiteral("select WebIp from WebUsersConnections order by WebIp"));
        QStringList clients;
        for (; !rows.Eof(); rows.MoveNext())
            clients << rows.Fields(0).AsText();
        return clients;
    };
    const QStringList expected{"127.0.0.1", "2001:db8:1:1::/64", "2001:db8:1::/64", "2001:db8:2::/64",
                               "2001:db8:3::/64"};
    EXPECT_TRUE(test::waitUntil([&] { return recorded() == expected; }, 20000))
        << recorded().join(' ').toStdString();
    WebUsersConnections again(*context);
    EXPECT_EQ(again.currentConnections, 5);
    EXPECT_TRUE(again.canClientConnect(QStringLiteral("2001:db8:1::77")));
    EXPECT_FALSE(again.canClientConnect(QStringLiteral("2001:db8:4::1")));
}

} // namespace
} // namespace tvl
