// The jingle player's logic in the test's own process: slots built and filled
// from a fixture jingle list of real audio files, played through the null
// device, and driven by the station double in the jingle mixer's place.
#include "platform/gxmplay/AudioOutput.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/gxmplay/Mp3Stream.h"
#include "platform/ini/Ini.h"
#include "tests/jingles/JingleDeckFixture.h"
#include "tests/support/MisfitSettings.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>

namespace tvl::test {
namespace {

namespace NullDevice = gxmplay::NullDevice;
using D = Stingerdeck;

// A fixture file decoded from its start, for comparing what a slot delivers.
// The reference samples of a fixture, with frame positions at its own rate.
struct Reference : test::Reference {
    // Converts a frame number of the fixture into a sample-frame position at this reference's
    // rate, so cue ranges such as frames 10 to 40 can be cut from the decoded samples with
    // slice().
    qint64 at(int frame) const { return gxmplay::unitsToSamples(frame, rate); }
};

Reference decode(const QString &file)
{
    // Resolves the name under tests/fixtures in the source tree and wraps the decoded result, so
    // the tests get the at() helper on top of the plain reference.
    return Reference{test::decodeReference(sourcePath(QStringLiteral("tests/fixtures/") + file))};
}

::testing::AssertionResult sameSamples(const QVector<float> &got, const QVector<float> &want)
{
    // Sizes are compared first, so a length mismatch reports both lengths in stereo frames (values
    // divided by two) instead of a first differing sample that would only be a side effect of the
    // shift.
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << "got " << got.size() / 2 << " sample frames, want " << want.size() / 2;
    // Each interleaved value must match within 1e-6; the scan stops at the first mismatch and
    // reports its frame, i / 2, so a failure points at one spot.
    for (qsizetype i = 0; i < got.size(); ++i)
        if (std::fabs(got[i] - want[i]) > 1e-6)
            return ::testing::AssertionFailure()
                   << "sample " << i / 2 << ": got " << got[i] << ", want " << want[i];
    return ::testing::AssertionSuccess();
}

// Sum of squares of the sample frames from to to (exclusive) of interleaved stereo.
double energy(const QVector<float> &v, qint64 from, qint64 to)
{
    // Frame f covers the interleaved values 2f and 2f+1; a range past the end is cut at the
    // vector's size. For example, from 10 to 20 over 30 values sums indices 20 to 29 only.
    double sum = 0;
    for (qint64 i = from * 2; i < to * 2 && i < v.size(); ++i)
        sum += double(v[i]) * v[i];
    return sum;
}

// Takes the vector by value, so the caller's reference stays unchanged; builds the expected output
// of a slot played at a lower level, such as 0.5 for a talkover volume of 5000.
QVector<float> scaled(QVector<float> v, float gain)
{
    for (float &x : v)
        x *= gain;
    return v;
}

// Two shortcuts over the fixture's slots: the samples the null device recorded for a slot's
// player, and that player's PlayState, which these tests read as 1 while playing and 0 once paused
// or stopped.
class Deck : public JingleDeckTest {
protected:
    QVector<float> recorded(int slot) { return NullDevice::recorded(deckSlots().player(slot)); }
    int playState(int slot) { return deckSlots().player(slot)->PlayState(); }
};

TEST_F(Deck, BuildsTheSlotsAndFillsThemFromTheJingleList)
{
    // With a count of five, panels 0 to 5 are labelled "JP - 1" to "JP - 6" and panel 6 is the
    // extra slot, which is why playerCount is the count plus two.
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("5"));
    // Volume 0 makes the deck use Jingle.Volume instead; the loop key sets Loops to 3.
    const int p0 =
        addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")), {{"Volume", 0}, {"Command", "&loop=3"}});
    // The balance key appears twice; the check on Balance below shows that only the first value,
    // 7000, is taken.
    const int p1 = addJingle(fixtureTrack(QStringLiteral("s48.mp3")),
                             {{"Volume", 6000}, {"Command", "&balance=7000&balance=100"}});
    // Another playlist's entries stay out.
    addJingle(fixtureTrack(QStringLiteral("vbr44.mp3")), {}, db->addPlaylist(QStringLiteral("Morgen"), 1));
    startDeck();

    JingleSlots &s = deckSlots();
    // ASSERT rather than EXPECT: the loops below index panels up to 6, which only makes sense with
    // these counts.
    ASSERT_EQ(s.lSlotCount(), 5);
    ASSERT_EQ(s.playerCount(), 7);
    EXPECT_EQ(s.lJinglePNID, jingleList);
    // The deck publishes its own message handle under Global in the settings, and takes the
    // station double's jingle mixer handle as the target for its reports.
    EXPECT_EQ(context->settings().GetKeyValue("Global", "Jingle.Player.Handle"),
              QString::number(deck->GXMessage1().MessageHandle()));
    EXPECT_EQ(deck->lMixerHandle, station->messageHandle(StationRole::JingleMixer));

