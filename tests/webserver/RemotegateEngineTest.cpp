// The server's transport and engine without a window, as the program wires
// them, on stand-in services and a temporary data folder: how they hold up
// against slow clients, hundreds of idle connections from many addresses,
// more requests than slots, running out of connections and descriptors,
// password guessing, symbolic links, large files and odd framing.
#include "webserver/RemotegateEngine.h"
#include "webserver/HttpTransport.h"

#include "foundation/ProgramContext.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/WaitUntil.h"
#include "tests/webserver/FakeServices.h"
#include "tests/webserver/HttpClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tvl {
namespace {

using test::exchange;
using test::getRequest;
using test::jsonRequest;
using test::OpenConnection;
using test::waitUntil;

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
            const quint64 connection = in.connection;
            engine->handle(in.bytes, in.peer, [this, connection](EngineResult result) {
                commands += result.commands;
                transport.reply(connection, result.reply);
            });
        });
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
    // Every login needs the full password check, and no check ends until
    // releasePasswordChecks(): the requests hold their slots meanwhile.
    void holdPasswordChecks()
    {
        checksHeld = true;
        services.users->setPasswordCheck([this](const RemoteUser &user, const QString &password) {
            while (checksHeld)
                QThread::msleep(2);
            return user.userPasswort == password;
        });
        services.users->setKnownVerdict(
            [](const RemoteUser &, const QString &) -> std::optional<bool> { return std::nullopt; });
    }
    void releasePasswordChecks() { checksHeld = false; }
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
    quint16 port = 0;
    std::atomic<bool> checksHeld{false};
};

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
    std::deque<OpenConnection> held;
    for (int i = 0; i < 3; ++i) {
        held.emplace_back(port);
        held.back().send("GET /index.html HTTP/1.0\r\n");
        ASSERT_TRUE(held.back().waitConnected());
    }
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 3; }, 3000));
    EXPECT_EQ(transport.freeSlot(), 1); // requests not yet whole hold no slot
    OpenConnection fourth(port);
    fourth.send("GET /index.html HTTP/1.0\r\n");
    EXPECT_TRUE(fourth.waitClosed(3000));
    EXPECT_TRUE(fourth.received().isEmpty());
    for (auto &c : held)
        EXPECT_FALSE(c.isClosed());
    // Another address is not held back by it.
    test::RawConnection other(port, QStringLiteral("127.0.0.2"));
    other.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
    ASSERT_TRUE(other.waitClosed());
    EXPECT_EQ(test::parseReply(other.received(), true).status, 200);

    // A connection given back makes room for the address again.
    held.front().abort();
    held.pop_front();
    EXPECT_TRUE(waitUntil(
        [&] {
            return exchange(port, getRequest(QStringLiteral("/index.html"), "listener", "pw"), 2000).status ==
                   200;
        },
        5000));
}

