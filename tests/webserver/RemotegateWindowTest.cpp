// The server window in the test's own process, on services that stand in for
// the station database, with real HTTP clients on loopback and the station
// double as the receiver of the player messages.
#include "webserver/RemoteUsers.h"
#include "webserver/Webserver.h"

#include "foundation/ProgramContext.h"
#include "platform/ini/Ini.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/MisfitSettings.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TextContrast.h"
#include "tests/support/WaitUntil.h"
#include "tests/webserver/FakeServices.h"
#include "tests/webserver/HttpClient.h"

#include "platform/shell/Shell.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <stdexcept>

#include <time.h>

namespace tvl {
namespace {

using test::exchange;
using test::getRequest;
using test::jsonRequest;

using test::FakeServices;

// The window runs in this process on FakeServices, with a StationDouble published in the data
// folder as the receiver of its broadcasts. SetUp leaves the server listening on a free port, or
// fails the test.
class RemotegateWindowTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        data = GetDataPath();
        port = test::setFreeServerPort(data);
        ASSERT_NE(port, 0);
        context = std::make_unique<ProgramContext>();
        station = std::make_unique<test::StationDouble>(data);
        ASSERT_TRUE(station->isPublished());
        // Web users are loaded before the window is built on the services.
        services.LoadWebUsers();
        window = std::make_unique<Webserver>(*context, services);
        window->Form_Load();
        // A port chosen free may be taken before the server listens on it:
        // another one is tried through the port field, as a user would.
        for (int attempt = 0; attempt < 5 && !window->isListening(); ++attempt) {
            port = test::setFreeServerPort(data);
            window->textServerPort->setText(QString::number(port));
            window->StartServer();
        }
        ASSERT_TRUE(window->isListening());
        // The window must report the same port the loop last chose.
        ASSERT_EQ(window->serverPort(), port);
    }
    void TearDown() override
    {
        // The window goes first, then the double it sends to, then the data folder of the base
        // fixture.
        window.reset();
        station.reset();
        DataFolderTest::TearDown();
    }

    test::HttpReply json(const QByteArray &body, const QString &user = QStringLiteral("admin"))
    {
        // Every named user is sent with password "pw". An empty user sends an empty password,
        // which the tests expect to be answered 401.
        return exchange(port, jsonRequest(body, user, user.isEmpty() ? QString() : QStringLiteral("pw")));
    }
    // The player commands the double's roles received, as (code, parameter).
    QList<std::pair<qint32, qint32>> commandsTo(test::StationRole role)
    {
        QList<std::pair<qint32, qint32>> out;
        // Only player commands are kept; the marker from settle and the status requests are left
        // out.
        for (const auto &m : station->received(role))
            if (m.message == MsgPlayerCommand)
                out.append({m.value1, m.value2});
        return out;
    }
    // Waits until both of the double's programs have a player command; the
    // status requests that go out every 5 s beside them do not count.
    bool waitForCommands()
    {
        return test::waitUntil(
            [&] {
                return !commandsTo(test::StationRole::Player).isEmpty() &&
                       !commandsTo(test::StationRole::Library).isEmpty();
            },
            5000);
    }
    // Lets every message the window sent so far reach the station double:
    // a marker sent after them arrives after them.
    void settle()
    {
        // The marker's message number differs from the player command and from the 1060 status
        // request, so counting it counts nothing else.
        constexpr qint32 marker = 1;
        const auto arrived = [&](test::StationRole role) {
            const auto received = station->received(role);
            return std::count_if(received.begin(), received.end(),
                                 [](const test::ReceivedMessage &m) { return m.message == marker; });
        };
        // The counts are taken before sending, so a marker that arrived earlier cannot satisfy the
        // wait.
        const auto player = arrived(test::StationRole::Player);
        const auto library = arrived(test::StationRole::Library);
        // The marker goes to every listed program. Each role's count rising by one shows that
        // everything sent before it has arrived too.
        window->BroadcastMessage(marker, 0, 0);
        // A failed ASSERT here only returns from settle, not from the calling test.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return arrived(test::StationRole::Player) > player &&
                       arrived(test::StationRole::Library) > library;
            },
            5000));
    }

    QString data;
    quint16 port = 0;
    std::unique_ptr<ProgramContext> context;
    FakeServices services;
    std::unique_ptr<test::StationDouble> station;
    std::unique_ptr<Webserver> window;
};