    // An entry with volume 0 plays at Jingle.Volume; no "loop" key: 9999 loops.
    EXPECT_EQ(record(0)->PLID, p0);
    // 7500 matches the Jingle.Volume default checked in the next test. The volume slider shows
    // 10000 minus the volume (2500), and the value text shows the volume in percent (75 %).
    EXPECT_EQ(record(0)->Volume, 7500);
    EXPECT_EQ(record(0)->Loops, 3);
    // Without a balance key, the balance is 5000, the middle of the stored range seen in the panel
    // test.
    EXPECT_EQ(record(0)->Balance, 5000);
    EXPECT_EQ(s.panel(0).sliders.value("Slider.Volume"), 2500);
    EXPECT_EQ(s.panel(0).values.value("Value"), QStringLiteral("75 %"));
    EXPECT_EQ(s.panel(0).PlayerInfo, QStringLiteral("Station/cbr44.mp3"));
    EXPECT_EQ(record(1)->PLID, p1);
    EXPECT_EQ(record(1)->Volume, 6000);
    EXPECT_EQ(record(1)->Balance, 7000); // a repeated key: the first counts
    EXPECT_EQ(record(1)->Loops, 9999);
    EXPECT_EQ(s.panel(1).sliders.value("Slider.Balance"), 7000);

    // Slots 0 to 5 are all listed slots, numbered from 1 in their labels.
    for (int slot = 0; slot <= 5; ++slot)
        EXPECT_EQ(s.panel(slot).values.value("Chanel"), QStringLiteral("JP - %1").arg(slot + 1));
    // Slots beyond the two entries stay empty: PLID 0, no frames loaded, and a volume slider at
    // 10000, which means volume 0.
    for (int slot = 2; slot <= 5; ++slot) {
        EXPECT_EQ(record(slot)->PLID, 0) << slot;
        EXPECT_EQ(s.panel(slot).sliders.value("Slider.Volume"), 10000) << slot;
        EXPECT_EQ(s.player(slot)->FrameCount(), 0) << slot;
    }
    // Panel 6 is the extra slot. It has its own label and neutral sliders, and it shows 0 %
    // because nothing is loaded.
    EXPECT_EQ(s.panel(6).values.value("Chanel"), QStringLiteral("JPLAY"));
    EXPECT_EQ(s.panel(6).values.value("Value"), QStringLiteral("0 %"));
    EXPECT_EQ(s.panel(6).sliders.value("Slider.Volume"), 10000);
    EXPECT_EQ(s.panel(6).sliders.value("Slider.Balance"), 5000);

    // Loading never starts slots 0 to N, also once their files report open.
    ASSERT_TRUE(settled());
    // Neither the slots' own state nor the messages the mixer received show a start.
    EXPECT_FALSE(s.AnySlotPlaying());
    EXPECT_TRUE(mixerGot(D::MsgJingleStart).isEmpty());
}

// Each case builds a fresh deck: -3 falls back to 5, 40 is capped at 32, and 2 is kept. The player
// count is always the slot count plus two.
TEST_F(Deck, SlotCountIsKeptWithinItsRange)
{
    // A negative count does not fit: the default.
    for (const auto &[text, want] : {std::pair{"-3", 5}, std::pair{"40", 32}, std::pair{"2", 2}}) {
        setting(QStringLiteral("Jingle.Players"), QString::fromLatin1(text));
        startDeck(false);
        EXPECT_EQ(deckSlots().lSlotCount(), want) << text;
        EXPECT_EQ(deckSlots().playerCount(), want + 2) << text;
        // Both are dropped, so each case builds its deck from its own setting.
        deck.reset();
        context.reset();
    }
}

TEST_F(Deck, StartSettingsThatDoNotFitGiveTheDefaults)
{
    const QStringList keys = {"Jingle.Players",    "Jingle.Volume",      "Jingle.Balance.Korrektur",
                              "Jingle.FadeInTime", "Jingle.FadeOutTime", "TalkoverBlendIn",
                              "TalkoverBlendOut",  "TalkoverVolume",     "Jingle.Mixer.Handle"};
    // Every key, including the handle key, gets each value from the support lists in turn. The
    // deck must fall back to its defaults: 5 slots, volume 7500, balance divisor 2, and 200 for
    // both fade times.
    for (const QString &stored : kTooLarge + kNegative) {
        // Tags any failure with the stored value under test.
        SCOPED_TRACE(stored.toStdString());
        for (const QString &key : keys)
            setting(key, stored);
        startDeck(false);
        EXPECT_EQ(deckSlots().lSlotCount(), 5);
        EXPECT_EQ(deckSlots().lJingleVolume, 7500);
        EXPECT_EQ(deckSlots().lBalanceDivisor, 2);
        EXPECT_EQ(deckSlots().lFadeInTime, 200);
        EXPECT_EQ(deckSlots().lFadeOutTime, 200);
        deck.reset();
        context.reset();
    }
}

TEST_F(Deck, AnEntryThatCannotBeLoadedEmptiesItsSlot)
{
    // One as the count still gives two listed slots, 0 and 1, so both entries get a slot.
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));
    const QString fid = fixtureTrack(QStringLiteral("cbr44.mp3"));
    const int p0 = addJingle(fid, {{"Volume", 9000}});
    const int p1 = addJingle(fixtureTrack(QStringLiteral("s48.mp3")));
    startDeck();
    ASSERT_EQ(record(0)->PLID, p0);
    ASSERT_EQ(record(1)->PLID, p1);

    // The track's file is no audio file any more; the other entry is gone.
    db->open().Execute(QStringLiteral("update db_all set DName = 'notaudio.mp3' where FID = ?"), {fid});
    // A reload message carries the slot in its first value and the PLID in its second.
    sendFromMixer(D::MsgJingleReload, 0, p0);
    sendFromMixer(D::MsgJingleReload, 1, 99999);
    // Both slots must end with PLID 0. The results are polled for up to 5000 ms, because the
    // reloads are not assumed to finish at once.
    ASSERT_TRUE(waitUntil([&] { return record(1)->PLID == 0 && record(0)->PLID == 0; }, 5000));
    for (int slot : {0, 1}) {
        EXPECT_TRUE(record(slot)->FileName.isEmpty()) << slot;
        EXPECT_EQ(deckSlots().player(slot)->FrameCount(), 0) << slot;
        EXPECT_EQ(deckSlots().panel(slot).values.value("Value"), QStringLiteral("0 %")) << slot;
        EXPECT_TRUE(deckSlots().panel(slot).PlayerInfo.isEmpty()) << slot;
    }

    // An emptied slot writes nothing back.
    deckSlots().ChangeSlider(0, QStringLiteral("Slider.Volume"), QStringLiteral("Scroll"), 0);
    deckSlots().ChangeSlider(0, QStringLiteral("Slider.Balance"), QStringLiteral("Scroll"), 1);
    // entryRow joins the stored volume and command with "|"; here both are untouched.
    EXPECT_EQ(entryRow(p0), QStringLiteral("9000|"));
    // Starting it plays nothing.
    sendFromMixer(D::MsgJingleStart, 0, 0);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(mixerGot(D::MsgJingleStart).isEmpty());
}

