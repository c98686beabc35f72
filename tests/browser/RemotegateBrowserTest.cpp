// The web client in headless chromium against the Remotegate program, with
// the station double as player: the browser logs in, sees the double's
// status, searches, wishes a track and presses Mix, which the double receives.
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/webserver/RemotegateProcess.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace tvl::test {
namespace {

TEST(RemotegateBrowser, LogsInSeesStatusSearchesWishesAndMixes)
{
    const QString chromium = qEnvironmentVariable("CHROMIUM", QStringLiteral("/usr/bin/chromium"));
    ASSERT_TRUE(QFileInfo(chromium).isExecutable()) << "chromium is missing: make deps installs it";
    ASSERT_TRUE(QFileInfo::exists(sourcePath(QStringLiteral("tests/browser/node_modules/playwright-core"))))
        << "run npm ci in tests/browser (make deps does)";

    RemotegateProcess program;
    const SmallLibrary lib = program.createLibrary();
    StationDouble station(program.dataFolder(), {StationRole::Player});
    ASSERT_TRUE(station.isPublished());
    CurrentStatus status;
    status.Titel = QStringLiteral("Morning Song");
    status.Interpret = QStringLiteral("The Band");
    status.PlayerPlay = QStringLiteral("1");
    status.Position = 60000;
    status.PositionStopp = 180000;
    status.PercentPosition = 33;
    ASSERT_TRUE(station.setPlayerStatus(status));
    ASSERT_TRUE(program.start()) << qPrintable(program.output());

    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TVL_URL"), QStringLiteral("http://127.0.0.1:%1").arg(program.port()));
    env.insert(QStringLiteral("TVL_USER"), QStringLiteral("admin"));
    env.insert(QStringLiteral("TVL_PASSWORD"), program.adminPassword());
    env.insert(QStringLiteral("TVL_PROFILE"), freshDir(QStringLiteral("chromium-profile")));
    env.insert(QStringLiteral("CHROMIUM"), chromium);
    env.insert(QStringLiteral("TVL_EXPECT_TITLE"), status.Titel);
    env.insert(QStringLiteral("TVL_SEARCH"), QStringLiteral("Wester"));
    env.insert(QStringLiteral("TVL_WISH_TITLE"), QStringLiteral("Westerland"));
    env.insert(QStringLiteral("TVL_WISH_TAB"), QStringLiteral("playlist"));
    node.setProcessEnvironment(env);
    node.setProcessChannelMode(QProcess::MergedChannels);
    node.start(QStringLiteral("node"), {sourcePath(QStringLiteral("tests/browser/remotegate.mjs"))});
    // The event loop runs meanwhile, so the double takes its messages.
    const bool ended = waitUntil([&] { return node.state() == QProcess::NotRunning; }, 120000);
    if (!ended) {
        node.kill();
        node.waitForFinished(5000);
    }
    const QString log = QString::fromUtf8(node.readAll());
    ASSERT_TRUE(ended) << qPrintable(log);
    ASSERT_EQ(node.exitCode(), 0) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("done"))) << qPrintable(log);

    // The admin's wish goes into the playing playlist.
    EXPECT_EQ(program.playlistFids(lib.playing), (QStringList{lib.waterloo, lib.westerland}));
    const auto commands = [&] {
        QList<std::pair<qint32, qint32>> out;
        for (const auto &m : station.received(StationRole::Player))
            if (m.message == 1059)
                out.append({m.value1, m.value2});
        return out;
    };
    EXPECT_TRUE(waitUntil([&] { return commands().contains({4, 0}); }, 5000));
    EXPECT_TRUE(commands().contains({1079, lib.playing}));
}

} // namespace
} // namespace tvl::test