TEST_F(RemotegateWindowTest, StatusReplyHasTheKeysInOrderAndIsNotLogged)
{
    // These values are written into the double's status file. RefreshPlaylistId then has the
    // window take up the playlist id, which the reply below shows as "42-7".
    test::CurrentStatus s;
    s.Titel = QStringLiteral("Song");
    s.Interpret = QStringLiteral("Band");
    s.PlayerPlay = QStringLiteral("1");
    s.Position = 30000;
    s.PositionStopp = 90000;
    s.PercentPosition = 33;
    s.PlayerFIDNext = QStringLiteral("F2");
    ASSERT_TRUE(station->setPlayerStatus(s));
    window->RefreshPlaylistId();

    const auto reply = json(R"({"command":"status"})", QStringLiteral("listener"));
    EXPECT_EQ(reply.status, 200);
    // The server closes the connection after its reply.
    EXPECT_TRUE(reply.closed);
    // The order of the 13 keys is checked, not just the set of keys.
    EXPECT_EQ(reply.jsonKeys(), (QList<QString>{"command", "status", "permission", "titel", "interpret",
                                                "playlistid", "trackno", "position", "time", "talkover",
                                                "playerplay", "percent", "nextfid"}));
    const QJsonObject o = reply.json();
    EXPECT_EQ(o["titel"].toString(), "Song");
    EXPECT_EQ(o["interpret"].toString(), "Band");
    EXPECT_EQ(o["playlistid"].toString(), "42-7");
    EXPECT_EQ(o["position"].toString(), "30000");
    // The remaining time is PositionStopp minus Position: 90000 - 30000 = 60000 ms, shown as "-
    // 01:00".
    EXPECT_EQ(o["time"].toString(), "- 01:00");
    EXPECT_EQ(o["percent"].toInt(), 33);
    EXPECT_EQ(o["nextfid"].toString(), "F2");
    // The listener account holds only the login permission.
    EXPECT_EQ(o["permission"].toObject().keys(), QStringList{"login"});
    // flushLog moves pending lines into listLog, so a count of 0 shows that status requests are
    // not logged.
    window->flushLog();
    EXPECT_EQ(window->listLog->count(), 0);
}

TEST_F(RemotegateWindowTest, StatusShowsTheRecordAsItIsNow)
{
    // A record that has been still for a while may be reused between
    // requests; a rewrite must still show at once, even when the writer
    // leaves the same size and modification time behind.
    const QString path = data + QStringLiteral("/CurrentSatus.tvl");
    // A fixed time ten seconds back is set after every write, so both writes leave the same
    // modification time.
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-10);
    const auto writeTitle = [&](const QString &title) {
        test::CurrentStatus s;
        s.Titel = title;
        ASSERT_TRUE(station->setPlayerStatus(s));
        // Opening for read and write, without writing, is enough to set the file time.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    };
    const auto title = [&] {
        return json(R"({"command":"status"})", QStringLiteral("listener")).json()["titel"].toString();
    };
    writeTitle(QStringLiteral("First"));
    // The record first has to stand still for over 1.2 s, so that the window may keep it between
    // requests.
    QElapsedTimer still;
    still.start();
    test::waitUntil([&] { return still.hasExpired(1200); }, 2000);
    EXPECT_EQ(title(), "First");
    // The second read may come from the kept copy.
    EXPECT_EQ(title(), "First");
    writeTitle(QStringLiteral("Again"));
    // "First" and "Again" are both 5 characters, and the modification time is the same, yet the
    // new title must show.
    EXPECT_EQ(title(), "Again");
    ASSERT_TRUE(station->setPlayerStatus(test::CurrentStatus{}));
    EXPECT_EQ(title(), "");
}

TEST_F(RemotegateWindowTest, CredentialsDecideBetween200And401And403)
{
    // A request without credentials gets 401 together with a Basic challenge.
    EXPECT_EQ(json(R"({"command":"status"})", QString()).status, 401);
    EXPECT_TRUE(json(R"({"command":"status"})", QString()).head.contains("WWW-Authenticate: Basic"));
    // A wrong password is refused with 403. So is mixer, which lacks the login permission; dj
    // holds it and is let in.
    EXPECT_EQ(exchange(port, jsonRequest(R"({"command":"status"})", "admin", "wrong")).status, 403);
    EXPECT_EQ(json(R"({"command":"status"})", QStringLiteral("mixer")).status, 403);
    EXPECT_EQ(json(R"({"command":"status"})", QStringLiteral("dj")).status, 200);
    // No command runs for a refused request.
    station->clearReceived();
    EXPECT_EQ(json(R"({"command":"mix"})", QString()).status, 401);
    // settle lets any command that went out arrive before the check for none.
    settle();
    EXPECT_TRUE(commandsTo(test::StationRole::Player).isEmpty());
}