TEST_F(Deck, ASlotPlaysExactlyItsCueRange)
{
    NullDevice::setRealTime(false);
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("2"));
    const QString fid = fixtureTrack(QStringLiteral("cbr44.mp3"));
    addJingle(fid, {{"FrameStart", 10}, {"FrameStop", 30}});
    addJingle(fid, {{"FrameStart", 100}, {"FrameStop", 0}}); // stop 0: to the end of the track
    // Aktion 2 with loop=2 makes frames 10 to 18 play twice and then the rest up to frame 30, as
    // in the third expected vector.
    addJingle(fid, {{"FrameStart", 10}, {"FrameStop", 20}, {"Aktion", 2}, {"Command", "&loop=2"}});
    startDeck();

    const Reference ref = decode(QStringLiteral("cbr44.mp3"));
    // The fixture must reach past frame 110, so slot 1's range from frame 100 to the end is not
    // empty.
    ASSERT_GT(ref.count(), ref.at(110));
    // The loop region runs from frame 10 to 19 exclusive, which is the stop frame 20 minus one.
    const QVector<float> loop = ref.slice(ref.at(10), ref.at(19));
    // Worked cases: slot 0 stops at 30, so its range ends at 40; slot 2 stops at 20, so its loop
    // ends at 19 and its range ends at 30, played as loop, loop, then frames 19 to 30.
    const QVector<float> want[] = {
        ref.slice(ref.at(10), ref.at(40)), // the range's end is the stop frame + 10, exclusive
        ref.slice(ref.at(100), ref.count()),
        loop + loop + ref.slice(ref.at(19), ref.at(30)), // the loop region ends a frame before the stop
    };
    // Slots play one after another. Each one waits for its Stopped report before its recording is
    // compared, so the whole range is in it.
    for (int slot = 0; slot < 3; ++slot) {
        sendFromMixer(D::MsgJingleStart, 0, slot);
        ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, slot)) << slot;
        EXPECT_TRUE(sameSamples(recorded(slot), want[slot])) << "slot " << slot;
        // Reports to the mixer carry 0 as the first value and the slot as the second.
        EXPECT_TRUE(mixerGot(D::MsgJingleStart).contains(std::make_pair(0, slot))) << slot;
        // Once stopped, the slot's panel no longer has bKannPauseMachen set.
        EXPECT_FALSE(deckSlots().panel(slot).bKannPauseMachen);
    }
}

TEST_F(Deck, TalkoverLowersEverySlotButTheFirst)
{
    NullDevice::setRealTime(false);
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));
    // A talkover volume of 5000 halves the level, as the expected 0.5 scaling shows. A blend-in of
    // 0 applies that level from the first sample, so the comparison can be exact.
    setting(QStringLiteral("TalkoverVolume"), QStringLiteral("5000"));
    setting(QStringLiteral("TalkoverBlendIn"), QStringLiteral("0"));
    const QString fid = fixtureTrack(QStringLiteral("cbr44.mp3"));
    // Both entries share frames 10 to 20, so each slot should record frames 10 to 30 of the
    // fixture.
    addJingle(fid, {{"FrameStart", 10}, {"FrameStop", 20}});
    addJingle(fid, {{"FrameStart", 10}, {"FrameStop", 20}});
    startDeck();
    const Reference ref = decode(QStringLiteral("cbr44.mp3"));
    const QVector<float> range = ref.slice(ref.at(10), ref.at(30));

    // A talkover value of 1 turns it on; 0 turns it off again, as further down.
    sendFromMixer(D::MsgJingleTalkover, 0, 1);
    for (int slot : {0, 1}) {
        sendFromMixer(D::MsgJingleStart, 0, slot);
        ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, slot));
    }
    // Slot 0 is never lowered: its samples are exactly as decoded.
    EXPECT_TRUE(sameSamples(recorded(0), range));
    EXPECT_TRUE(sameSamples(recorded(1), scaled(range, 0.5f)));

    // Off again: slot 1 plays at its full level.
    NullDevice::clear(deckSlots().player(1));
    station->clearReceived();
    sendFromMixer(D::MsgJingleTalkover, 0, 0);
    sendFromMixer(D::MsgJingleStart, 0, 1);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, 1));
    EXPECT_TRUE(sameSamples(recorded(1), range));
}

