/*
 * Builds the sample editor harness on top of PanelTest: a station double in the Player role, a
 * message endpoint, and the panel, cue-point model and SampleMixerModel wired to them. The helpers
 * write hand-overs, load the editor, send player messages and read what the player received.
 */
#include "tests/cueeditor/EditorFixture.h"

#include "platform/jet/Jet.h"
#include "tests/support/WaitUntil.h"

#include <QFileInfo>
#include <QSignalSpy>

namespace tvl::test {

void EditorTest::SetUp()
{
    PanelTest::SetUp();
    station2 = std::make_unique<StationDouble>(dataDir, QList<StationRole>{StationRole::Player});
    ASSERT_TRUE(station2->isPublished());
    message = std::make_unique<gxmessage::GXMessage>();
    panel = makePanel();
    cues = std::make_unique<CuePointsModel>(bus);
    editor = std::make_unique<SampleMixerModel>(*settingsModule, bus, *panel, *cues, *message, window);
}

// The editor is built over panel, cues and message, so it is released first, in the reverse of
// construction order.
void EditorTest::TearDown()
{
    editor.reset();
    cues.reset();
    panel.reset();
    message.reset();
    station2.reset();
    PanelTest::TearDown();
}

// Writes a hand-over that carries the Player's message handle. For /m/a.b.mp3 the title is a.b and
// the path is /m/ with its trailing slash.
HandOver EditorTest::handOverOf(const QString &file, const QString &fid, qint32 plid, qint32 start,
                                qint32 stop)
{
    HandOver h;
    h.sFID = fid;
    h.sDatei = file;
    h.sFileName = file;
    h.lGxMessageHandle = station2->messageHandle(StationRole::Player);
    h.lPlID = plid;
    h.lStartFrame = start;
    h.lStopFrame = stop;
    h.sInterpret = "Die Ärzte";
    h.sTitel = QFileInfo(file).completeBaseName();
    h.sPath = QFileInfo(file).absolutePath() + "/";
    EXPECT_TRUE(station2->writeHandOver(h));
    return h;
}

bool EditorTest::loadEditor()
{
    QSignalSpy shown(panel.get(), &SamplePanelModel::imageShown);
    editor->Load();
    // Loading counts as done once the panel has shown its first image, waiting up to 20 seconds.
    return waitUntil([&] { return shown.count() > 0; }, 20000);
}

void EditorTest::playerSends(qint32 msg)
{
    station2->send(StationRole::Player, message->MessageHandle(), msg, 0, 0);
}

QList<qint32> EditorTest::playerReceived() const
{
    QList<qint32> numbers;
    for (const ReceivedMessage &m : station2->received(StationRole::Player))
        numbers << m.message;
    return numbers;
}

bool EditorTest::waitForPlayer(qint32 msg, int timeoutMs)
{
    return waitUntil([&] { return playerReceived().contains(msg); }, timeoutMs);
}

// Sends a marker to the station role through the editor's message object, then restores its
// previous target. It returns, in order, the messages that arrived before the marker. The list is
// rebuilt on each poll; after 10 seconds without the marker, the test fails.
QList<qint32> EditorTest::receivedUntilNow(StationDouble &station, StationRole role)
{
    constexpr qint32 Marker = 7007; // a number no program acts on
    const qint32 target = message->Target();
    message->SetTarget(station.messageHandle(role));
    message->Send(Marker, 0, 0);
    message->SetTarget(target);
    QList<qint32> numbers;
    const bool arrived = waitUntil(
        [&] {
            numbers.clear();
            for (const ReceivedMessage &m : station.received(role)) {
                if (m.message == Marker)
                    return true;
                numbers << m.message;
            }
            return false;
        },
        10000);
    EXPECT_TRUE(arrived) << "the marker did not arrive";
    return numbers;
}

qint64 EditorTest::count(const QString &sql, const QVariantList &params)
{
    jet::Database db(station->path());
    // Returns the first column of the query's current row as a long, so sql should be a count or
    // another single value.
    return db.OpenRecordset(sql, params).Fields(0).AsLong();
}

} // namespace tvl::test
