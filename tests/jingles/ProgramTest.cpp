// The Stingerdeck program end to end: started offscreen on a temporary data
// folder of its own, the station double in the test's process as the jingle
// mixer.
#include "jingles/Stingerdeck.h"
#include "platform/ini/Ini.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/HostileSkin.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace tvl::test {
namespace {

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh root. A registry.ini under etc, passed as TAVOLIER_SYSCONFDIR
        // below, sets AppPathConfig; data sits under the XDG_DATA_HOME given to the process.
        root = freshDir(QStringLiteral("stingerdeck"));
        QDir().mkpath(root + QStringLiteral("/etc"));
        ini::WritePrivateProfileString(QStringLiteral("Software\\gorvex\\Tavolier4"),
                                       QStringLiteral("AppPathConfig"), QStringLiteral("user.normal"),
                                       root + QStringLiteral("/etc/registry.ini"));
        data = root + QStringLiteral("/data/Tavolier");
        QDir().mkpath(data);
        // The program folder's tavolier.ini becomes the data folder's tavolier4.ini, which
        // setting() then edits.
        ASSERT_TRUE(
            QFile::copy(binDir() + QStringLiteral("/tavolier.ini"), data + QStringLiteral("/tavolier4.ini")));
        // One track with a single jingle entry, frames 10 to 30 at Volume 9000, and one player.
        FixtureDb db(data + QStringLiteral("/jingles.mdb"));
        const QString fid =
            db.addTrack(QStringLiteral("Station"), QStringLiteral("ID"),
                        {{"Path", sourcePath(QStringLiteral("tests/fixtures/"))}, {"DName", "cbr44.mp3"}});
        const int nid = db.addPlaylist(QStringLiteral("Jingles"), db.addGroup(QStringLiteral("Station")));
        db.addEntry(nid, fid, {{"FrameStart", 10}, {"FrameStop", 30}, {"Volume", 9000}});
        setting(QStringLiteral("DBName"), db.path());
        setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Offscreen drawing and a null audio device let the program run without a display or sound
        // hardware.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TAVOLIER_AUDIO_DEVICE"), QStringLiteral("null"));
        env.insert(QStringLiteral("TAVOLIER_SYSCONFDIR"), root + QStringLiteral("/etc"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        process.setProcessEnvironment(env);
        process.setProgram(binDir() + QStringLiteral("/Stingerdeck"));
    }
    void TearDown() override
    {
        // A program still running after a failed test is killed so it cannot outlive the test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    void setting(const QString &key, const QString &value)
    {
        ini::WritePrivateProfileString(QStringLiteral("Global"), key, value,
                                       data + QStringLiteral("/tavolier4.ini"));
    }
    QString setting(const QString &key)
    {
        return ini::GetPrivateProfileString(QStringLiteral("Global"), key, QString(),
                                            data + QStringLiteral("/tavolier4.ini"));
    }
    bool started()
    {
        process.start();
        // Waits up to 20 s for "Stingerdeck:" on stdout or for an exit; it counts as started only
        // if still running.
        return waitUntil(
                   [&] {
                       return output().contains("Stingerdeck:") || process.state() == QProcess::NotRunning;
                   },
                   20000) &&
               process.state() == QProcess::Running;
    }
    QByteArray output()
    {
        // readAllStandardOutput consumes what it reads, so output is collected in m_output for
        // later checks.
        m_output += process.readAllStandardOutput();
        return m_output;
    }
    bool ended(int timeoutMs)
    {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }
    QList<std::pair<qint32, qint32>> mixerGot(qint32 message)
    {
        QList<std::pair<qint32, qint32>> got;
        for (const ReceivedMessage &m : station->received(StationRole::JingleMixer))
            if (m.message == message)
                got.append({m.value1, m.value2});
        return got;
    }

    QString root, data;
    QProcess process;
    QByteArray m_output;
    std::unique_ptr<StationDouble> station;
};

TEST_F(Program, PlaysOnTheMixersCommandAndEndsOnceTheMixerIsGone)
{
    station = std::make_unique<StationDouble>(data, QList<StationRole>{StationRole::JingleMixer});
    ASSERT_TRUE(station->isPublished());
    ASSERT_TRUE(started()) << output().constData() << process.readAllStandardError().constData();
    // The program writes its message handle into the ini and prints it on stdout.
    const qint32 handle = setting(QStringLiteral("Jingle.Player.Handle")).toInt();
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(output().contains(QByteArray::number(handle)));

    // After one start command the mixer must get a stop report of (0, 0) and exactly one start
    // report.
    station->send(StationRole::JingleMixer, handle, Stingerdeck::MsgJingleStart, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return mixerGot(Stingerdeck::MsgJingleStopped).contains({0, 0}); }, 10000));
    EXPECT_EQ(mixerGot(Stingerdeck::MsgJingleStart), (QList<std::pair<qint32, qint32>>{{0, 0}}));