TEST_F(Deck, FadesShapeTheListedSlotsButNotTheExtraSlot)
{
    // A count of 0 leaves slot 0 as the only listed slot, and the extra slot comes right after it.
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    setting(QStringLiteral("Jingle.FadeInTime"), QStringLiteral("100"));
    setting(QStringLiteral("Jingle.FadeOutTime"), QStringLiteral("300"));
    const int plid =
        addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")), {{"FrameStart", 0}, {"FrameStop", 0}});
    startDeck();
    const int extra = deckSlots().extraSlot();
    const Reference ref = decode(QStringLiteral("cbr44.mp3"));
    // Fade times are in milliseconds and are turned into sample frames; at a rate of 44100, 100 ms
    // is 4410 frames and 300 ms is 13230.
    const qint64 fadeIn = ref.rate / 10;
    const qint64 fadeOut = ref.rate * 3 / 10;

    // Slot 0 and the extra slot play the same entry for half a second, then stop.
    sendFromMixer(D::MsgJingleStart, 0, 0);
    // StartEntry's second value is a PLID, and the entry plays on the extra slot.
    sendFromMixer(D::MsgJingleStartEntry, 0, plid);
    ASSERT_TRUE(waitUntil(
        [&] { return recorded(0).size() / 2 > ref.rate / 2 && recorded(extra).size() / 2 > ref.rate / 2; },
        5000));
    // The frame count at the moment of the stop request, so the length of the fade-out can be
    // measured afterwards.
    const qint64 beforeStop = recorded(0).size() / 2;
    sendFromMixer(D::MsgJingleStopAll, 0, 0);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, 0));
    ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, extra));

    // Slot 0 rises in a straight line over its first 100 ms, plays at full
    // level after it, and sinks to silence over 300 ms once stopped.
    const QVector<float> listed = recorded(0);
    const qint64 length = listed.size() / 2;
    // At 40, 60 and 80 % of the fade-in, the amplitude ratio is the square root of the energy
    // ratio over a short window. It must equal the share within 0.03; for example, at 40 % of 4410
    // frames (frame 1764) the ratio must be about 0.4.
    for (const double share : {0.4, 0.6, 0.8}) {
        // span is 2 ms of frames on each side of the measuring point.
        const qint64 at = qint64(share * double(fadeIn)), span = ref.rate / 500;
        const double gain =
            std::sqrt(energy(listed, at - span, at + span) / energy(ref.samples, at - span, at + span));
        EXPECT_NEAR(gain, share, 0.03) << "at " << share * 100 << " ms";
    }
    // The next fade-in length after the ramp must be untouched. mid counts interleaved values,
    // hence the factor of two.
    EXPECT_TRUE(sameSamples(listed.mid(fadeIn * 2, fadeIn * 2), ref.slice(fadeIn, 2 * fadeIn)));
    // At least the fade-out length must be recorded after the stop request.
    EXPECT_GE(length - beforeStop, fadeOut);
    const qint64 lastMs10 = ref.rate / 100;
    // Over the last 10 ms, the energy must be below 1 % of the reference's at the same positions.
    // Positions line up because the range starts at frame 0.
    EXPECT_LT(energy(listed, length - lastMs10, length),
              0.01 * energy(ref.samples, length - lastMs10, length));

    // The extra slot starts and stops at full level: every sample as decoded.
    const QVector<float> single = recorded(extra);
    ASSERT_GT(single.size() / 2, ref.rate / 2);
    // Range start 0 and no fades mean the extra slot's recording is the reference's first frames
    // exactly.
    EXPECT_TRUE(sameSamples(single, ref.slice(0, single.size() / 2)));
}

TEST_F(Deck, SlotsPlayOnTheSoundCardNamedInTheSettings)
{
    NullDevice::setRealTime(false);
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    const int plid =
        addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")), {{"FrameStart", 0}, {"FrameStop", 5}});
    // Further devices after "null", as a sound system would list them.
    struct Devices {
        // The destructor clears the extra devices again, even when an ASSERT leaves the test
        // early.
        Devices() { NullDevice::setExtraDevices({QStringLiteral("Studio A"), QStringLiteral("Studio B")}); }
        ~Devices() { NullDevice::setExtraDevices({}); }
    } devices;
    struct Case {
        const char *name;
        int device;
    };
    // Letter case counts; a name no device reports leaves the first device.
    for (const Case c : {Case{"Studio B", 2}, Case{"studio b", 0}, Case{"Nowhere", 0}}) {
        SCOPED_TRACE(c.name);
        setting(QStringLiteral("SCardNameJingle"), QString::fromLatin1(c.name));
        // Building and loading are split, so the signal spy is connected before Form_Load, when
        // the devices are reported.
        makeDeck();
        QSignalSpy reports(&deckSlots(), &JingleSlots::playerStatus);
        deck->Form_Load();

        // Slot 0's player reports every device once, by name and index.
        QList<QList<QVariant>> deviceReports;
        // Keeps only the device reports. As the expected list shows, each report carries the slot,
        // a status, the device name and the device index.
        for (const QList<QVariant> &r : reports)
            if (r.at(1).toInt() == gxmplay::GXMPlay3::StatusDevice)
                deviceReports << r;
        EXPECT_EQ(deviceReports, (QList<QList<QVariant>>{{0, 138, QStringLiteral("null"), 0},
                                                         {0, 138, QStringLiteral("Studio A"), 1},
                                                         {0, 138, QStringLiteral("Studio B"), 2}}));
        // Only an exact name picks device 2; a name with different letter case or a name no device
        // reports gives index 0.
        EXPECT_EQ(deckSlots().iSoundCardIndex, c.device);

        // Both a listed slot and the extra slot play on the chosen device.
        const int extra = deckSlots().extraSlot();
        sendFromMixer(D::MsgJingleStart, 0, 0);
        sendFromMixer(D::MsgJingleStartEntry, 0, plid);
        ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, 0));
        ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, extra));
        EXPECT_EQ(NullDevice::recordedDevice(deckSlots().player(0)), c.device);
        EXPECT_EQ(NullDevice::recordedDevice(deckSlots().player(extra)), c.device);
        // Everything is dropped, so the next case starts with a new deck, station double and
        // context.
        deck.reset();
        station.reset();
        context.reset();
    }
}

