// The web client in headless chromium against the Remotegate program, with
// the station double as player. remotegate.mjs drives the browser as the
// guest and as admin on a phone and a desktop screen; this side builds the
// library, plays the player, stops and starts the server and holds slow
// readers of a large picture when the script asks, and checks what reached
// the station.
#include "tests/support/FixtureDb.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/webserver/HttpClient.h"
#include "tests/webserver/RemotegateProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <deque>

namespace tvl::test {
namespace {

// The player plays "Waterloo" from the playing playlist, "99 Luftballons"
// comes next from it; the wish list holds "Westerland"; "Stille" has no
// length, so it can be wished nowhere.
struct BrowserLibrary {
    QString westerland, waterloo, luftballons, stille;
    int playing = 0, wishList = 0;
    int plidWaterloo = 0, plidLuftballons = 0;
};

BrowserLibrary createLibrary(const QString &path)
{
    FixtureDb db(path);
    BrowserLibrary lib;
    lib.westerland =
        db.addTrack(QStringLiteral("Die Ärzte"), QStringLiteral("Westerland"),
                    {{QStringLiteral("Album"), QStringLiteral("Das ist nicht die ganze Wahrheit")},
                     {QStringLiteral("Jahr"), QStringLiteral("1988")}});
    lib.waterloo = db.addTrack(QStringLiteral("Abba"), QStringLiteral("Waterloo"),
                               {{QStringLiteral("Album"), QStringLiteral("Waterloo")},
                                {QStringLiteral("Jahr"), QStringLiteral("1974")},
                                {QStringLiteral("DTimeMsec"), 167000}});
    lib.luftballons = db.addTrack(QStringLiteral("Nena"), QStringLiteral("99 Luftballons"),
                                  {{QStringLiteral("Album"), QStringLiteral("Nena")},
                                   {QStringLiteral("Jahr"), QStringLiteral("1983")},
                                   {QStringLiteral("DTimeMsec"), 232000}});
    lib.stille =
        db.addTrack(QStringLiteral("Pause"), QStringLiteral("Stille"), {{QStringLiteral("DTimeMsec"), 0}});
    lib.playing = db.addPlaylist(QStringLiteral("Sendung"), db.addGroup(QStringLiteral("Morgen")),
                                 {{QStringLiteral("IsPlay"), true}});
    lib.plidWaterloo = db.addEntry(lib.playing, lib.waterloo);
    lib.plidLuftballons = db.addEntry(lib.playing, lib.luftballons);
    lib.wishList = db.addPlaylist(QStringLiteral("Wunschliste"), -2);
    db.addEntry(lib.wishList, lib.westerland);
    return lib;
}

TEST(RemotegateBrowser, GuestAndAdminOnPhoneAndDesktopOutageAndLoginAgain)
{
    const QString chromium = qEnvironmentVariable("CHROMIUM", QStringLiteral("/usr/bin/chromium"));
    ASSERT_TRUE(QFileInfo(chromium).isExecutable()) << "chromium is missing: make deps installs it";
    ASSERT_TRUE(QFileInfo::exists(sourcePath(QStringLiteral("tests/browser/node_modules/playwright-core"))))
        << "run npm ci in tests/browser (make deps does)";

    RemotegateProcess program;
    const BrowserLibrary lib = createLibrary(program.databasePath());
    StationDouble station(program.dataFolder(), {StationRole::Player});
    ASSERT_TRUE(station.isPublished());
    CurrentStatus status;
    status.Titel = QStringLiteral("Waterloo");
    status.Interpret = QStringLiteral("Abba");
    status.PlayerPlay = QStringLiteral("1");
    status.PlayerFID = lib.waterloo;
    status.PlayerFIDNext = lib.luftballons;
    status.PlayerPLID = QString::number(lib.plidWaterloo);
    status.PlayerPLIDNext = QString::number(lib.plidLuftballons);
    status.Position = 60000;
    status.PositionStopp = 167000;
    status.PercentPosition = 36;
    ASSERT_TRUE(station.setPlayerStatus(status));
    // A picture larger than the system's socket buffers take in while the
    // client does not read (up to 4 MB for the sender on Linux).
    QDir().mkpath(program.dataFolder() + QStringLiteral("/Image"));
    QFile big(program.dataFolder() + QStringLiteral("/Image/big.jpg"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(6 * 1024 * 1024, 'j'));
    big.close();
    ASSERT_TRUE(program.start()) << qPrintable(program.output());

    const QString shots = QDir(binDir() + QStringLiteral("/../screenshots")).absolutePath();
    QDir().mkpath(shots);
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TVL_URL"), QStringLiteral("http://127.0.0.1:%1").arg(program.port()));
    env.insert(QStringLiteral("TVL_ADMIN_PASSWORD"), program.adminPassword());
    env.insert(QStringLiteral("TVL_PROFILE"), freshDir(QStringLiteral("chromium-profile")));
    env.insert(QStringLiteral("TVL_SHOTS"), shots);
    env.insert(QStringLiteral("CHROMIUM"), chromium);
    node.setProcessEnvironment(env);
    node.setProcessChannelMode(QProcess::MergedChannels);
    QString log;
    int serverStops = 0;
    std::deque<RawConnection> readers;
    QObject::connect(&node, &QProcess::readyRead, [&] {
        while (node.canReadLine()) {
            const QString line = QString::fromUtf8(node.readLine());
            log += line;
            // The script waits for the answer; the event loop runs meanwhile
            // in waitUntil, so the double keeps taking its messages.
            if (line.startsWith(QLatin1String("need: stop"))) {
                program.stop();
                ++serverStops;
                node.write(program.isRunning() ? "failed\n" : "ok\n");
            } else if (line.startsWith(QLatin1String("need: start"))) {
                node.write(program.start() ? "ok\n" : "failed\n");
            } else if (line.startsWith(QLatin1String("need: hold"))) {
                // Slow readers of the picture, more than there are slots,
                // from ten addresses (within what one address may hold);
                // meanwhile the player goes on to another track.
                bool connected = true;
                for (int i = 0; i < 110; ++i) {
                    readers.emplace_back(QStringLiteral("127.0.0.%1").arg(2 + i % 10));
                    readers.back().setReceiveBuffer(4096);
                    connected = readers.back().connectTo(program.port()) && connected;
                    readers.back().send("GET /vimages/big.jpg HTTP/1.0\r\n\r\n");
                }
                CurrentStatus next = status;
                next.Titel = QStringLiteral("Westerland");
                next.Interpret = QStringLiteral("Die Ärzte");
                node.write(connected && station.setPlayerStatus(next) ? "ok\n" : "failed\n");
            } else if (line.startsWith(QLatin1String("need: release"))) {
                readers.clear();
                node.write(station.setPlayerStatus(status) ? "ok\n" : "failed\n");
            }
        }
    });
    node.start(QStringLiteral("node"), {sourcePath(QStringLiteral("tests/browser/remotegate.mjs"))});
    const bool ended = waitUntil([&] { return node.state() == QProcess::NotRunning; }, 510000);
    if (!ended) {
        node.kill();
        node.waitForFinished(5000);
    }
    log += QString::fromUtf8(node.readAll());
    ASSERT_TRUE(ended) << qPrintable(log);
    ASSERT_EQ(node.exitCode(), 0) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("\ndone"))) << qPrintable(log);
    EXPECT_EQ(serverStops, 1);

    // The guest's accepted wish is on the wish list, once; admin's went into
    // the playing playlist.
    EXPECT_EQ(program.playlistFids(lib.wishList), (QStringList{lib.westerland, lib.luftballons}));
    EXPECT_EQ(program.playlistFids(lib.playing),
              (QStringList{lib.waterloo, lib.luftballons, lib.westerland}));
    QList<std::pair<qint32, qint32>> commands;
    for (const auto &m : station.received(StationRole::Player))
        if (m.message == 1059)
            commands.append({m.value1, m.value2});
    for (const auto &expected : QList<std::pair<qint32, qint32>>{
             {2, 0}, {4, 0}, {41, 0}, {39, 1}, {39, 6}, {40, 0}, {1046, 0}, {1047, 0}, {1079, lib.playing}})
        EXPECT_TRUE(commands.contains(expected)) << expected.first << " " << expected.second;
}

} // namespace
} // namespace tvl::test