    // Closing the mixer: the watchdog ends the program within its 5 s tick.
    station.reset();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(ended(12000));
    // Ending within 11 s, after a 5 s tick, shows the program did not wait for a longer timeout.
    EXPECT_LT(timer.elapsed(), 11000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(Program, ABurstOfReloadsDoesNotKeepItRunningOnceTheMixerIsGone)
{
    station = std::make_unique<StationDouble>(data, QList<StationRole>{StationRole::JingleMixer});
    ASSERT_TRUE(started()) << process.readAllStandardError().constData();
    const qint32 handle = setting(QStringLiteral("Jingle.Player.Handle")).toInt();
    ASSERT_GT(handle, 0);

    // 5,000 requests to reload the list, then the mixer goes (its control
    // hands over what still waits for the player as it goes).
    for (int i = 0; i < 5000; ++i)
        ASSERT_NE(station->send(StationRole::JingleMixer, handle, Stingerdeck::MsgJingleReload, 0, 0),
                  gxmessage::SendResult::Dropped);
    station.reset();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(ended(12000));
    EXPECT_LT(timer.elapsed(), 11000); // the watchdog's 5 s tick, as without a burst
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(Program, ASkinTooCostlyToDrawNeitherHoldsTheStartNorGoesUnsaid)
{
    // A polygon of 1,000 points zigzagging across a large picture, in the
    // skin the window and every slot read: read once, refused at once, said
    // once; the built-in skin stands in.
    QDir().mkpath(data + QStringLiteral("/Skin"));
    QFile skin(data + QStringLiteral("/Skin/zigzag.skn"));
    ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
    skin.write(defaultSkinWith(zigzagPicture()));
    skin.close();
    setting(QStringLiteral("SkinFileName"), QStringLiteral("zigzag.skn"));
    station = std::make_unique<StationDouble>(data, QList<StationRole>{StationRole::JingleMixer});
    ASSERT_TRUE(started()) << process.readAllStandardError().constData();
    const qint32 handle = setting(QStringLiteral("Jingle.Player.Handle")).toInt();
    ASSERT_GT(handle, 0);
    station->send(StationRole::JingleMixer, handle, Stingerdeck::MsgJingleStart, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return mixerGot(Stingerdeck::MsgJingleStart).contains({0, 0}); }, 20000));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // The skin's name appears exactly once in stderr, although the window and every slot read the
    // skin.
    EXPECT_EQ(errors.count(QStringLiteral("zigzag.skn")), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(
        QStringLiteral(R"(pictures[3] "zigzag" / shapes[0]: the skin's shapes are too much to draw)")))
        << errors.toStdString();
}

TEST_F(Program, EndsAtTheFirstWatchdogTickWithoutAMixer)
{
    // Mixer handle 0 means no mixer, so no station double is made and the program must end on its
    // own, naming the missing mixer on stderr.
    setting(QStringLiteral("Jingle.Mixer.Handle"), QStringLiteral("0"));
    ASSERT_TRUE(started()) << process.readAllStandardError().constData();
    ASSERT_TRUE(ended(12000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains("kein Jingle-Mischer"));
}

} // namespace
} // namespace tvl::test