TEST_F(Deck, SetActionEndsTheLoopOfARunningSlot)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    // Frames 0 to 18 loop (no "loop" key: 9999 passes); the range ends at frame 30.
    addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")),
              {{"FrameStart", 0}, {"FrameStop", 20}, {"Aktion", 2}});
    startDeck();
    const Reference ref = decode(QStringLiteral("cbr44.mp3"));
    sendFromMixer(D::MsgJingleStart, 0, 0);
    // More audio than the whole range holds: the slot loops.
    ASSERT_TRUE(waitUntil([&] { return recorded(0).size() / 2 > ref.at(30); }, 5000));
    // After more frames than the range holds, the slot is still playing, so it passed its loop
    // again.
    EXPECT_EQ(playState(0), 1);

    // Action 0: the loop is left, the range plays to its end and the slot stops.
    sendFromMixer(D::MsgJingleSetAction, 0, 0);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, 0));
    EXPECT_EQ(record(0)->Aktion, 0);
    const QVector<float> got = recorded(0);
    // tail covers frames 19 to 30, the part after the loop region, and the recording must end with
    // exactly these frames.
    const qint64 tail = ref.at(30) - ref.at(19);
    EXPECT_TRUE(sameSamples(got.mid(got.size() - tail * 2), ref.slice(ref.at(19), ref.at(30))));
}

TEST_F(Deck, TheExtraSlotPlaysAnEntryAsSoonAsItIsOpen)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));
    const int listed = addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")));
    const int single = addJingle(fixtureTrack(QStringLiteral("s48.mp3")), {}, db->addPlaylist("Morgen", 1));
    startDeck();
    const int extra = deckSlots().extraSlot();
    // A count of 1 gives listed slots 0 and 1, so the extra slot is 2.
    ASSERT_EQ(extra, 2);

    // The entry belongs to another playlist, yet StartEntry loads it into the extra slot and
    // starts it.
    sendFromMixer(D::MsgJingleStartEntry, 0, single);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStart, 0, extra));
    EXPECT_EQ(record(extra)->PLID, single);
    EXPECT_EQ(deckSlots().panel(extra).values.value("Chanel"), QStringLiteral("JPLAY"));
    // The extra slot's panel shows bKannPauseMachen while it plays.
    EXPECT_TRUE(deckSlots().panel(extra).bKannPauseMachen);
    EXPECT_FALSE(deckSlots().AnySlotPlaying()); // the extra slot does not count

    // Stop all stops it and reports it.
    sendFromMixer(D::MsgJingleStopAll, 0, 0);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, extra));
    EXPECT_EQ(playState(extra), 0);

    // A reload into the extra slot starts it too; one into slot 0 does not.
    station->clearReceived();
    // A reload whose first value is the extra slot loads the entry and reports a start.
    sendFromMixer(D::MsgJingleReload, extra, listed);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStart, 0, extra));
    EXPECT_EQ(record(extra)->PLID, listed);
    sendFromMixer(D::MsgJingleReload, 0, single);
    ASSERT_TRUE(waitUntil([&] { return record(0)->PLID == single; }, 5000));
    ASSERT_TRUE(settled());
    // Slot 0 got the entry, but the mixer never received a start report for it.
    EXPECT_FALSE(mixerGot(D::MsgJingleStart).contains(std::make_pair(0, 0)));
}

TEST_F(Deck, StopAllStopsEveryPlayingSlot)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("2"));
    const QString fid = fixtureTrack(QStringLiteral("cbr44.mp3"));
    // Three entries for a count of 2 fill the listed slots 0, 1 and 2.
    for (int i = 0; i < 3; ++i)
        addJingle(fid);
    startDeck();
    sendFromMixer(D::MsgJingleStart, 0, 0);
    // Slots 0 and 2 play, and slot 1 stays idle.
    sendFromMixer(D::MsgJingleStart, 0, 2);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStart, 0, 2));
    EXPECT_TRUE(deckSlots().AnySlotPlaying());
    sendFromMixer(D::MsgJingleStopAll, 0, 0);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, 0));
    ASSERT_TRUE(waitForMixer(D::MsgJingleStopped, 0, 2));
    // No Stopped report is sent for slot 1, which never played.
    EXPECT_FALSE(mixerGot(D::MsgJingleStopped).contains(std::make_pair(0, 1)));
    EXPECT_FALSE(deckSlots().AnySlotPlaying());
}