TEST_F(RemotegateWindowTest, EachPlayerCommandGoesOutOnlyWithItsPermission)
{
    struct Case {
        const char *body;
        qint32 code;
        qint32 param;
        bool dj; // the user with login, play and mix may run it
    };
    // Jingle numbers are rounded as the expected codes show: 2.5 gives 2, 3.5 gives 4, and a
    // missing param gives 0.
    const Case cases[] = {
        {R"({"command":"mix"})", 4, 0, true},
        {R"({"command":"talkover"})", 41, 0, false},
        {R"({"command":"stop"})", 2, 0, false},
        {R"({"command":"jinglestopall"})", 40, 0, false},
        {R"({"command":"jingle","param":"3"})", 39, 3, false},
        {R"({"command":"jingle","param":"2.5"})", 39, 2, false},
        {R"({"command":"jingle","param":"3.5"})", 39, 4, false},
        {R"({"command":"jingle"})", 39, 0, false},
        {R"({"command":"play","subcommand":"playnext","fid":"F9"})", 1046, 0, true},
        {R"({"command":"play","subcommand":"playnow","fid":"F8"})", 1047, 0, true},
        {R"({"command":"play"})", 1, 0, true}, // the player stands
    };
    test::CurrentStatus standing;
    standing.PlayerPlay = QStringLiteral("0");
    // With the player standing, "play" without a subcommand maps to code 1.
    ASSERT_TRUE(station->setPlayerStatus(standing));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        for (const QString &user :
             {QStringLiteral("admin"), QStringLiteral("dj"), QStringLiteral("listener")}) {
            station->clearReceived();
            const auto reply = json(c.body, user);
            ASSERT_EQ(reply.status, 200);
            // The reply is 200 for every user. Only whether a command goes out depends on the
            // permission: admin may run all, dj only the cases marked true, listener none.
            const bool allowed = user == QLatin1String("admin") || (user == QLatin1String("dj") && c.dj);
            // A command that should go out is waited for. A refused one gets settle, so that a
            // wrongly sent command would have arrived before the check.
            if (allowed)
                ASSERT_TRUE(waitForCommands()) << qPrintable(user);
            else
                settle();
            const QList<std::pair<qint32, qint32>> expected =
                allowed ? QList<std::pair<qint32, qint32>>{{c.code, c.param}}
                        : QList<std::pair<qint32, qint32>>{};
            EXPECT_EQ(commandsTo(test::StationRole::Player), expected) << qPrintable(user);
            EXPECT_EQ(commandsTo(test::StationRole::Library), expected) << qPrintable(user);
        }
    }
    EXPECT_EQ(services.todo,
              (QList<std::pair<qint32, QString>>{{1046, "F9"}, {1046, "F9"}, {1047, "F8"}, {1047, "F8"}}));

    // "play" without subcommand stops a playing player.
    test::CurrentStatus playing;
    // With the player playing, the same command gives 2 instead of 1.
    playing.PlayerPlay = QStringLiteral("1");
    ASSERT_TRUE(station->setPlayerStatus(playing));
    station->clearReceived();
    json(R"({"command":"play"})");
    ASSERT_TRUE(waitForCommands());
    EXPECT_EQ(commandsTo(test::StationRole::Player), (QList<std::pair<qint32, qint32>>{{2, 0}}));

    // A user with "mix" but not "login" runs nothing; the reply is refused.
    station->clearReceived();
    // Without login, even the reply is refused, and no command goes out.
    EXPECT_EQ(json(R"({"command":"mix"})", QStringLiteral("mixer")).status, 403);
    settle();
    EXPECT_TRUE(commandsTo(test::StationRole::Player).isEmpty());
}

