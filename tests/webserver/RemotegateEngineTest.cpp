// The server's transport and engine without a window, as the program wires
// them, on stand-in services and a temporary data folder: how they hold up
// against slow clients, one client taking every slot, more clients than
// slots, password guessing, symbolic links, large files and odd framing.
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
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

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
    EXPECT_TRUE(waitUntil([&] { return transport.freeSlot() == 1; }, 2000));
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/index.html"), "listener", "pw")).status, 200);
}

TEST_F(RemotegateEngineTest, OneAddressHoldsAtMostItsShareOfTheSlots)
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
    ASSERT_TRUE(waitUntil([&] { return transport.freeSlot() == 4; }, 3000));
    OpenConnection fourth(port);
    fourth.send("GET /index.html HTTP/1.0\r\n");
    EXPECT_TRUE(fourth.waitClosed(3000));
    EXPECT_TRUE(fourth.received().isEmpty());
    for (auto &c : held)
        EXPECT_FALSE(c.isClosed());

    // A slot given back makes room for the address again.
    held.front().abort();
    held.pop_front();
    EXPECT_TRUE(waitUntil(
        [&] {
            return exchange(port, getRequest(QStringLiteral("/index.html"), "listener", "pw"), 2000).status ==
                   200;
        },
        5000));
}

TEST_F(RemotegateEngineTest, BusySlotsPauseAcceptingAndOnlyALongWaitGets503)
{
    HttpTransport::Limits limits;
    limits.maxSlots = 2;
    start(limits);
    std::deque<OpenConnection> held;
    const auto hold = [&] {
        held.emplace_back(port);
        held.back().send("GET /index.html HTTP/1.0\r\n");
        ASSERT_TRUE(held.back().waitConnected());
    };
    hold();
    hold();
    ASSERT_TRUE(waitUntil([&] { return transport.freeSlot() == 0; }, 3000));
    EXPECT_FALSE(transport.accepting());

    // A client that finds every slot busy waits, and is served as soon as a
    // slot frees within the wait.
    OpenConnection waiting(port);
    waiting.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
    waitUntil([] { return false; }, 800);
    EXPECT_FALSE(waiting.isClosed());
    EXPECT_TRUE(waiting.received().isEmpty());
    held.front().abort();
    held.pop_front();
    ASSERT_TRUE(waiting.waitClosed(3000));
    EXPECT_EQ(test::parseReply(waiting.received(), true).status, 200);

    // One that waits longer than 2 s is told so.
    hold();
    ASSERT_TRUE(waitUntil([&] { return transport.freeSlot() == 0; }, 3000));
    QElapsedTimer t;
    t.start();
    OpenConnection late(port);
    late.send(getRequest(QStringLiteral("/index.html"), "listener", "pw"));
    ASSERT_TRUE(late.waitClosed(5000));
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_EQ(test::parseReply(late.received(), true).status, 503);
    for (auto &c : held)
        EXPECT_FALSE(c.isClosed());
}

TEST_F(RemotegateEngineTest, PasswordChecksRunBesideTheServerTwoAtOnce)
{
    // Every full check takes a second, as a slow hash does; a verdict known
    // already (the listener's password) needs none.
    std::atomic<int> running{0}, most{0}, checks{0};
    services.users->setPasswordCheck([&](const RemoteUser &user, const QString &password) {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++checks;
        QThread::msleep(1000);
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
    ASSERT_TRUE(waitUntil([&] { return checks.load() >= 2; }, 3000));
    // The listener is answered while the guesses are still being checked.
    EXPECT_EQ(status().status, 200);
    int unanswered = 0;
    for (auto &g : guesses)
        unanswered += !g.isClosed();
    EXPECT_GE(unanswered, 4);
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
    waitUntil([] { return false; }, 1100);
    EXPECT_EQ(status(QStringLiteral("admin"), QStringLiteral("wrong")).status, 403);
    EXPECT_EQ(header(status(QStringLiteral("admin"), QStringLiteral("pw")), "Retry-After"), "2");

    // A success ends it all: the next failures start from the beginning.
    waitUntil([] { return false; }, 2100);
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