TEST_F(Deck, ABurstLeavesWhatTheSameMessagesOneAtATimeLeave)
{
    // Entries that loop (9999 passes), so a slot left playing still plays
    // when the outcome is read.
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));
    // Aktion 2 without a loop key loops frames 0 to 18 for 9999 passes.
    const QVariantMap looping{{"FrameStart", 0}, {"FrameStop", 20}, {"Aktion", 2}};
    const int listed = addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")), looping);
    const int morgen = db->addPlaylist("Morgen", 1);
    const int single = addJingle(fixtureTrack(QStringLiteral("s48.mp3")), looping, morgen);
    const int other = addJingle(fixtureTrack(QStringLiteral("vbr44.mp3")), looping, morgen);
    // The extra slot for a count of 1; each run asserts it again.
    const int extra = 2;
    struct Message {
        qint32 number, value1, value2;
    };
    struct Case {
        const char *name;
        QList<Message> messages;
        QList<int> playing; // the slots left playing
    };
    const QList<Case> cases{
        {"start entry, stop all", {{D::MsgJingleStartEntry, 0, single}, {D::MsgJingleStopAll, 0, 0}}, {}},
        {"reload into the extra slot, stop all",
         {{D::MsgJingleReload, extra, single}, {D::MsgJingleStopAll, 0, 0}},
         {}},
        {"two entries, stop all",
         {{D::MsgJingleStartEntry, 0, single},
          {D::MsgJingleStartEntry, 0, other},
          {D::MsgJingleStopAll, 0, 0}},
         {}},
        {"start entry, slot 0, stop all, start entry",
         {{D::MsgJingleStartEntry, 0, single},
          {D::MsgJingleStart, 0, 0},
          {D::MsgJingleStopAll, 0, 0},
          {D::MsgJingleStartEntry, 0, other}},
         {extra}},
        {"stop all, reload into the extra slot, slot 0",
         {{D::MsgJingleStopAll, 0, 0}, {D::MsgJingleReload, extra, listed}, {D::MsgJingleStart, 0, 0}},
         {0, extra}},
    };

    // What a run leaves: each slot's play state, and "on" where the last
    // report the mixer got of the slot says it started.
    auto outcome = [&] {
        QStringList states;
        for (int slot = 0; slot <= extra; ++slot) {
            bool reportedOn = false;
            // Each matching message overwrites reportedOn, so the latest start or stop report for
            // the slot decides.
            for (const ReceivedMessage &m : station->received(StationRole::JingleMixer))
                if ((m.message == D::MsgJingleStart || m.message == D::MsgJingleStopped) && m.value2 == slot)
                    reportedOn = m.message == D::MsgJingleStart;
            // One entry per slot, such as "2:1on" for a playing slot whose last report was a
            // start.
            states << QStringLiteral("%1:%2%3").arg(slot).arg(playState(slot)).arg(reportedOn ? "on" : "");
        }
        return states.join(QLatin1Char(' '));
    };
    // A playing slot must show state 1 and a last report of start. Any other slot must show 0 and
    // no "on", so a start report without real play fails.
    auto expected = [&](const QList<int> &playing) {
        QStringList states;
        for (int slot = 0; slot <= extra; ++slot)
            states << (playing.contains(slot) ? QStringLiteral("%1:1on").arg(slot)
                                              : QStringLiteral("%1:0").arg(slot));
        return states.join(QLatin1Char(' '));
    };

    // Each case runs once message by message and once as a burst, each time on a fresh deck,
    // station and context.
    for (const Case &c : cases) {
        for (const bool burst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (burst ? " (burst)" : " (one at a time)"));
            deck.reset();
            station.reset();
            context.reset();
            startDeck();
            ASSERT_EQ(deckSlots().extraSlot(), extra);
            if (burst) {
                // While the hold lives, incoming messages wait; they arrive together when it
                // leaves scope.
                const gxmessage::IncomingHold busy(deck->GXMessage1());
                for (const Message &m : c.messages)
                    sendFromMixer(m.number, m.value1, m.value2);
                ASSERT_TRUE(waitUntil(
                    [&] { return deck->GXMessage1().waitingCount() == int(c.messages.size()); }, 10000));
            } else {
                for (const Message &m : c.messages) {
                    sendFromMixer(m.number, m.value1, m.value2);
                    // Each message is fully handled before the next one is sent.
                    ASSERT_TRUE(settled());
                }
            }
            ASSERT_TRUE(settled());
            EXPECT_EQ(outcome().toStdString(), expected(c.playing).toStdString());
        }
    }
}

TEST_F(Deck, ReloadLoadsOneSlotOrTheWholeList)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("2"));
    const QString fid = fixtureTrack(QStringLiteral("cbr44.mp3"));
    const int p0 = addJingle(fid);
    const int other = addJingle(fixtureTrack(QStringLiteral("s48.mp3")), {}, db->addPlaylist("Morgen", 1));
    startDeck();
    // Only one listed entry exists, so slot 1 starts empty.
    ASSERT_EQ(record(1)->PLID, 0);

    // A reload naming slot 2 and a PLID from another playlist changes only that slot.
    sendFromMixer(D::MsgJingleReload, 2, other);
    ASSERT_TRUE(waitUntil([&] { return record(2)->PLID == other; }, 5000));
    EXPECT_EQ(record(0)->PLID, p0);
    EXPECT_EQ(record(1)->PLID, 0);

    const int p1 = addJingle(fid);
    // A PLID of 0 reloads the whole list, so the entry added after start lands in slot 1.
    sendFromMixer(D::MsgJingleReload, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return record(1)->PLID == p1; }, 5000));
    EXPECT_EQ(record(0)->PLID, p0);
    EXPECT_EQ(record(2)->PLID, 0); // the list does not reach it: emptied
}