TEST_F(RemotegateEngineTest, SlotsAreForRequestsBeingWorkedOnAndOnlyALongWaitGets503)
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

    // Two logins whose password checks do not end hold both slots.
    holdPasswordChecks();
    const auto twoLogins = [&] {
        std::deque<OpenConnection> logins;
        for (int i = 0; i < 2; ++i) {
            logins.emplace_back(port);
            logins.back().send(jsonRequest(R"({"command":"status"})", "dj", "pw"));
        }
        return logins;
    };
    std::deque<OpenConnection> logins = twoLogins();
    ASSERT_TRUE(waitUntil([&] { return transport.freeSlot() == 0; }, 5000));

    // A request that finds every slot busy waits, and is served as soon as
    // a slot frees within the wait.
    OpenConnection waiting(port);
    waiting.send(getRequest(QStringLiteral("/index.html")));
    ASSERT_TRUE(waitUntil([&] { return transport.waitingRequests() == 1; }, 5000));
    EXPECT_TRUE(waiting.received().isEmpty());
    releasePasswordChecks();
    for (auto &login : logins) {
        ASSERT_TRUE(login.waitClosed(10000));
        EXPECT_EQ(test::parseReply(login.received(), true).status, 200);
    }
    ASSERT_TRUE(waiting.waitClosed(10000));
    EXPECT_EQ(test::parseReply(waiting.received(), true).status, 401);

    // One that waits longer than 2 s is told so.
    holdPasswordChecks();
    logins = twoLogins();
    ASSERT_TRUE(waitUntil([&] { return transport.freeSlot() == 0; }, 5000));
    QElapsedTimer t;
    t.start();
    OpenConnection late(port);
    late.send(getRequest(QStringLiteral("/index.html")));
    ASSERT_TRUE(late.waitClosed(10000));
    EXPECT_GT(t.elapsed(), 2000);
    EXPECT_EQ(test::parseReply(late.received(), true).status, 503);
    for (auto &c : idle)
        EXPECT_FALSE(c.isClosed());
    releasePasswordChecks();
    for (auto &login : logins)
        ASSERT_TRUE(login.waitClosed(10000));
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
    // A login being checked holds a slot; a request half sent has sent more
    // than the idle ones that come after it.
    holdPasswordChecks();
    OpenConnection login(port);
    login.send(jsonRequest(R"({"command":"status"})", "dj", "pw"));
    test::RawConnection partial(port, QStringLiteral("127.0.0.2"));
    partial.send("GET /index.html HTTP/1.0\r\n");
    ASSERT_TRUE(
        waitUntil([&] { return transport.freeSlot() == 2 && transport.connectionCount() == 2; }, 5000));

    std::deque<test::RawConnection> idle;
    for (int i = 0; i < 200; ++i)
        idle.emplace_back(port, QStringLiteral("127.0.0.%1").arg(3 + i % 20));
    const auto closed = [&] {
        return std::count_if(idle.begin(), idle.end(), [](test::RawConnection &c) { return c.isClosed(); });
    };
    ASSERT_TRUE(waitUntil([&] { return closed() >= 200 + 2 - 64; }, 10000)) << closed();
    EXPECT_LE(transport.connectionCount(), 64);
    // The oldest idle connections went, the newest stay.
    EXPECT_TRUE(idle.front().isClosed());
    EXPECT_FALSE(idle.back().isClosed());
    EXPECT_FALSE(login.isClosed());
    EXPECT_FALSE(partial.isClosed());

    releasePasswordChecks();
    ASSERT_TRUE(login.waitClosed(10000));
    EXPECT_EQ(test::parseReply(login.received(), true).status, 200);
    partial.send("\r\n");
    ASSERT_TRUE(partial.waitClosed(10000));
    EXPECT_EQ(test::parseReply(partial.received(), true).status, 401);
    EXPECT_EQ(status().status, 200);
}

TEST_F(RemotegateEngineTest, IdleConnectionsGetLessTimeWhileMoreThanHalfAreOpen)
{
    HttpTransport::Limits limits;
    limits.maxConnections = 40;
    limits.crowdedIdleTimeoutMs = 300;
    limits.requestDeadlineMs = 1500;
    start(limits);
    // 25 of 40: each is closed long before the 30 s a silent connection has
    // otherwise.
    std::deque<test::RawConnection> crowd;
    for (int i = 0; i < 25; ++i)
        crowd.emplace_back(port, QStringLiteral("127.0.0.%1").arg(2 + i % 5));
    for (auto &c : crowd)
        EXPECT_TRUE(c.waitClosed(10000));

    // 10 of 40 keep their time: when a request trickled after them is closed
    // at its deadline, they are still open.
    std::deque<test::RawConnection> few;
    for (int i = 0; i < 10; ++i)
        few.emplace_back(port, QStringLiteral("127.0.0.%1").arg(2 + i % 5));
    ASSERT_TRUE(waitUntil([&] { return transport.connectionCount() == 10; }, 5000));
    test::RawConnection trickle(port, QStringLiteral("127.0.0.9"));
    trickle.send("GET /index.html HTTP/1.0\r\n");
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] { trickle.send("X-Pad: a\r\n"); });
    drip.start(100);
    ASSERT_TRUE(trickle.waitClosed(10000));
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
    ASSERT_TRUE(served.waitClosed(10000));
    EXPECT_EQ(test::parseReply(served.received(), true).status, 401);
    EXPECT_TRUE(idle.waitClosed());

    // With nothing to close, accepting pauses rather than trying again at
    // once, and goes on when descriptors are back.
    useUpDescriptors();
    ASSERT_TRUE(paused.connectTo(port));
    paused.send(getRequest(QStringLiteral("/index.html")));
    ASSERT_TRUE(waitUntil([&] { return !transport.accepting(); }, 5000));
    EXPECT_FALSE(paused.isClosed());
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(paused.waitClosed(10000));
    EXPECT_EQ(test::parseReply(paused.received(), true).status, 401);
    EXPECT_TRUE(waitUntil([&] { return transport.accepting(); }, 5000));
}

