// The Remotegate program end to end: started offscreen on a temporary data
// folder, the station double as player and library program, real HTTP
// clients on loopback.
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "tests/support/HostileSkin.h"
#include "tests/support/StationDouble.h"
#include "tests/support/WaitUntil.h"
#include "tests/webserver/HttpClient.h"
#include "tests/webserver/NetworkNamespace.h"
#include "tests/webserver/RemotegateProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>

namespace tvl::test {
namespace {

constexpr qint32 MsgPlayerCommand = 1059;

class RemotegateProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const SmallLibrary lib = program.createLibrary();
        westerland = lib.westerland;
        waterloo = lib.waterloo;
        wishList = lib.wishList;

        station = std::make_unique<StationDouble>(
            program.dataFolder(), QList<StationRole>{StationRole::Library, StationRole::Player});
        ASSERT_TRUE(station->isPublished());
        // The library program listed before the player, then a dead handle.
        const QString ini = program.dataFolder() + QStringLiteral("/tavolier4.ini");
        ini::DeletePrivateProfileSection(QStringLiteral("Message"), ini);
        ini::WritePrivateProfileString(QStringLiteral("Message"), QStringLiteral("Handle.DB"),
                                       QString::number(station->messageHandle(StationRole::Library)), ini);
        ini::WritePrivateProfileString(QStringLiteral("Message"), QStringLiteral("Handle.DJ"),
                                       QString::number(station->messageHandle(StationRole::Player)), ini);
        ini::WritePrivateProfileString(QStringLiteral("Message"), QStringLiteral("Handle.Old"),
                                       QStringLiteral("2147000002"), ini);
        // Most test clients come from the loopback address: it may hold
        // every connection they open here.
        ini::WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("Remotegate.SlotsPerAddress"),
                                       QStringLiteral("300"), ini);
        ASSERT_TRUE(program.start()) << qPrintable(program.output());
        ASSERT_FALSE(program.adminPassword().isEmpty()) << qPrintable(program.output());
        port = program.port();
    }
    HttpReply admin(const QByteArray &body)
    {
        return exchange(port, jsonRequest(body, "admin", program.adminPassword()));
    }
    HttpReply guest(const QByteArray &body) { return exchange(port, jsonRequest(body, "guest", "lobby")); }

    QStringList wishes() { return program.playlistFids(wishList); }
    // The player commands received, of one program or of both; the status
    // requests that go out every 5 s beside them are left out.
    QList<ReceivedMessage> commandsTo(std::optional<StationRole> role = std::nullopt)
    {
        QList<ReceivedMessage> commands;
        for (const auto &m : role ? station->received(*role) : station->received())
            if (m.message == MsgPlayerCommand)
                commands.append(m);
        return commands;
    }

    RemotegateProcess program;
    std::unique_ptr<StationDouble> station;
    quint16 port = 0;
    QString westerland, waterloo;
    int wishList = 0;
};