TEST_F(Deck, AStartBetweenTwoEqualReloadsRunsAfterTheFirst)
{
    // The mixer fills the empty slot and starts it, then reloads the list
    // again: all three wait together (the deck is busy) and come at once.
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));
    startDeck();
    // No entry exists yet, so the slot starts empty; the entry below is added afterwards and only
    // a reload brings it in.
    ASSERT_EQ(record(0)->PLID, 0);
    const int plid = addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")), {{"FrameStart", 10}});
    {
        const gxmessage::IncomingHold busy(deck->GXMessage1());
        sendFromMixer(D::MsgJingleReload, 0, 0);
        sendFromMixer(D::MsgJingleStart, 0, 0);
        sendFromMixer(D::MsgJingleReload, 0, 0);
        // All three messages are queued before the hold ends.
        ASSERT_TRUE(waitUntil([&] { return deck->GXMessage1().waitingCount() == 3; }, 10000));
    }
    // The start found the slot filled by the reload before it.
    ASSERT_TRUE(waitForMixer(D::MsgJingleStart, 0, 0));
    EXPECT_EQ(record(0)->PLID, plid);
}

TEST_F(Deck, PlaylistChangeReloadsTheJingleListWhenNoListedSlotPlays)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));
    const QString fid = fixtureTrack(QStringLiteral("cbr44.mp3"));
    // Slot 0 loops until it is stopped.
    addJingle(fid, {{"FrameStart", 0}, {"FrameStop", 20}, {"Aktion", 2}});
    const int single = addJingle(fid, {}, db->addPlaylist("Morgen", 1));
    startDeck();
    const int added = addJingle(fid);

    // Another playlist: nothing happens.
    sendFromMixer(D::MsgPlaylistChanged, 0, jingleList + 1000);
    ASSERT_TRUE(settled());
    EXPECT_EQ(record(1)->PLID, 0);

    // Only the extra slot plays: the reload happens at once.
    sendFromMixer(D::MsgJingleStartEntry, 0, single);
    // Only the extra slot, 2, plays now, so it does not hold the reload back.
    ASSERT_TRUE(waitForMixer(D::MsgJingleStart, 0, 2));
    sendFromMixer(D::MsgPlaylistChanged, 0, jingleList);
    ASSERT_TRUE(waitUntil([&] { return record(1)->PLID == added; }, 5000));

    // Slot 0 plays: the reload waits until it has stopped.
    const int later = addJingle(fid);
    // Slot 1 holds a different entry, so a completed reload would visibly replace it.
    sendFromMixer(D::MsgJingleReload, 1, single); // slot 1 holds something else for now
    sendFromMixer(D::MsgJingleStart, 0, 0);
    ASSERT_TRUE(waitForMixer(D::MsgJingleStart, 0, 0));
    // Removing the first added entry moves the later one up to slot 1 once the list is reloaded.
    db->open().Execute(QStringLiteral("delete from pl_all where PLID = ?"), {added});
    sendFromMixer(D::MsgPlaylistChanged, 0, jingleList);
    // The reload is recorded as pending, and slot 1 keeps its entry while slot 0 plays.
    ASSERT_TRUE(waitUntil([&] { return deckSlots().reloadPending(); }, 5000));
    ASSERT_TRUE(settled());
    EXPECT_EQ(record(1)->PLID, single);
    // Stopping the player directly lets the pending reload run; afterwards the pending flag is
    // cleared.
    deckSlots().player(0)->Stop();
    ASSERT_TRUE(waitUntil([&] { return record(1)->PLID == later; }, 8000));
    EXPECT_FALSE(deckSlots().reloadPending());
}

TEST_F(Deck, SetActionReachesAtMostTheExtraSlotAndNothingBeforeStart)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));
    makeDeck();
    // Called directly before Form_Load, with no slots built; nothing may change or fail.
    deck->MessageReceived(D::MsgJingleSetAction, 1, 2); // no slots yet: ignored
    deck->Form_Load();
    // Slot 6 lies beyond the extra slot, and the action lands on the extra slot, 2.
    sendFromMixer(D::MsgJingleSetAction, 1 + 5, 2);
    ASSERT_TRUE(waitUntil([&] { return record(2)->Aktion == 2; }, 5000));
    sendFromMixer(D::MsgJingleSetAction, 0, 7);
    ASSERT_TRUE(waitUntil([&] { return record(0)->Aktion == 7; }, 5000));
    // Out-of-range slots are ignored, and the set action after them still arrives, so handling
    // goes on.
    sendFromMixer(D::MsgJingleSetAction, -4, 2); // no such slot
    sendFromMixer(D::MsgJingleStart, 0, 77);     // no such slot
    sendFromMixer(D::MsgJingleSetAction, 1, 2);
    ASSERT_TRUE(waitUntil([&] { return record(1)->Aktion == 2; }, 5000));
}