TEST_F(RemotegateEngineTest, PasswordChecksRunBesideTheServerTwoAtOnce)
{
    // Every full check takes its time, as a slow hash does: here until the
    // test lets it end. A verdict known already (the listener's password)
    // needs none.
    std::atomic<int> running{0}, most{0}, checks{0};
    checksHeld = true;
    services.users->setPasswordCheck([&](const RemoteUser &user, const QString &password) {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++checks;
        while (checksHeld)
            QThread::msleep(2);
        --running;
        return user.userPasswort == password;
    });
    services.users->setKnownVerdict(
        [](const RemoteUser &user, const QString &password) -> std::optional<bool> {
            if (user.userName == QLatin1String("listener"))
                return user.userPasswort == password;
            return std::nullopt;
        });
    PasswordGate::Limits gate;
    gate.maxFailures = 1000; // guessing from the listener's own address: no lockout here
    engine->passwordGate().setLimits(gate);
    start();

    std::deque<OpenConnection> guesses;
    for (int i = 0; i < 6; ++i) {
        guesses.emplace_back(port);
        guesses.back().send(
            jsonRequest(R"({"command":"status"})", "admin", QStringLiteral("guess%1").arg(i)));
    }
    ASSERT_TRUE(waitUntil([&] { return checks.load() >= 2; }, 5000));
    // The listener is answered while the guesses are still being checked,
    // two of them, the others waiting.
    EXPECT_EQ(status().status, 200);
    for (auto &g : guesses)
        EXPECT_FALSE(g.isClosed());
    EXPECT_EQ(checks.load(), 2);
    releasePasswordChecks();
    for (auto &g : guesses) {
        ASSERT_TRUE(g.waitClosed(10000));
        EXPECT_EQ(test::parseReply(g.received(), true).status, 403);
    }
    EXPECT_EQ(checks.load(), 6);
    EXPECT_EQ(most.load(), 2);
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

    // A success ends it all: the next failures start from the beginning.
    ASSERT_TRUE(waitUntil(unlocked, 5000));
    EXPECT_EQ(status(QStringLiteral("admin"), QStringLiteral("pw")).status, 200);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(status(QStringLiteral("admin"), QStringLiteral("wrong")).status, 403);
    EXPECT_EQ(status(QStringLiteral("admin"), QStringLiteral("pw")).status, 200);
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

    for (const char *path : {"/x.png", "/vimages/y.png", "/dir/z.png"}) {
        const auto anonymous = exchange(port, getRequest(QString::fromLatin1(path)));
        const auto admin = exchange(port, getRequest(QString::fromLatin1(path), "admin", "pw"));
        EXPECT_EQ(anonymous.status, 401) << path; // a missing file asks for a login, as ever
        EXPECT_EQ(admin.status, 404) << path;
        EXPECT_FALSE(anonymous.body.contains("SECRET") || admin.body.contains("SECRET")) << path;
    }
    // Links that stay inside their folder work as before.
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/home.html"), "listener", "pw")).body,
              "<html>index</html>");
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/vimages/cover.png"))).body, "PNG");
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
        ASSERT_TRUE(r.waitClosed(10000));
        EXPECT_TRUE(test::parseReply(r.received(), true).body == bytes);
    }
}

} // namespace
} // namespace tvl