TEST_F(RemotegateWindowTest, BroadcastReachesListedProgramsAndSkipsOwnAndDeadHandles)
{
    // The section as the station double wrote it, then the server's own
    // handle and a handle nobody holds.
    const QString ini = data + QStringLiteral("/tavolier4.ini");
    // The window's own handle and a handle that no program holds are appended to the section the
    // double wrote.
    ini::WritePrivateProfileString(QStringLiteral("Message"), QStringLiteral("Handle.Remotegate"),
                                   QString::number(window->GXMessage1->MessageHandle()), ini);
    ini::WritePrivateProfileString(QStringLiteral("Message"), QStringLiteral("Handle.Gone"),
                                   QStringLiteral("2147000001 old"), ini);
    // The handles are read in the order the settings list them.
    QList<qint32> order;
    for (const QString &line : context->settings().getSection(QStringLiteral("Message")))
        order.append(line.mid(line.indexOf(QLatin1Char('=')) + 1).toInt());

    station->clearReceived();
    QList<qint32> receivers;
    // The handle of each role that receives a player command is recorded.
    QObject::connect(station.get(), &test::StationDouble::messageReceived,
                     [&](const test::ReceivedMessage &m) {
                         if (m.message == MsgPlayerCommand)
                             receivers.append(station->messageHandle(m.role));
                     });
    window->BroadcastMessage(MsgPlayerCommand, 4, 0);
    // After two commands arrive, settle makes sure a third would have arrived too.
    ASSERT_TRUE(station->waitForMessages(2, 5000));
    settle();
    // Live handles are the listed ones that belong to one of the double's two roles.
    QList<qint32> live;
    for (qint32 h : order)
        if (h == station->messageHandle(test::StationRole::Player) ||
            h == station->messageHandle(test::StationRole::Library))
            live.append(h);
    // Each live program once; the server's own and the dead handle skipped.
    std::sort(receivers.begin(), receivers.end());
    std::sort(live.begin(), live.end());
    EXPECT_EQ(receivers, live);
    // Exactly two player commands arrive, one for each live role.
    EXPECT_EQ(std::count_if(station->received().begin(), station->received().end(),
                            [](const test::ReceivedMessage &m) { return m.message == MsgPlayerCommand; }),
              2);
}

TEST_F(RemotegateWindowTest, StatusRequestGoesToThePlayerEveryFiveSeconds)
{
    station->clearReceived();
    // Waiting up to 15 s spans several 5 s periods.
    ASSERT_TRUE(
        test::waitUntil([&] { return !station->received(test::StationRole::Player).isEmpty(); }, 15000));
    const auto m = station->received(test::StationRole::Player).first();
    EXPECT_EQ(m.message, 1060);
    EXPECT_EQ(m.value1, 3);
    // value2 of the status request is the window's own message handle.
    EXPECT_EQ(m.value2, window->GXMessage1->MessageHandle());
}

TEST_F(RemotegateWindowTest, QueriesAndWishesReachTheirServices)
{
    // FakeServices echoes the query it got. A missing param shows as "suche:null".
    EXPECT_EQ(json(R"({"command":"suche","param":"abc"})", QStringLiteral("listener"))
                  .json()["table"]
                  .toArray()[0]
                  .toObject()["query"]
                  .toString(),
              "suche:abc");
    EXPECT_EQ(json(R"({"command":"suche"})", QStringLiteral("listener"))
                  .json()["table"]
                  .toArray()[0]
                  .toObject()["query"]
                  .toString(),
              "suche:null");
    for (const char *what : {"currentplaylist", "wishlist"}) {
        const auto reply = json(QByteArray(R"({"command":")") + what + R"("})", QStringLiteral("listener"));
        // After the 13 status keys come "cols" and "table".
        EXPECT_EQ(reply.jsonKeys().mid(13), (QList<QString>{"cols", "table"}));
        EXPECT_EQ(reply.json()["table"].toArray()[0].toObject()["query"].toString(), what);
    }
    station->clearReceived();
    // The fake records the wish. The player is told with code 1079, and the parameter 17 comes
    // from the fake.
    json(R"({"command":"login","subcommand":"toplaylist","fid":"F77"})", QStringLiteral("listener"));
    ASSERT_TRUE(waitForCommands());
    EXPECT_EQ(services.wishes, QStringList{"F77"});
    EXPECT_EQ(commandsTo(test::StationRole::Player), (QList<std::pair<qint32, qint32>>{{1079, 17}}));
    // A wish that was not placed is not announced.
    station->clearReceived();
    // A wish without a fid is not placed, so nothing is announced.
    json(R"({"command":"login","subcommand":"toplaylist"})", QStringLiteral("listener"));
    settle();
    EXPECT_TRUE(commandsTo(test::StationRole::Player).isEmpty());
    window->flushLog();
    // Past the first space, the log line shows the user, the page and the command.
    EXPECT_EQ(window->listLog->item(0)->text().section(QLatin1Char(' '), 1), "listener /index.html login");
}

// The message after "Neue Wunschliste anlegen" is read in the skin the
// window wears: its text stands out from what it is drawn on
// (build/screenshots/Remotegate-wish-message.png shows it).
TEST_F(RemotegateWindowTest, TheMessageOfANewWishListIsReadable)
{
    // The window is shown so that the box opens in the skin the window wears.
    window->show();
    window->commandCreateWishList->click();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The box is looked up by its object name until it is visible.
            box = window->findChild<QMessageBox *>(QStringLiteral("messageBox"));
            return box && box->isVisible();
        },
        10000));
    // qt_msgbox_label is the name of QMessageBox's own text label.
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains(QStringLiteral("Wunschliste"))) << label->text().toStdString();
    const QImage shot = box->grab().toImage();
    const QString folder = test::binDir() + "/../screenshots";
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + "/Remotegate-wish-message.png"));
    const QRect text(label->mapTo(box, QPoint(0, 0)), label->size());
    // The text must reach a contrast of at least 4.5 against the pixels behind it.
    EXPECT_GE(test::textContrast(shot, text), 4.5);
    box->close();
}