TEST_F(RemotegateProgramTest, LoginWithAndWithoutCredentials)
{
    const auto reply = admin(R"({"command":"status"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["permission"].toObject().keys(), QStringList{"all"});
    EXPECT_EQ(guest(R"({"command":"status"})").json()["permission"].toObject().keys(), QStringList{"login"});
    EXPECT_EQ(exchange(port, jsonRequest(R"({"command":"status"})")).status, 401);
    EXPECT_EQ(exchange(port, jsonRequest(R"({"command":"status"})", "admin", "lobby")).status, 403);
    EXPECT_EQ(exchange(port, getRequest("/index.html", "guest", "lobby")).status, 200);
    EXPECT_EQ(exchange(port, getRequest("/index.html")).status, 401);
}

TEST_F(RemotegateProgramTest, PlayerCommandsReachEveryListedProgramWithTheirPermission)
{
    CurrentStatus standing;
    standing.PlayerPlay = QStringLiteral("0");
    ASSERT_TRUE(station->setPlayerStatus(standing));
    struct Case {
        const char *body;
        qint32 code, param;
    };
    const Case cases[] = {{R"({"command":"mix"})", 4, 0},
                          {R"({"command":"talkover"})", 41, 0},
                          {R"({"command":"stop"})", 2, 0},
                          {R"({"command":"jingle","param":"5"})", 39, 5},
                          {R"({"command":"jinglestopall"})", 40, 0},
                          {R"({"command":"play"})", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        station->clearReceived();
        EXPECT_EQ(guest(c.body).status, 200);
        EXPECT_EQ(admin(c.body).status, 200);
        ASSERT_TRUE(waitUntil([&] { return commandsTo().size() >= 2; }, 5000));
        const QList<ReceivedMessage> commands = commandsTo();
        // Only the admin's command went out, once to each live program.
        // (Which of two receivers reads first is not the sender's order, so
        // only the set is checked.)
        ASSERT_EQ(commands.size(), 2);
        EXPECT_NE(commands[0].role, commands[1].role);
        for (const auto &m : commands) {
            EXPECT_EQ(m.value1, c.code);
            EXPECT_EQ(m.value2, c.param);
        }
    }
}

TEST_F(RemotegateProgramTest, SearchAndAWishThatLandsInTheWishList)
{
    const auto found = guest(R"({"command":"suche","param":"ärz"})");
    ASSERT_EQ(found.status, 200);
    const QJsonArray rows = found.json()["table"].toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject()["titel"].toString(), "Westerland");
    EXPECT_EQ(guest(R"({"command":"currentplaylist"})").json()["table"].toArray().size(), 1);

    station->clearReceived();
    const auto wish = guest(QByteArray(R"({"command":"login","subcommand":"toplaylist","fid":")") +
                            westerland.toUtf8() + R"("})");
    EXPECT_EQ(wish.status, 200);
    ASSERT_TRUE(waitUntil([&] { return !commandsTo(StationRole::Player).isEmpty(); }, 5000));
    EXPECT_EQ(wishes(), QStringList{westerland});
    const auto m = commandsTo(StationRole::Player).first();
    EXPECT_EQ(m.message, MsgPlayerCommand);
    EXPECT_EQ(m.value1, 1079);
    EXPECT_EQ(m.value2, wishList);
    EXPECT_EQ(guest(R"({"command":"wishlist"})").json()["table"].toArray().size(), 1);

    // The same wish again adds nothing and is not announced: the player
    // gets the command of a request made after it, and nothing before.
    station->clearReceived();
    guest(QByteArray(R"({"command":"login","subcommand":"toplaylist","fid":")") + westerland.toUtf8() +
          R"("})");
    admin(R"({"command":"mix"})");
    ASSERT_TRUE(waitUntil([&] { return !commandsTo(StationRole::Player).isEmpty(); }, 5000));
    EXPECT_EQ(wishes(), QStringList{westerland});
    QList<qint32> codes;
    for (const auto &m : commandsTo(StationRole::Player))
        codes.append(m.value1);
    EXPECT_EQ(codes, QList<qint32>{4});
}

TEST_F(RemotegateProgramTest, PlayNextWritesTheTodoRowBeforeTheCommand)
{
    station->clearReceived();
    admin(QByteArray(R"({"command":"play","subcommand":"playnext","fid":")") + waterloo.toUtf8() + R"("})");
    ASSERT_TRUE(waitUntil([&] { return !commandsTo(StationRole::Player).isEmpty(); }, 5000));
    EXPECT_EQ(commandsTo(StationRole::Player).first().value1, 1046);
    jet::Database conn(program.dataFolder() + QStringLiteral("/tavolier.mdb"));
    jet::Recordset rs = conn.OpenRecordset(QStringLiteral("select fid from todo where id = 1046"));
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Fields(QStringLiteral("fid")).Value().toString(), waterloo);
}

TEST_F(RemotegateProgramTest, StatusRequestEveryFiveSecondsAndStatusFromTheDouble)
{
    station->clearReceived();
    ASSERT_TRUE(waitUntil([&] { return station->received(StationRole::Player).size() >= 2; }, 20000));
    for (const auto &m : station->received(StationRole::Player)) {
        EXPECT_EQ(m.message, 1060);
        EXPECT_EQ(m.value1, 3);
        EXPECT_GT(m.value2, 0);
    }
    CurrentStatus s;
    s.Titel = QStringLiteral("Morning Song");
    s.Interpret = QStringLiteral("The Band");
    s.PlayerPlay = QStringLiteral("1");
    ASSERT_TRUE(station->setPlayerStatus(s));
    const QJsonObject o = guest(R"({"command":"status"})").json();
    EXPECT_EQ(o["titel"].toString(), "Morning Song");
    EXPECT_EQ(o["interpret"].toString(), "The Band");
    EXPECT_EQ(o["playerplay"].toString(), "1");
}

