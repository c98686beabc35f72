#pragma once
// A jingle player in the test's own process: a data folder provisioned from
// the program folder, a station database whose jingle list ("Jingles") holds
// entries of the real audio fixtures, settings written before the program
// context is made, and the station double as the jingle mixer.
//
//   setting("Jingle.Players", "2");
//   const int plid = addJingle(fixtureTrack("cbr44.mp3"), {{"FrameStart", 10}});
//   startDeck();                       // builds and fills the slots
//   sendFromMixer(Stingerdeck::MsgJingleStart, 0, 0);
#include "foundation/ProgramContext.h"
#include "jingles/Stingerdeck.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/StationDouble.h"

#include <QVariantMap>

#include <memory>
#include <optional>

namespace tvl::test {

class JingleDeckTest : public DataFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // [Global] key of the data folder's tavolier4.ini.
    void setting(const QString &key, const QString &value);
    // A library track of a file in tests/fixtures.
    QString fixtureTrack(const QString &file, const QVariantMap &more = {});
    // An entry at the end of the jingle list (or of playlist nid); its PLID.
    int addJingle(const QString &fid, const QVariantMap &entry = {}, int nid = 0);

    // The program context, the mixer (when wanted) and the logic's start-up.
    void startDeck(bool withMixer = true);
    // Makes context and logic without starting them.
    void makeDeck(bool withMixer = true);

    void sendFromMixer(qint32 message, qint32 value1, qint32 value2);
    // The mixer's messages of one number, as (value1, value2).
    QList<std::pair<qint32, qint32>> mixerGot(qint32 message) const;
    // Waits until the mixer got a message with these values.
    bool waitForMixer(qint32 message, qint32 value1, qint32 value2, int timeoutMs = 10000);
    // Waits until what was set going before now has run its course: the
    // mixer's messages handled, the players' reports of what that did (and
    // of what those reports did in turn) handled, and the deck's answers at
    // the mixer. Each step is proven by a marker that comes behind it.
    bool settled();

    JingleSlots &deckSlots() { return deck->jingleSlots(); }
    CuePointPtr record(int slot)
    {
        return deckSlots().cSlotCues.FindObject(JingleSlots::slotRecordName(slot));
    }
    // The entry's row of pl_all: "Volume|Command".
    QString entryRow(int plid) const;

    std::optional<FixtureDb> db;
    int jingleList = 0;
    std::optional<ProgramContext> context;
    std::unique_ptr<StationDouble> station;
    std::unique_ptr<Stingerdeck> deck;
};

} // namespace tvl::test