TEST_F(RemotegateWindowTest, AdmissionRefusalRunsNoCommandExceptForAdmin)
{
    // With no admissions left, the fake refuses every admission.
    services.admissionsLeft = 0;
    station->clearReceived();
    const auto refused = json(R"({"command":"mix"})", QStringLiteral("dj"));
    EXPECT_EQ(refused.json()["nofreeconnection"].toString(), "1");
    // The refusal has 14 keys: the 13 of a status reply plus "nofreeconnection".
    EXPECT_EQ(refused.jsonKeys().size(), 14);
    // Admin is not subject to admission. Exactly one player command goes out, and it is admin's,
    // not the refused dj's.
    const auto admin = json(R"({"command":"mix"})");
    EXPECT_FALSE(admin.json().contains("nofreeconnection"));
    ASSERT_TRUE(waitForCommands());
    EXPECT_EQ(commandsTo(test::StationRole::Player).size(), 1);
}

TEST_F(RemotegateWindowTest, StaticFilesPicturesAndTraversal)
{
    // The .shtml page is served as stored, with its directive left untouched.
    writeFile(data + QStringLiteral("/Webserver/page.shtml"), "<p><!--#echo var=x --></p>");
    writeFile(data + QStringLiteral("/Image/cover.jpg"), "JPEGDATA");
    const auto page = exchange(port, getRequest(QStringLiteral("/page.shtml"), "listener", "pw"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p><!--#echo var=x --></p>");
    window->flushLog();
    // A static file's log line shows its content type in brackets, then the path.
    EXPECT_EQ(window->listLog->item(0)->text().section(QLatin1Char(' '), 1), "[text/html] /page.shtml");
    // Pages need credentials; pictures under /vimages are served without them.
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/page.shtml"))).status, 401);

    const auto picture = exchange(port, getRequest(QStringLiteral("/vimages/cover.jpg")));
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.body, "JPEGDATA");

    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/nothing.html"), "listener", "pw")).status, 404);
    // Each of these ways out of the served folder gets 404, and the settings file's "[Message]"
    // content never shows up in a reply.
    for (const char *path : {"/../tavolier4.ini", "/%2e%2e/tavolier4.ini", "/x/../../tavolier4.ini",
                             "/vimages/../../tavolier4.ini", "/..%2ftavolier4.ini"}) {
        const auto reply = exchange(port, getRequest(QString::fromLatin1(path), "admin", "pw"));
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_FALSE(reply.body.contains("[Message]")) << path;
    }
}

TEST_F(RemotegateWindowTest, AChangedOrRemovedFileIsServedAsItIsNow)
{
    // A file that has been still for a while is kept between requests; a
    // rewrite of the same size, a new size and a removal must all show at
    // once.
    const QString path = data + QStringLiteral("/Webserver/app.js");
    const auto body = [&] { return exchange(port, getRequest(QStringLiteral("/app.js"), "listener", "pw")); };
    writeFile(path, "first");
    QElapsedTimer still;
    still.start();
    test::waitUntil([&] { return still.hasExpired(1200); }, 2000);
    EXPECT_EQ(body().body, "first");
    EXPECT_EQ(body().body, "first");
    // "first" and "again" have the same size, so only the content tells the two versions apart.
    writeFile(path, "again");
    EXPECT_EQ(body().body, "again");
    writeFile(path, "longer text");
    EXPECT_EQ(body().body, "longer text");
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(body().status, 404);
}

TEST_F(RemotegateWindowTest, AStoredShareOfConnectionsThatFitsNoneGivesTheDefault)
{
    // Every misfit value, and 0, falls back to the default after a restart.
    for (const QString &stored : test::misfitNumbers() + QStringList{QStringLiteral("0")}) {
        SCOPED_TRACE(stored.toStdString());
        context->settings().WriteKeyValue(QStringLiteral("Global"),
                                          QStringLiteral("Remotegate.SlotsPerAddress"), stored);
        window->StopServer();
        window->StartServer();
        ASSERT_TRUE(window->isListening());
        EXPECT_EQ(window->transportLimits().perAddress, Webserver::DefaultSlotsPerAddress);
    }
}

TEST_F(RemotegateWindowTest, IdleConnectionsAndLoginsBeingCheckedHoldNoneOfTheHundredSlots)
{
    // Every test client comes from the loopback address: it may hold every
    // connection it opens here.
    context->settings().WriteKeyValue(QStringLiteral("Global"), QStringLiteral("Remotegate.SlotsPerAddress"),
                                      QStringLiteral("300"));
    window->StopServer();
    window->StartServer();
    ASSERT_TRUE(window->isListening());
    port = window->serverPort();
    ASSERT_EQ(window->SlotCount(), 100);
    EXPECT_EQ(window->transportLimits().maxSlots, 100);

    // Connections that are idle or still sending take no slot.
    std::deque<test::OpenConnection> idle;
    // Half of the 150 connections send nothing; the other half send a request line with no end to
    // the header.
    for (int i = 0; i < 150; ++i) {
        idle.emplace_back(port);
        if (i % 2)
            idle.back().send("GET /index.html HTTP/1.0\r\n"); // never completed
    }
    for (auto &c : idle)
        ASSERT_TRUE(c.waitConnected());
    EXPECT_EQ(exchange(port, getRequest(QStringLiteral("/index.html"), "admin", "pw")).status, 200);
    // With all of these held open, FindFreeSlot still gives 1.
    EXPECT_EQ(window->FindFreeSlot(), 1);

    // Nor do 100 logins from 50 addresses whose password checks have not
    // ended: a listener is served beside them.
    std::atomic<bool> held{true};
    // The guard releases the blocked checks even if an ASSERT ends the test early.
    auto release = qScopeGuard([&] { held = false; });
    // Each password check blocks for as long as held is true.
    services.users->setPasswordCheck([&held](const RemoteUser &user, const QString &password) {
        while (held)
            QThread::msleep(2);
        return user.userPasswort == password;
    });
    // Only listener gets a verdict at once; dj's logins go to the blocking check.
    services.users->setKnownVerdict(
        [](const RemoteUser &user, const QString &password) -> std::optional<bool> {
            if (user.userName == QLatin1String("listener"))
                return user.userPasswort == password;
            return std::nullopt;
        });
    std::deque<test::RawConnection> logins;
    for (int i = 0; i < 100; ++i) {
        logins.emplace_back(port, QStringLiteral("127.0.0.%1").arg(2 + i % 50));
        logins.back().send(jsonRequest(R"({"command":"status"})", "dj", QStringLiteral("pw%1").arg(i)));
    }
    ASSERT_TRUE(
        test::waitUntil([&] { return window->engine().passwordGate().checksUnderWay() == 100; }, 10000));
    EXPECT_EQ(window->FindFreeSlot(), 1);
    EXPECT_EQ(json(R"({"command":"status"})", QStringLiteral("listener")).status, 200);

    // The checks end: every login is answered.
    held = false;
    for (auto &c : logins) {
        ASSERT_TRUE(c.waitClosed(10000));
        EXPECT_EQ(test::parseReply(c.received(), true).status, 403);
    }
    for (auto &c : idle)
        EXPECT_FALSE(c.isClosed());

    // A complete request on a held connection is answered.
    idle.back().send("\r\n");
    EXPECT_TRUE(idle.back().waitClosed());
    EXPECT_TRUE(idle.back().received().startsWith("HTTP/1.0 401"));
}

TEST_F(RemotegateWindowTest, RequestsAreServedOnceCompleteAndWithinLimits)
{
    // Header and body in separate pieces: one reply, with the body seen.
    // After each piece a request on another connection is answered: the
    // server has read the piece by then, and has not answered it.
    test::OpenConnection split(port);
    const QByteArray full = jsonRequest(R"({"command":"suche","param":"x"})", "admin", "pw");
    // cut is the position just after the blank line that ends the header. The body is sent as 5
    // bytes, then the rest.
    const qsizetype cut = full.indexOf("\r\n\r\n") + 4;
    split.send(full.left(cut));
    ASSERT_TRUE(split.waitConnected());
    EXPECT_EQ(json(R"({"command":"status"})").status, 200);
    EXPECT_TRUE(split.received().isEmpty());
    split.send(full.mid(cut, 5));
    EXPECT_EQ(json(R"({"command":"status"})").status, 200);
    EXPECT_TRUE(split.received().isEmpty());
    split.send(full.mid(cut + 5));
    ASSERT_TRUE(split.waitClosed());
    const auto reply = test::parseReply(split.received(), true);
    EXPECT_EQ(reply.json()["table"].toArray()[0].toObject()["query"].toString(), "suche:x");
    // One reply only, and it shows the body, which was seen whole.
    EXPECT_EQ(split.received().count("HTTP/1.0"), 1);

    // A 17 KiB header line is refused with 413.
    const QByteArray bigHeader =
        "GET /index.html HTTP/1.0\r\nX-Pad: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n";
    EXPECT_EQ(exchange(port, bigHeader).status, 413);
    // A declared body of 2 MiB is refused with 413 after just its first byte.
    const QByteArray bigBody =
        "POST /index.html HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
        QByteArray::number(2 * 1024 * 1024) + "\r\n\r\n{";
    EXPECT_EQ(exchange(port, bigBody).status, 413);
}

TEST_F(RemotegateWindowTest, AnIdleConnectionIsClosed)
{
    // The 300 ms timeout takes effect on the restart.
    window->setIdleTimeout(300);
    window->StopServer();
    window->StartServer();
    test::OpenConnection idle(port);
    // Half a request line, then silence: the connection is closed within 5 s, and a slot is free
    // again.
    idle.send("GET /index");
    EXPECT_TRUE(idle.waitClosed(5000));
    EXPECT_NE(window->FindFreeSlot(), 0);
}

TEST_F(RemotegateWindowTest, AFailingQueryIsAnswered500AndTheServerGoesOn)
{
    // failSearch makes the fake's search fail.
    services.failSearch = true;
    // Without "login" the query does not even run.
    EXPECT_EQ(json(R"({"command":"suche","param":"x"})", QStringLiteral("mixer")).status, 403);
    EXPECT_EQ(json(R"({"command":"suche","param":"x"})").status, 500);
    services.failSearch = false;
    EXPECT_EQ(json(R"({"command":"status"})").status, 200);
}

TEST_F(RemotegateWindowTest, LogKeepsTheNewestThousandLines)
{
    // 1005 lines are put at the top, then one request is made. The log is cut back to 1000 lines,
    // with the newest on top.
    for (int i = 0; i < 1005; ++i)
        window->listLog->insertItem(0, QString::number(i));
    exchange(port, getRequest(QStringLiteral("/latest.html"), "admin", "pw"));
    window->flushLog();
    EXPECT_EQ(window->listLog->count(), 1000);
    EXPECT_TRUE(window->listLog->item(0)->text().endsWith("/latest.html"));
}

TEST_F(RemotegateWindowTest, ALargeValueInTheLogCostsNoTimeWhileItsEchoWaitsForItsReader)
{
    window->show();
    // The admin (the one account that may send a body this large) sends a
    // command of 900 kB and reads no more than the start of its echo.
    test::RawConnection echo(QStringLiteral("127.0.0.2"));
    echo.setReceiveBuffer(4096);
    echo.setMaxSegment(1024);
    ASSERT_TRUE(echo.connectTo(port));
    echo.send(jsonRequest(R"({"command":")" + QByteArray(900 * 1000, 'a') + R"("})", "admin", "pw"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The connection is read 64 bytes at a time, until the status line has arrived.
            echo.read(64);
            return echo.received().contains('\n');
        },
        20000));
    EXPECT_TRUE(echo.received().startsWith("HTTP/1.0 200"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return window->listLog->count() > 0 && window->listLog->item(0)->text().contains("aaaa"); },
        5000));
    // The logged line is cut to under 1000 characters, even though the value is 900 000 characters
    // long.
    EXPECT_LT(window->listLog->item(0)->text().size(), 1000);

    // Meanwhile the window goes on: three more requests logged, a second
    // apart, while the echo is still not read. The server's thread (this
    // one) is idle but for them.
    timespec start{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < 3; ++i) {
        exchange(port, getRequest(QStringLiteral("/marker%1.html").arg(i), "listener", "pw"));
        const QString marker = QStringLiteral("/marker%1.html").arg(i);
        QEventLoop loop;
        QTimer look;
        // A local event loop checks every 50 ms and lets the window work meanwhile. It stops once
        // the marker is on top, or after 20 s.
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (window->listLog->item(0)->text().endsWith(marker) || wall.hasExpired(20000))
                loop.quit();
        });
        look.start(50);
        loop.exec();
        ASSERT_TRUE(window->listLog->item(0)->text().endsWith(marker));
    }
    timespec end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const double cpuMs =
        double(end.tv_sec - start.tv_sec) * 1000.0 + double(end.tv_nsec - start.tv_nsec) / 1e6;
    EXPECT_LT(cpuMs, 0.1 * double(wall.elapsed())) << cpuMs << " ms of CPU in " << wall.elapsed() << " ms";
    // The echo connection is still open after all of this.
    EXPECT_FALSE(echo.isClosed());
}