TEST_F(RemotegateProgramTest, StaticFilesPicturesNotFoundAndTraversal)
{
    QDir().mkpath(program.dataFolder() + "/Image");
    QFile cover(program.dataFolder() + "/Image/c1.png");
    ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
    cover.write("PNGBYTES");
    cover.close();
    const auto page = exchange(port, getRequest("/index.html", "guest", "lobby"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<html"));
    EXPECT_TRUE(page.head.contains("Content-Type: text/html"));
    EXPECT_EQ(exchange(port, getRequest("/vimages/c1.png")).body, "PNGBYTES");
    EXPECT_EQ(exchange(port, getRequest("/missing.js", "guest", "lobby")).status, 404);
    for (const char *path : {"/../tavolier4.ini", "/%2E%2E/tavolier4.ini", "/vimages/../../tavolier4.ini"})
        EXPECT_EQ(exchange(port, getRequest(path, "admin", program.adminPassword())).status, 404) << path;
}

TEST_F(RemotegateProgramTest, ClientsThatDropALargeDownloadEndOnlyTheirOwnConnections)
{
    // A picture large enough to be sent from its file as the client takes
    // it. Each client has said all it will (so the server writes to a
    // connection the client half closed), reads a little and goes away.
    QDir().mkpath(program.dataFolder() + "/Image");
    QFile picture(program.dataFolder() + "/Image/big.jpg");
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(QByteArray(4 * 1024 * 1024, 'p'));
    picture.close();
    for (int i = 0; i < 4; ++i) {
        RawConnection reader(port, QStringLiteral("127.0.0.%1").arg(10 + i));
        reader.send(getRequest("/vimages/big.jpg"));
        reader.closeSending();
        ASSERT_TRUE(waitUntil(
            [&] {
                reader.read(1024 - reader.received().size());
                return reader.received().size() >= 1024 || reader.isClosed();
            },
            10000));
        EXPECT_TRUE(reader.received().startsWith("HTTP/1.0 200")) << i;
        reader.close();
        EXPECT_EQ(guest(R"({"command":"status"})").status, 200) << i;
    }
    EXPECT_TRUE(program.isRunning()) << qPrintable(program.output());
}

TEST_F(RemotegateProgramTest, IdleConnectionsFromManyAddressesAndABurstOfRequestsNoneHangs)
{
    // 300 connections from 30 addresses that send nothing or half a request
    // hold no slot: 50 clients are served beside them.
    std::deque<RawConnection> held;
    for (int i = 0; i < 300; ++i) {
        held.emplace_back(port, QStringLiteral("127.0.0.%1").arg(2 + i % 30));
        if (i % 2)
            held.back().send("POST /index.html HTTP/1.0\r\n");
    }
    std::deque<OpenConnection> served;
    for (int i = 0; i < 50; ++i) {
        served.emplace_back(port);
        served.back().send(getRequest("/index.html", "guest", "lobby"));
    }
    for (auto &c : served) {
        ASSERT_TRUE(c.waitClosed(15000));
        EXPECT_EQ(parseReply(c.received(), true).status, 200);
    }
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](RawConnection &c) { return !c.isClosed(); }), 300);

    // 150 complete requests at once: slots are held only while a request is
    // worked on, so each is answered, none told to wait.
    std::deque<OpenConnection> burst;
    for (int i = 0; i < 150; ++i) {
        burst.emplace_back(port);
        burst.back().send(jsonRequest(R"({"command":"status"})", "guest", "lobby"));
    }
    for (auto &c : burst) {
        ASSERT_TRUE(c.waitClosed(15000));
        EXPECT_EQ(parseReply(c.received(), true).status, 200);
    }
}

TEST_F(RemotegateProgramTest, TheOpenFileLimitIsRaisedToItsHardLimit)
{
    // Started with a soft limit below the hard one, as many systems start
    // programs: each connection needs a descriptor.
    const auto [soft, hard] = program.openFileLimits();
    ASSERT_GT(hard, 512);
    EXPECT_EQ(soft, hard);
}

TEST_F(RemotegateProgramTest, ASecondStartEndsAndTheFirstGoesOn)
{
    EXPECT_EQ(program.runSecondInstance(), 0);
    EXPECT_TRUE(program.isRunning());
    EXPECT_EQ(guest(R"({"command":"status"})").status, 200);
}

