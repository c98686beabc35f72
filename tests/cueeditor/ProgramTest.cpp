// The Cuesmith program end to end, offscreen, with the station double in a
// process of its own as the player: a hand-over by start and by message,
// a second start that leaves the first alone, and closing by message.
#include "platform/ini/Ini.h"
#include "tests/cueeditor/CuesmithFixture.h"
#include "tests/support/HostileSkin.h"
#include "tests/support/StationDouble.h"
#include "tests/support/StationDoubleProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

using namespace tvl;
using tvl::test::CuesmithTest;

namespace {

constexpr qint32 MsgSetSoundCard = 1036;
constexpr qint32 MsgCueLoadTrack = 1229;
constexpr qint32 MsgCueClose = 1230;
constexpr qint32 MsgCueReady = 1231;

class ProgramTest : public CuesmithTest {
protected:
    test::HandOver handOver(const QString &fixture, const QString &fid)
    {
        QDir().mkpath(dataDir + "/Musik");
        const QString file = dataDir + "/Musik/" + fixture;
        QFile::copy(test::sourcePath("tests/fixtures/" + fixture), file);
        const test::HandOver h = test::libraryHandOver(
            fid, file, player.messageHandle(test::StationRole::Player), "Double", fixture);
        EXPECT_TRUE(player.writeHandOver(h));
        return h;
    }

    // Starts the editor; its message handle, 0 when it did not come up.
    qint32 startEditor(QProcess &editor)
    {
        editor.setProgram(test::binDir() + "/Cuesmith");
        editor.start();
        QByteArray out;
        if (!test::waitUntil(
                [&] {
                    out += editor.readAllStandardOutput();
                    return out.contains("message handle");
                },
                15000))
            return 0;
        return QRegularExpression("message handle (\\d+)").match(QString::fromUtf8(out)).captured(1).toInt();
    }

    bool hasMessage(qint32 number)
    {
        for (const test::ReceivedMessage &m : player.received())
            if (m.message == number)
                return true;
        return false;
    }

    test::StationDoubleProcess player;
};

} // namespace

TEST_F(ProgramTest, HandOverByStartAndMessageThenClose)
{
    ASSERT_TRUE(player.start(dataDir, {test::StationRole::Player}));
    handOver("tempo100-140.mp3", station->addTrack("Double", "One"));

    QProcess editor;
    const qint32 handle = startEditor(editor);
    ASSERT_GT(handle, 0) << editor.readAllStandardError().toStdString();
    EXPECT_TRUE(iniText().contains("Handle.Cuesmith=" + QString::number(handle)));

    // The start's track is computed and cached.
    ASSERT_TRUE(test::waitUntil([&] { return QFile(dataDir + "/cueimage.mdb").size() > 20000; }, 20000));

    // A second start ends at once and leaves the first running.
    QProcess second;
    second.setProgram(test::binDir() + "/Cuesmith");
    second.start();
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(editor.state(), QProcess::Running);

    handOver("cbr44.mp3", station->addTrack("Double", "Two"));
    ASSERT_TRUE(player.send(test::StationRole::Player, handle, MsgCueLoadTrack, 0, 0));
    ASSERT_TRUE(test::waitUntil([&] { return hasMessage(MsgCueReady); }, 10000));
    for (const test::ReceivedMessage &r : player.received()) {
        if (r.message == MsgCueReady) {
            EXPECT_GT(r.value2, 0); // the editor window's handle
        }
    }

    ASSERT_TRUE(player.send(test::StationRole::Player, handle, MsgCueClose, 0, 0));
    ASSERT_TRUE(editor.waitForFinished(10000));
    EXPECT_EQ(editor.exitCode(), 0);
    EXPECT_TRUE(iniText().contains("PosTop="));
    EXPECT_TRUE(iniText().contains("mnuCuesmithPosZeiger=-1"));
}

TEST_F(ProgramTest, ASkinTooCostlyToDrawNeitherHoldsTheFirstMessageNorGoesUnsaid)
{
    // A polygon of 1,000 points zigzagging across a large picture, in the
    // skin the window, the monitor panel and the cue-point dialog read:
    // read once, refused at once, said once; the built-in skin stands in.
    writeFile(dataDir + "/Skin/zigzag.skn", test::defaultSkinWith(test::zigzagPicture()));
    ini::WritePrivateProfileString("Global", "SkinFileName", "zigzag.skn", dataDir + "/tavolier4.ini");
    ASSERT_TRUE(player.start(dataDir, {test::StationRole::Player}));
    handOver("cbr44.mp3", station->addTrack("Double", "Zigzag"));

    QProcess editor;
    const qint32 handle = startEditor(editor);
    ASSERT_GT(handle, 0) << editor.readAllStandardError().toStdString();
    handOver("tempo100-140.mp3", station->addTrack("Double", "Next"));
    ASSERT_TRUE(player.send(test::StationRole::Player, handle, MsgCueLoadTrack, 0, 0));
    ASSERT_TRUE(test::waitUntil([&] { return hasMessage(MsgCueReady); }, 20000));
    ASSERT_TRUE(player.send(test::StationRole::Player, handle, MsgCueClose, 0, 0));
    ASSERT_TRUE(editor.waitForFinished(10000));
    const QString errors = QString::fromUtf8(editor.readAllStandardError());
    EXPECT_EQ(errors.count("zigzag.skn"), 1) << errors.toStdString();
    EXPECT_TRUE(
        errors.contains(R"(pictures[3] "zigzag" / shapes[0]: the skin's shapes are too much to draw)"))
        << errors.toStdString();
}

TEST_F(ProgramTest, ABurstBeforeTheCloseMessageAndHandOversBehindItDoNotKeepItRunning)
{
    test::StationDouble double_(dataDir, {test::StationRole::Player});
    const qint32 playerHandle = double_.messageHandle(test::StationRole::Player);
    QDir().mkpath(dataDir + "/Musik");
    const QString file = dataDir + "/Musik/cbr44.mp3";
    QFile::copy(test::sourcePath("tests/fixtures/cbr44.mp3"), file);
    const test::HandOver h =
        test::libraryHandOver(station->addTrack("Double", "Burst"), file, playerHandle, "Double", "Burst");
    ASSERT_TRUE(double_.writeHandOver(h));

    QProcess editor;
    const qint32 handle = startEditor(editor);
    ASSERT_GT(handle, 0) << editor.readAllStandardError().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return QFile(dataDir + "/cueimage.mdb").size() > 20000; }, 20000));

    // 5,000 requests to choose the sound card again, the close message, and
    // 5,000 hand-overs the player sends after it.
    constexpr int burst = 5000;
    for (int i = 0; i < burst; ++i)
        ASSERT_NE(double_.send(test::StationRole::Player, handle, MsgSetSoundCard, 0, 0),
                  gxmessage::SendResult::Dropped);
    ASSERT_NE(double_.send(test::StationRole::Player, handle, MsgCueClose, 0, 0),
              gxmessage::SendResult::Dropped);
    for (int i = 0; i < burst; ++i)
        double_.send(test::StationRole::Player, handle, MsgCueLoadTrack, 0, 0);

    // It ends within the limit it keeps without a burst, and answers no
    // hand-over after the close.
    ASSERT_TRUE(test::waitUntil([&] { return editor.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(editor.exitCode(), 0);
    for (const test::ReceivedMessage &m : double_.received())
        EXPECT_NE(m.message, MsgCueReady);
}