TEST_F(RemotegateWindowTest, CaptionAndWindowNamesAfterStopAndStart)
{
    // The program name is the key in the Window.names section.
    const QString key = shell::programName();
    json(R"({"command":"status"})", QStringLiteral("dj"));
    const QString caption = window->windowTitle();
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Tavolier Server ")));
    // The caption ends with the port and 4 free connections after the dj's request.
    EXPECT_TRUE(caption.endsWith(QStringLiteral(":%1 (freie Verbindungen:4)").arg(port)))
        << qPrintable(caption);
    // The caption reaches the settings later, so the check waits up to 20 s.
    EXPECT_TRUE(test::waitUntil(
        [&] { return context->settings().GetKeyValue(QStringLiteral("Window.names"), key) == caption; },
        20000));

    window->StopServer();
    // Stopping resets the caption to the plain title and enables the start button.
    EXPECT_EQ(window->windowTitle(), "Tavolier Server");
    EXPECT_FALSE(window->isListening());
    EXPECT_TRUE(window->commandServerStart->isEnabled());
    window->StartServer();
    ASSERT_TRUE(window->isListening());
    // Starting again restores the same caption.
    EXPECT_EQ(window->windowTitle(), caption);
    EXPECT_FALSE(window->commandServerStart->isEnabled());
    EXPECT_EQ(json(R"({"command":"status"})").status, 200);
}