TEST_F(RemotegateProgramTest, EndedByASignalTheServerAnswersWholeOrNotAtAll)
{
    // A listener on record: its password is known from now on.
    RawConnection first(port, QStringLiteral("127.0.0.2"));
    first.send(jsonRequest(R"({"command":"status"})", "guest", "lobby"));
    ASSERT_TRUE(first.waitClosed(10000));
    ASSERT_EQ(parseReply(first.received(), true).status, 200);
    {
        // Another program holds the station database: a new address's
        // admission waits for its row. Once the server has read the request
        // (nothing of it is left in its socket), it is ended.
        jet::Database other(program.databasePath());
        other.BeginTrans();
        RawConnection waiting(port, QStringLiteral("127.0.0.3"));
        waiting.send(jsonRequest(R"({"command":"status"})", "guest", "lobby"));
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto queues = serverQueues(port, QStringLiteral("127.0.0.3"));
                return queues && queues->unread == 0;
            },
            10000));
        program.terminate();
        ASSERT_TRUE(waiting.waitClosed(10000));
        const HttpReply reply = parseReply(waiting.received(), true);
        EXPECT_EQ(reply.status, 503) << waiting.received().left(60).toStdString();
        EXPECT_TRUE(reply.head.contains("\nContent-Length: " + QByteArray::number(reply.body.size()) + '\n'));
        other.Rollback();
    }
    // And it ends by itself, its writes done.
    EXPECT_TRUE(program.waitEnded(20000)) << qPrintable(program.output());
}

TEST(RemotegateSkin, ASkinThatCannotBeReadIsLoggedWithFilePlaceAndReason)
{
    // A picture "file" of the skin that is a folder: the window falls back
    // to the built-in skin and serves on; the log says which file, where
    // and why, once.
    RemotegateProcess program;
    program.createLibrary();
    const QString skins = program.dataFolder() + QStringLiteral("/Skin");
    ASSERT_TRUE(QDir().mkpath(skins + QStringLiteral("/art/back.png")));
    QFile skin(skins + QStringLiteral("/folder.skn"));
    ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
    skin.write(defaultSkinWith({{"name", "back"}, {"file", "art/back.png"}}));
    skin.close();
    ini::WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("SkinFileName"),
                                   QStringLiteral("folder.skn"),
                                   program.dataFolder() + QStringLiteral("/tavolier4.ini"));
    ASSERT_TRUE(program.start()) << qPrintable(program.output());
    ASSERT_TRUE(waitUntil([&] { return program.output().contains(QStringLiteral("folder.skn")); }, 10000))
        << qPrintable(program.output());
    const QStringList lines = program.output().split(u'\n').filter(QStringLiteral("folder.skn"));
    ASSERT_EQ(lines.size(), 1) << qPrintable(program.output());
    EXPECT_TRUE(lines.first().contains(skin.fileName())) << qPrintable(lines.first());
    EXPECT_TRUE(lines.first().contains(QStringLiteral("\"back\"")) &&
                lines.first().contains(QStringLiteral("ein Ordner")))
        << qPrintable(lines.first());
}

TEST(RemotegateStartLine, AHostWithLoopbackOnlyIsNamedOnce)
{
    // A network of the test's own has loopback and nothing else; the program
    // started from here is in it.
    if (const QString reason = ownNetworkWithIPv6(); !reason.isEmpty())
        GTEST_SKIP() << qPrintable(reason);
    RemotegateProcess program;
    program.createLibrary();
    ASSERT_TRUE(program.start()) << qPrintable(program.output());
    ASSERT_TRUE(waitUntil([&] { return program.output().contains(QStringLiteral("index.html\n")); }, 10000))
        << qPrintable(program.output());
    const QStringList lines = program.output().split(u'\n').filter(QStringLiteral("listens on"));
    ASSERT_EQ(lines.size(), 1) << qPrintable(program.output());
    EXPECT_EQ(lines.first(),
              QStringLiteral("Remotegate listens on http://127.0.0.1:%1/index.html").arg(program.port()));
    EXPECT_EQ(exchange(program.port(), getRequest(QStringLiteral("/index.html"))).status, 401);
}

} // namespace
} // namespace tvl::test