TEST_F(Deck, PanelControlsPlayPauseAndStoreVolumeAndBalance)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    const int plid =
        addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")), {{"Volume", 9000}, {"Command", "&loop=3"}});
    startDeck();
    JingleSlots &s = deckSlots();

    // Dragging shows and plays; only the released slider is stored.
    s.ChangeSlider(0, QStringLiteral("slider.balance"), QStringLiteral("ScrollTrack"), 0);
    s.ChangeSlider(0, QStringLiteral("Slider.Volume"), QStringLiteral("ScrollTrack"), 2000);
    EXPECT_EQ(s.panel(0).values.value("Value"), QStringLiteral("80 %"));
    EXPECT_EQ(record(0)->Volume, 8000);
    EXPECT_EQ(record(0)->Balance, 5000);
    // While dragging, the stored row still holds 9000 and the original command.
    EXPECT_EQ(entryRow(plid), QStringLiteral("9000|&loop=3"));
    s.ChangeSlider(0, QStringLiteral("Slider.Balance"), QStringLiteral("Scroll"), 0);
    s.ChangeSlider(0, QStringLiteral("Slider.Volume"), QStringLiteral("Scroll"), 2000);
    // A balance of 0 is stored as 1, and a drag to 20000 below is stored as 10000; the balance is
    // appended to the command as a key.
    EXPECT_EQ(record(0)->Balance, 1);
    EXPECT_EQ(entryRow(plid), QStringLiteral("8000|&loop=3&balance=1"));
    s.ChangeSlider(0, QStringLiteral("Slider.Balance"), QStringLiteral("Scroll"), 20000);
    EXPECT_EQ(entryRow(plid), QStringLiteral("8000|&loop=3&balance=10000"));

    // The play box starts, pauses and resumes; the stop button stops.
    s.CheckBoxChange(0, QStringLiteral("CheckBox.Play"), true);
    // The play box starts the slot, and bKannPauseMachen is set once it plays.
    ASSERT_TRUE(waitUntil([&] { return s.panel(0).bKannPauseMachen; }, 5000));
    EXPECT_EQ(playState(0), 1);
    s.CheckBoxChange(0, QStringLiteral("CheckBox.Play"), false);
    EXPECT_EQ(playState(0), 0);
    EXPECT_TRUE(s.panel(0).bKannPauseMachen); // paused, not stopped
    s.CheckBoxChange(0, QStringLiteral("CheckBox.Play"), true);
    EXPECT_EQ(playState(0), 1);
    // The stop button stops the slot, and bKannPauseMachen is cleared again.
    s.Click(0, QStringLiteral("Button.Stop"));
    ASSERT_TRUE(waitUntil([&] { return !s.panel(0).bKannPauseMachen; }, 5000));
    EXPECT_EQ(playState(0), 0);
    // The lower-case "button.play" still starts the slot, and a click on "pause" leaves it
    // playing.
    s.Click(0, QStringLiteral("button.play"));
    EXPECT_EQ(playState(0), 1);
    s.Click(0, QStringLiteral("pause"));
    EXPECT_EQ(playState(0), 1);

    // A stop request of the player stops it without a message of its own.
    deck->StatusEvent(0, gxmplay::GXMPlay3::StatusStopRequest, QString(), 0);
    EXPECT_EQ(playState(0), 0);
}

TEST_F(Deck, StatusBarNamesTheSlotTheMouseEntered)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("1"));
    addJingle(fixtureTrack(QStringLiteral("cbr44.mp3")));
    startDeck(false);
    QSignalSpy texts(deck.get(), &Stingerdeck::statusText);
    // Entering a panel emits the 1-based slot number followed by its PlayerInfo. Entering the same
    // panel again emits nothing, and the empty slot gives "(2) ".
    deck->InnerPlayer(0);
    deck->InnerPlayer(0); // the same panel again: nothing new
    deck->InnerPlayer(1);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts.at(0).at(0).toString(), QStringLiteral("(1) Station/cbr44.mp3"));
    EXPECT_EQ(texts.at(1).at(0).toString(), QStringLiteral("(2) "));
}

TEST_F(Deck, WatchdogFollowsANewMixerAndEndsWhenNoneIsLeft)
{
    setting(QStringLiteral("Jingle.Players"), QStringLiteral("0"));
    startDeck();
    QSignalSpy gone(deck.get(), &Stingerdeck::mixerGone);
    QSignalSpy ticks(&deck->watchdog(), &QTimer::timeout);
    // A 50 ms interval makes the watchdog tick several times within the test's wait.
    deck->watchdog().setInterval(50);
    deck->watchdog().start();
    ASSERT_TRUE(waitUntil([&] { return ticks.count() >= 3; }, 5000)); // it looked, more than once
    EXPECT_TRUE(gone.isEmpty());

    // A second mixer publishes its handle; the first one goes.
    auto second = std::make_unique<StationDouble>(dataDir, QList<StationRole>{StationRole::JingleMixer});
    const qint32 secondHandle = second->messageHandle(StationRole::JingleMixer);
    station.reset();
    ASSERT_TRUE(waitUntil([&] { return deck->lMixerHandle == secondHandle; }, 5000));
    // The message target follows the new mixer, and no mixerGone is emitted.
    EXPECT_EQ(deck->GXMessage1().Target(), secondHandle);
    EXPECT_TRUE(gone.isEmpty());

    second.reset();
    // With no mixer left, the watchdog emits mixerGone.
    ASSERT_TRUE(waitUntil([&] { return !gone.isEmpty(); }, 5000));
}

TEST_F(Deck, ShowMessageAsksForTheWindow)
{
    startDeck();
    QSignalSpy shown(deck.get(), &Stingerdeck::showRequested);
    // A show message from the mixer emits showRequested exactly once.
    sendFromMixer(D::MsgJingleShow, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return shown.size() == 1; }, 5000));
}

} // namespace
} // namespace tvl::test
