/*
 * Prepares each jingle-deck test in a fresh data folder: a jingles database with a "Jingles"
 * playlist under a "Station" group, plus [Global] settings in tavolier4.ini that point DBName at
 * it and turn off fades. The context, the optional station double acting as mixer, and the
 * Stingerdeck are made only in makeDeck, so settings written after SetUp but before startDeck
 * still count. Helpers add tracks and entries, send and collect mixer messages, and settled()
 * waits for the message traffic already started to finish. TearDown releases the deck before the
 * station and the context it was built on, then restores the NullDevice switches.
 */
#include "tests/jingles/JingleDeckFixture.h"

#include "foundation/Mod_API.h"
#include "platform/gxmplay/AudioOutput.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

namespace tvl::test {

void JingleDeckTest::SetUp()
{
    // The base class's SetUp comes first; dataDir and the ini written below depend on it.
    DataFolderTest::SetUp();
    GetDataPath(); // provisions the data folder from the program folder
    db.emplace(dataDir + QStringLiteral("/jingles.mdb"));
    // Entries go to jingleList unless a test names another playlist.
    jingleList = db->addPlaylist(QStringLiteral("Jingles"), db->addGroup(QStringLiteral("Station")));
    setting(QStringLiteral("DBName"), db->path());
    // Without fades a slot delivers its range sample for sample.
    setting(QStringLiteral("Jingle.FadeInTime"), QStringLiteral("0"));
    setting(QStringLiteral("Jingle.FadeOutTime"), QStringLiteral("0"));
    // TearDown switches recording off again, so one test's setting does not reach the next.
    gxmplay::NullDevice::setRecording(true);
}

void JingleDeckTest::TearDown()
{
    // The deck was built over *context, so it is reset before the context.
    deck.reset();
    station.reset();
    context.reset();
    gxmplay::NullDevice::setRecording(false);
    // Real time is restored here, in case a test turned it off.
    gxmplay::NullDevice::setRealTime(true);
    DataFolderTest::TearDown();
}

void JingleDeckTest::setting(const QString &key, const QString &value)
{
    ini::WritePrivateProfileString(QStringLiteral("Global"), key, value,
                                   dataDir + QStringLiteral("/tavolier4.ini"));
}

QString JingleDeckTest::fixtureTrack(const QString &file, const QVariantMap &more)
{
    // Defaults for a fixture track: the tests/fixtures folder as Path, the file as DName, and
    // DTimeMsec 0. Keys in more replace these because insert overwrites.
    QVariantMap columns{{QStringLiteral("Path"), sourcePath(QStringLiteral("tests/fixtures/"))},
                        {QStringLiteral("DName"), file},
                        {QStringLiteral("DTimeMsec"), 0}};
    for (auto it = more.begin(); it != more.end(); ++it)
        columns.insert(it.key(), it.value());
    return db->addTrack(QStringLiteral("Station"), file, columns);
}

int JingleDeckTest::addJingle(const QString &fid, const QVariantMap &entry, int nid)
{
    // Volume defaults to 10000; a Volume in entry replaces it.
    QVariantMap columns{{QStringLiteral("Volume"), 10000}};
    for (auto it = entry.begin(); it != entry.end(); ++it)
        columns.insert(it.key(), it.value());
    // An nid of 0 means the fixture's jingle list.
    return db->addEntry(nid ? nid : jingleList, fid, columns);
}

void JingleDeckTest::makeDeck(bool withMixer)
{
    if (withMixer) {
        // The mixer must be published before the deck is made, so the deck finds it when it
        // starts.
        station = std::make_unique<StationDouble>(dataDir, QList<StationRole>{StationRole::JingleMixer});
        ASSERT_TRUE(station->isPublished());
    }
    context.emplace();
    // The context is emplaced first because the deck takes it by reference.
    deck = std::make_unique<Stingerdeck>(*context);
}

void JingleDeckTest::startDeck(bool withMixer)
{
    makeDeck(withMixer);
    deck->Form_Load();
}

void JingleDeckTest::sendFromMixer(qint32 message, qint32 value1, qint32 value2)
{
    // The message goes to the deck's GXMessage1 handle and must be handed over, not merely
    // attempted.
    ASSERT_EQ(
        station->send(StationRole::JingleMixer, deck->GXMessage1().MessageHandle(), message, value1, value2),
        gxmessage::SendResult::HandedOver);
}

QList<std::pair<qint32, qint32>> JingleDeckTest::mixerGot(qint32 message) const
{
    QList<std::pair<qint32, qint32>> got;
    // Reads everything the station double's mixer role has received so far and keeps only the
    // given message number.
    for (const ReceivedMessage &m : station->received(StationRole::JingleMixer))
        if (m.message == message)
            got.append({m.value1, m.value2});
    return got;
}

bool JingleDeckTest::waitForMixer(qint32 message, qint32 value1, qint32 value2, int timeoutMs)
{
    // Polls mixerGot until the exact (value1, value2) pair shows up or the time runs out.
    return waitUntil([&] { return mixerGot(message).contains(std::make_pair(value1, value2)); }, timeoutMs);
}

bool JingleDeckTest::settled()
{
    constexpr qint32 Marker = 7007; // a number the deck and the mixer ignore
    gxmessage::GXMessage &control = deck->GXMessage1();
    // The mixer's messages so far: raised once a marker behind them is.
    bool raised = false;
    // The handler only latches raised. It is disconnected before returning, because it captures a
    // local by reference.
    const QMetaObject::Connection c =
        QObject::connect(&control, &gxmessage::GXMessage::MessageReceived,
                         [&](qint32 message, qint32, qint32) { raised = raised || message == Marker; });
    // The marker goes behind the mixer's earlier messages, so seeing it arrive means those before
    // it came through.
    sendFromMixer(Marker, 0, 0);
    const bool handled = waitUntil([&] { return raised; }, 10000);
    QObject::disconnect(c);
    // The players' reports, posted to this thread, and what their handling
    // posted in turn (an open report starts a slot, whose start is reported).
    for (int round = 0; handled && round < 2; ++round) {
        bool passed = false;
        QMetaObject::invokeMethod(
            deck.get(), [&] { passed = true; }, Qt::QueuedConnection);
        if (!waitUntil([&] { return passed; }, 10000))
            return false;
    }
    // The deck's answers: at the mixer once a marker sent behind them is.
    control.Send(Marker, 0, 0);
    // When the first marker never arrived, the result is false without waiting for the second.
    return handled && waitUntil(
                          [&] {
                              for (const ReceivedMessage &m : station->received(StationRole::JingleMixer))
                                  if (m.message == Marker)
                                      return true;
                              return false;
                          },
                          10000);
}

QString JingleDeckTest::entryRow(int plid) const
{
    // Opens a connection of its own, separate from any the deck holds.
    jet::Database conn = db->open();
    jet::Recordset rs =
        conn.OpenRecordset(QStringLiteral("select Volume, Command from pl_all where PLID = ?"), {plid});
    if (rs.Eof())
        return QStringLiteral("<none>");
    return rs.Fields(0).AsText() + QLatin1Char('|') + rs.Fields(1).AsText();
}

} // namespace tvl::test
