// The Cuesmith program end to end, offscreen, with the station double in a
// process of its own as the player: a hand-over by start and by message,
// a second start that leaves the first alone, and closing by message.
#include "tests/cueeditor/CuesmithFixture.h"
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
    editor.setProgram(test::binDir() + "/Cuesmith");
    editor.start();
    QByteArray out;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            out += editor.readAllStandardOutput();
            return out.contains("message handle");
        },
        15000))
        << editor.readAllStandardError().toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression("message handle (\\d+)").match(QString::fromUtf8(out));
    ASSERT_TRUE(m.hasMatch());
    const qint32 handle = m.captured(1).toInt();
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