TEST_F(RemotegateWindowTest, TheCaptionGoesToTheSettingsWithoutHoldingUpTheServer)
{
    // Another program holds the settings file for writing. A new client
    // changes the caption; the window shows it at once, requests are
    // answered meanwhile, and the settings get it once the file is free.
    const QString key = shell::programName();
    // Holding this lock stands for another program writing the settings file.
    QLockFile held(data + QStringLiteral("/tavolier4.ini.lock"));
    ASSERT_TRUE(held.tryLock(20000));
    EXPECT_EQ(json(R"({"command":"status"})", QStringLiteral("dj")).status, 200);
    const QString caption = window->windowTitle();
    EXPECT_TRUE(caption.endsWith(QStringLiteral("(freie Verbindungen:4)"))) << qPrintable(caption);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(json(R"({"command":"status"})", QStringLiteral("dj")).status, 200);
    // While the file is held, the settings do not have the caption yet.
    EXPECT_NE(context->settings().GetKeyValue(QStringLiteral("Window.names"), key), caption);
    held.unlock();
    EXPECT_TRUE(test::waitUntil(
        [&] { return context->settings().GetKeyValue(QStringLiteral("Window.names"), key) == caption; },
        20000));
}

TEST_F(RemotegateWindowTest, ServerFieldsHoldNumbersAndStoreThem)
{
    window->StopServer();
    // Non-digits are dropped ("45a" becomes "45") and an empty field becomes "0". A valid value is
    // stored under Value/server.max.rows.
    window->textMaxRows->setText(QStringLiteral("45a"));
    EXPECT_EQ(window->textMaxRows->text(), "45");
    window->textMaxRows->setText(QString());
    EXPECT_EQ(window->textMaxRows->text(), "0");
    window->textMaxRows->setText(QStringLiteral("12"));
    EXPECT_EQ(ini::GetPrivateProfileString(QStringLiteral("Value"), QStringLiteral("server.max.rows"),
                                           QString(), data + QStringLiteral("/tavolier4.ini")),
              "12");
}

} // namespace
} // namespace tvl
