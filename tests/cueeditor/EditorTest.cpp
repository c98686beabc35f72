// The editor window's logic end to end with the station double as player:
// hand-overs by start and by message, keys, "Übernehmen", closing, a
// hand-over during a computation, stopping other monitors and cue points.
#include "cueeditor/CuepointDialogModel.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Jet.h"
#include "tests/cueeditor/EditorFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QSignalSpy>

using namespace tvl;
using tvl::test::EditorTest;
using tvl::test::waitUntil;

namespace {

// Answers the properties dialog as a user would: a name and a key.
struct KeyDialog : CuePointDialog {
    void editCuePoint(CuePoint &cue) override
    {
        CuepointDialogModel d;
        d.SetCuePointData(cue);
        d.txtName = name;
        d.selectKey(key);
        d.ok();
    }
    QString name;
    int key = 0;
};

} // namespace

TEST_F(EditorTest, HandOverByStartThenByMessage)
{
    const QString a = station->addTrack("Die Ärzte", "Westerland", {{"BPM", "128"}, {"Normalize", 0}});
    const QString b = station->addTrack("Abba", "Waterloo", {{"BPM", ""}, {"Normalize", 0}});
    handOverOf(track("tempo100-140.mp3", "Westerland.mp3"), a, -1, 12, 0);
    ASSERT_TRUE(loadEditor());
    EXPECT_EQ(window.caption, editor->caption() + " [ Die Ärzte / Westerland ]");
    EXPECT_EQ(editor->oHandoverData.sFID, a);
    EXPECT_EQ(editor->oHandoverData.lBPM, 128); // the library's tempo
    EXPECT_EQ(panel->ViewSample1().SoundStartPos(), 12);
    EXPECT_TRUE(iniText().contains("Handle.Cuesmith=" + QString::number(message->MessageHandle())));
    EXPECT_TRUE(playerReceivedUntilNow().isEmpty()); // a first start tells the player nothing
    station2->clearReceived();

    // The next track by message: the old one's level and tempo are stored
    // and announced, then the editor reports ready with its window handle.
    handOverOf(track("cbr44.mp3", "Waterloo.mp3"), b);
    QSignalSpy shown(panel.get(), &SamplePanelModel::imageShown);
    playerSends(MsgCueLoadTrack);
    ASSERT_TRUE(waitForPlayer(MsgCueReady));
    const QList<test::ReceivedMessage> got = station2->received(test::StationRole::Player);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got.at(0).message, MsgTrackDataChanged);
    EXPECT_EQ(got.at(1).message, MsgCueReady);
    EXPECT_EQ(got.at(1).value1, 0);
    EXPECT_EQ(got.at(1).value2, window.windowHandle());
    EXPECT_EQ(count("select count(*) from db_edit where fid = ?", {a}), 2); // cache and tempo store
    EXPECT_EQ(count("select count(*) from db_all where fid = ? and BPM = '128'", {a}), 1);
    ASSERT_TRUE(waitUntil([&] { return shown.count() > 0; }, 20000));
    EXPECT_EQ(editor->oHandoverData.sFID, b);
    EXPECT_TRUE(window.caption.endsWith("[ Die Ärzte / Waterloo ]"));
}

TEST_F(EditorTest, KeysFromTheSettingsMoveMarkersAndEnterSendsWhatChanged)
{
    settings("[Cuesmith]\nButton.Frame.Pos.Stop.Vor=81\nButton.Goto.Start=81\n");
    const QString a = station->addTrack("A", "Keys");
    handOverOf(track("tempo100-140.mp3"), a, -1, 10, 100);
    ASSERT_TRUE(loadEditor());
    editor->keyReleased(68); // D: start one frame on
    editor->keyReleased(65); // A: back again
    editor->keyReleased(68);
    editor->keyReleased(81); // Q: the stop marker, the first of two entries with that code
    editor->keyReleased(72); // H no longer has a command
    EXPECT_EQ(editor->oHandoverCurrent->lStartFrame, 11);
    EXPECT_EQ(editor->oHandoverCurrent->lStopFrame, 101);
    editor->keyReleased(13);
    ASSERT_TRUE(waitForPlayer(MsgCueStopFrame));
    editor->keyReleased(13); // nothing changed since
    EXPECT_EQ(playerReceivedUntilNow(), QList<qint32>({MsgCueStartFrame, MsgCueStopFrame}));
    const QList<test::ReceivedMessage> got = station2->received(test::StationRole::Player);
    EXPECT_EQ(got.at(0).message, MsgCueStartFrame);
    EXPECT_EQ(got.at(0).value2, 11);
    EXPECT_EQ(got.at(1).message, MsgCueStopFrame);
    EXPECT_EQ(got.at(1).value2, 101);
}

TEST_F(EditorTest, UebernehmenStoresTheTrackAndSendsTheResults)
{
    const QString a = station->addTrack("A", "Ok", {{"BPM", "99"}, {"Normalize", 0}});
    handOverOf(track("tempo100-140.mp3"), a, -1, 5, 150);
    ASSERT_TRUE(loadEditor());
    editor->keyReleased(68);
    const qint32 level = panel->Normalize;
    ASSERT_GT(level, 0);
    editor->cmdOK();
    ASSERT_TRUE(waitForPlayer(MsgCueNormalize));
    EXPECT_EQ(playerReceived(),
              QList<qint32>({MsgTrackDataChanged, MsgCueStartFrame, MsgCueStopFrame, MsgCueNormalize}));
    EXPECT_EQ(station2->received().at(3).value2, level);
    EXPECT_TRUE(window.closed);
    jet::Database db(station->path());
    jet::Recordset rs =
        db.OpenRecordset("select FrameStart, FrameStop, Normalize, BPM from db_all where fid = ?", {a});
    EXPECT_EQ(rs.Fields("FrameStart").AsLong(), 6);
    EXPECT_EQ(rs.Fields("FrameStop").AsLong(), 150);
    EXPECT_EQ(rs.Fields("Normalize").AsLong(), level);
    EXPECT_EQ(rs.Fields("BPM").AsText(), "99");
    EXPECT_GE(count("select count(*) from db_edit where fid = ?", {a}), 2);
}

// A library track with a stored start and stop: the markers a person sets
// are what "Übernehmen" leaves in the library, also right after "Als
// Defaulteinstellung speichern" stored them, and the cue list's default
// cue point shows them.
TEST_F(EditorTest, TheMarkersAppliedToALibraryTrackAreWhatTheLibraryKeeps)
{
    for (const bool defaultFirst : {false, true}) {
        SCOPED_TRACE(defaultFirst ? "stored as default, then applied" : "applied");
        const QString a = station->addTrack("A", defaultFirst ? "Default" : "Applied",
                                            {{"FrameStart", 0}, {"FrameStop", 6892}, {"BPM", ""}});
        // as the library holds it; a file of its own, which the panel opens anew
        handOverOf(track("tempo100-140.mp3", defaultFirst ? "Default.mp3" : "Applied.mp3"), a, -1, 0, 6892);
        editor.reset(); // a new start of the editor
        cues = std::make_unique<CuePointsModel>(bus);
        editor = std::make_unique<SampleMixerModel>(*settingsModule, bus, *panel, *cues, *message, window);
        ASSERT_TRUE(loadEditor());
        ASSERT_EQ(panel->ViewSample1().SoundStopPos(), 6892); // the stored default
        panel->SPCommand(QStringLiteral("button.frame.pos.start.vor"));
        panel->SPCommand(QStringLiteral("button.frame.pos.start.vor"));
        panel->SPCommand(QString::fromUtf8("button.frame.pos.stop.zurück"));
        if (defaultFirst)
            editor->cmdDefault();
        editor->cmdOK();
        EXPECT_TRUE(window.closed);
        jet::Database db(station->path());
        jet::Recordset rs = db.OpenRecordset("select FrameStart, FrameStop from db_all where fid = ?", {a});
        EXPECT_EQ(rs.Fields("FrameStart").AsLong(), 2);
        EXPECT_EQ(rs.Fields("FrameStop").AsLong(), 6891);
        const CuePointPtr shown = cues->cCuePoinsAll.FindObject("CueDefault");
        EXPECT_EQ(shown->FrameStart, 2);
        EXPECT_EQ(shown->FrameStop, 6891);
        window.closed = false;
    }
}

TEST_F(EditorTest, ABurstOfHandOversStoresWhatTheSameOneAtATimeStore)
{
    // The level a track's stored picture gives it at its open is what the
    // next hand-over stores for it, also when that hand-over comes in the
    // same burst as the one that opened it.
    const QString a = station->addTrack("A", "Burst", {{"BPM", "120"}, {"Normalize", 0}});
    const QString b = station->addTrack("B", "Before", {{"BPM", ""}, {"Normalize", 0}});
    handOverOf(track("tempo100-140.mp3"), a);
    ASSERT_TRUE(loadEditor()); // A's picture computed and kept
    const qint32 level = panel->Normalize;
    ASSERT_GT(level, 0);
    auto readies = [&] { return int(playerReceived().count(MsgCueReady)); };
    for (const bool burst : {false, true}) {
        SCOPED_TRACE(burst ? "burst" : "one at a time");
        // B in the editor, A's stored level forgotten.
        handOverOf(track("cbr44.mp3"), b);
        QSignalSpy shown(panel.get(), &SamplePanelModel::imageShown);
        playerSends(MsgCueLoadTrack);
        ASSERT_TRUE(waitUntil([&] { return shown.count() > 0 && !panel->computing(); }, 20000));
        {
            jet::Database db(station->path());
            db.Execute("update db_all set Normalize = 0 where fid = ?", {a});
        }
        // A handed over, and the same hand-over once more.
        handOverOf(track("tempo100-140.mp3"), a);
        playerReceivedUntilNow(); // B's answers are in, before they are cleared
        station2->clearReceived();
        if (burst) {
            const gxmessage::IncomingHold busy(*message);
            playerSends(MsgCueLoadTrack);
            playerSends(MsgCueLoadTrack);
            ASSERT_TRUE(waitUntil([&] { return message->waitingCount() == 2; }, 10000));
        } else {
            playerSends(MsgCueLoadTrack);
            ASSERT_TRUE(waitUntil([&] { return readies() == 1 && panel->Normalize > 0; }, 10000));
            playerSends(MsgCueLoadTrack);
        }
        ASSERT_TRUE(waitUntil([&] { return readies() == 2; }, 10000));
        EXPECT_EQ(count("select Normalize from db_all where fid = ?", {a}), level);
    }
}

TEST_F(EditorTest, AnUnknownLevelIsNeitherStoredNorSent)
{
    const QString a = station->addTrack("A", "Level", {{"BPM", ""}, {"Normalize", 5555}});
    handOverOf(track("tempo100-140.mp3"), a, 17, 5, 150); // a playlist entry
    ASSERT_TRUE(loadEditor());
    panel->Normalize = 0; // as while the computation has not reported it
    editor->cmdDefault();
    ASSERT_TRUE(waitForPlayer(MsgTrackDataChanged));
    EXPECT_EQ(count("select Normalize from db_all where fid = ?", {a}), 5555);
    EXPECT_EQ(count("select count(*) from db_all where fid = ? and BPM = ''", {a}), 1); // tempo 0: empty
    station2->clearReceived();
    editor->cmdOK(); // a playlist entry: no library row, no 1226
    EXPECT_EQ(playerReceivedUntilNow(), QList<qint32>({MsgCueStartFrame, MsgCueStopFrame}));
}

TEST_F(EditorTest, CloseMessageClosesAndUnloadWritesTheSettings)
{
    handOverOf(track("cbr44.mp3"), station->addTrack("A", "Close"));
    ASSERT_TRUE(loadEditor());
    playerSends(MsgCueClose);
    ASSERT_TRUE(waitUntil([&] { return window.closed; }, 5000));
    editor->Unload(300, 450);
    for (const char *key : {"PosTop=300", "PosLeft=450", "BPMTakte=8 Takte", "sendconti=0", "mnuZorder=0",
                            "mnuStopMonitor=-1", "mnuCuesmithPosZeiger=-1"})
        EXPECT_TRUE(iniText().contains(key)) << key;
    EXPECT_TRUE(editor->oHandoverData.sFileName.isEmpty());
}

TEST_F(EditorTest, OpeningAndClosingTheCuePaneKeepsATickedSendBox)
{
    settingsModule->lSendConti = 1;
    handOverOf(track("cbr44.mp3"), station->addTrack("A", "Pane"));
    ASSERT_TRUE(loadEditor());
    EXPECT_TRUE(window.boxChecked);
    editor->ToggleCuePane(); // open: the box goes, and with it sendconti
    EXPECT_TRUE(window.paneOpen);
    EXPECT_FALSE(window.boxVisible);
    EXPECT_TRUE(iniText().contains("sendconti=0"));
    editor->ToggleCuePane(); // closed: the box comes back ticked
    EXPECT_FALSE(window.paneOpen);
    EXPECT_TRUE(window.boxVisible);
    EXPECT_TRUE(window.boxChecked);
    EXPECT_EQ(settingsModule->lSendConti, 1);
    EXPECT_TRUE(iniText().contains("sendconti=1"));
}

TEST_F(EditorTest, ThePlayerSelectsTheSoundCardAgainAndStopsTheMonitor)
{
    handOverOf(track("tempo100-140.mp3"), station->addTrack("A", "Monitor"));
    ASSERT_TRUE(loadEditor());
    QSignalSpy status(&panel->GXMPlay1(), &gxmplay::GXMPlay3::StatusEvent);
    const auto seen = [&](int code) {
        for (const auto &e : status)
            if (e.at(0).toInt() == code)
                return true;
        return false;
    };
    playerSends(MsgSetSoundCard); // the devices are listed again to pick the monitor card
    ASSERT_TRUE(waitUntil([&] { return seen(gxmplay::GXMPlay3::StatusDevice); }, 10000));

    panel->SPCommand("button.play.all");
    ASSERT_TRUE(waitUntil([&] { return panel->GXMPlay1().PlayState() == 1; }, 10000));
    playerSends(MsgStopMonitor);
    ASSERT_TRUE(waitUntil([&] { return panel->GXMPlay1().PlayState() == 0; }, 10000));
    EXPECT_FALSE(window.closed);
}

TEST_F(EditorTest, AHandOverAfterATrackWithoutTempoStoresItsCuePointsButNoLibraryRow)
{
    const QString a = station->addTrack("A", "No tempo", {{"BPM", ""}, {"Normalize", 4444}});
    addIntroCuePoint(a, 3, 9);
    handOverOf(track("tempo100-140.mp3"), a);
    ASSERT_TRUE(loadEditor());
    ASSERT_EQ(editor->oHandoverData.lBPM, 0);
    ASSERT_EQ(cues->rows().size(), 1);
    KeyDialog dialog; // renamed in the dialog, stored by the next save
    dialog.name = "Intro neu";
    dialog.key = 1;
    cues->cellButtonClick(0, dialog);

    handOverOf(track("cbr44.mp3"), station->addTrack("B", "Next"));
    playerSends(MsgCueLoadTrack);
    ASSERT_TRUE(waitForPlayer(MsgCueReady));
    EXPECT_EQ(playerReceivedUntilNow(), QList<qint32>({MsgCueReady})); // no MsgTrackDataChanged
    EXPECT_EQ(count("select Normalize from db_all where fid = ?", {a}), 4444);
    EXPECT_EQ(count("select count(*) from db_all where fid = ? and BPM = ''", {a}), 1);
    EXPECT_EQ(count("select count(*) from mp3_trigger where fid = ? and Description = 'Intro neu'", {a}), 1);
}

TEST_F(EditorTest, AHandOverDuringAComputationShowsOnlyTheNewTrack)
{
    const QString a = station->addTrack("A", "First");
    const QString b = station->addTrack("B", "Second");
    handOverOf(track("tempo100-140.mp3"), a);
    editor->Load();
    ASSERT_TRUE(waitUntil([&] { return panel->computing(); }, 10000));
    handOverOf(track("cbr44.mp3"), b);
    QSignalSpy shown(panel.get(), &SamplePanelModel::imageShown);
    playerSends(MsgCueLoadTrack);
    ASSERT_TRUE(waitForPlayer(MsgCueReady));
    ASSERT_TRUE(waitUntil([&] { return shown.count() > 0 && !panel->computing(); }, 20000));
    // Whether the first computation finished before the message or was
    // dropped, each stored picture lies under its own track.
    const auto framesOf = [](const QString &file) {
        gxmplay::GXMPlay3 probe;
        return qint64(probe.ReadFileFull(file));
    };
    jet::Database db(dataDir + "/cueimage.mdb");
    const auto storedFrames = [&](const QString &fid) {
        return db.OpenRecordset("select Frames from db_image where fid = ?", {fid}).Fields(0).AsLong();
    };
    EXPECT_LE(imageRows(a), 1);
    if (imageRows(a) == 1) {
        EXPECT_EQ(storedFrames(a), framesOf(dataDir + "/Musik/tempo100-140.mp3"));
    }
    ASSERT_EQ(imageRows(b), 1);
    EXPECT_EQ(storedFrames(b), framesOf(dataDir + "/Musik/cbr44.mp3"));
    EXPECT_EQ(panel->ViewSample1().framesTotal(), panel->GXMPlay1().FrameCount() + 100);
}

TEST_F(EditorTest, PlaybackStopsTheOtherLiveMonitorsOnly)
{
    handOverOf(track("cbr44.mp3"), station->addTrack("A", "Monitors"));
    ASSERT_TRUE(loadEditor());
    test::StationDouble library(test::freshDir("lib"), {test::StationRole::Library});
    qint32 dead = 0;
    {
        gxmessage::GXMessage gone;
        dead = gone.MessageHandle();
    }
    settingsModule->PublishHandle(message->MessageHandle());
    ini::WritePrivateProfileString("Message", "Dead", QString::number(dead), dataDir + "/tavolier4.ini");
    ini::WritePrivateProfileString("Message", "Handle.DB",
                                   QString::number(library.messageHandle(test::StationRole::Library)),
                                   dataDir + "/tavolier4.ini");
    station2->clearReceived();
    panel->SPCommand("button.stop");
    ASSERT_TRUE(waitUntil([&] { return !library.received().isEmpty(); }, 5000));
    EXPECT_EQ(library.received().at(0).message, MsgStopMonitor);
    ASSERT_TRUE(waitForPlayer(MsgStopMonitor));
    EXPECT_EQ(message->Target(), station2->messageHandle(test::StationRole::Player));
    EXPECT_EQ(receivedUntilNow(library, test::StationRole::Library), QList<qint32>({MsgStopMonitor}));

    // The announcement is recognised in any letter case.
    TVLMessage shout;
    shout.MessageName = "STOPPE.ALLE.EXTERNEN.MONITORE";
    bus.SendBusMessage(shout);
    ASSERT_TRUE(waitUntil([&] { return library.received().size() == 3; }, 5000)); // the marker between
    EXPECT_EQ(library.received().last().message, MsgStopMonitor);
}

TEST_F(EditorTest, CuePointsAddedGivenKeysEditedDeletedAndSaved)
{
    const QString a = station->addTrack("A", "Cues");
    addIntroCuePoint(a, 3, 9);
    handOverOf(track("tempo100-140.mp3"), a, 42, 20, 120); // a playlist entry: the "Aktuell" cue point
    ASSERT_TRUE(loadEditor());
    ASSERT_EQ(cues->rows().size(), 2);
    EXPECT_EQ(cues->rows().at(0).type, "Current");
    EXPECT_TRUE(cues->editRequest(0));  // the current cue point's type is fixed
    EXPECT_FALSE(cues->editRequest(1)); // a stored one may change it

    cues->toolbarClick("ALL.NEWDOC");
    ASSERT_EQ(cues->rows().size(), 3);
    EXPECT_EQ(cues->rows().at(2).key, "2");                                     // 1 is taken
    EXPECT_EQ(count("select count(*) from mp3_trigger where fid = ?", {a}), 2); // stored at once

    // The dialog gives the new cue point key 1: the stored one loses it.
    KeyDialog dialog;
    dialog.name = "Drop";
    dialog.key = 1;
    cues->cellButtonClick(2, dialog);
    EXPECT_EQ(cues->rows().at(2).key, "1");
    EXPECT_EQ(cues->rows().at(1).key, "");
    cues->setCurrentRow(2);
    cues->toolbarClick("all.activate"); // takes the markers, stores everything
    jet::Database db(station->path());
    EXPECT_EQ(
        db.OpenRecordset("select KeyId from mp3_trigger where Description = 'Intro'").Fields(0).AsLong(), 0);
    jet::Recordset drop =
        db.OpenRecordset("select KeyId, FrameFrom, FrameTo from mp3_trigger where Description = 'Drop'");
    ASSERT_FALSE(drop.Eof());
    EXPECT_EQ(drop.Fields("KeyId").AsLong(), 1);
    EXPECT_EQ(drop.Fields("FrameFrom").AsLong(), 20);

    // The stored one is deleted; the current one cannot be.
    cues->setCurrentRow(0);
    cues->toolbarClick("all.delete");
    EXPECT_EQ(cues->rows().size(), 3);
    cues->setCurrentRow(1);
    cues->toolbarClick("all.delete");
    EXPECT_EQ(cues->rows().size(), 2);
    EXPECT_EQ(count("select count(*) from mp3_trigger where fid = ?", {a}), 1);

    // A double click shows the cue point and sends its range.
    station2->clearReceived();
    cues->setCurrentRow(1);
    cues->doubleClick();
    ASSERT_TRUE(waitForPlayer(MsgCueStopFrame));
    EXPECT_EQ(station2->received().at(0).value2, 20);
}

TEST_F(EditorTest, HandOverFramesAreTakenAsGivenWhereverTheyLie)
{
    // One track under one identifier, handed over as new files so that each
    // hand-over opens its file, and shown from the cache after the first.
    const QString fid = station->addTrack("A", "Extreme");
    const struct {
        qint32 start, stop, plid;
    } cases[] = {{2147483647, 0, -1},
                 {10, 564104402, -1},
                 {-1, -1, 42},
                 {-2147483647 - 1, 2147483647, 42},
                 {2147483647, 2147483647, -1}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("start %1, stop %2").arg(c.start).arg(c.stop).toStdString());
        handOverOf(track("cbr44.mp3", QStringLiteral("extreme%1.mp3").arg(n)), fid, c.plid, c.start, c.stop);
        QSignalSpy shown(panel.get(), &SamplePanelModel::imageShown);
        if (n++ == 0)
            editor->Load();
        else
            playerSends(MsgCueLoadTrack);
        ASSERT_TRUE(waitUntil([&] { return shown.count() > 0; }, 20000));
        const qint32 frames = panel->GXMPlay1().FrameCount();
        ASSERT_GT(frames, 0);
        // Before the track and beyond it alike; only a stop of 0 is the end.
        const qint32 stop = c.stop == 0 ? frames : c.stop;
        EXPECT_EQ(editor->oHandoverData.lStartFrame, c.start);
        EXPECT_EQ(editor->oHandoverData.lStopFrame, stop);
        EXPECT_EQ(panel->ViewSample1().SoundStartPos(), c.start);
        EXPECT_EQ(panel->ViewSample2().SoundStartPos(), c.start);
        EXPECT_EQ(panel->ViewSample1().SoundStopPos(), stop);
        EXPECT_EQ(skin.texts.value("Display.Positions.Start"), SamplePanelModel::frameTime(c.start));
        EXPECT_EQ(skin.texts.value("Display.Positions.Stop"), SamplePanelModel::frameTime(stop));
        if (c.plid > 0) { // the current cue point carries the markers as handed over
            ASSERT_FALSE(cues->rows().isEmpty());
            EXPECT_EQ(editor->oCurrentCue->FrameStart, c.start);
            EXPECT_EQ(cues->rows().at(0).time, CuePointsModel::timeText(*editor->oCurrentCue, true));
        }
        // One frame out from each: at the ends of the 32-bit range a marker
        // stays where it is; a marker never passes the other one.
        const qint32 start = c.start == -2147483647 - 1 || c.start - 1 > stop ? c.start : c.start - 1;
        const qint32 end = stop == 2147483647 || stop + 1 < start ? stop : stop + 1;
        panel->SPCommand(QString::fromUtf8("button.frame.pos.start.zurück"));
        panel->SPCommand(QStringLiteral("button.frame.pos.stop.vor"));
        EXPECT_EQ(editor->oHandoverData.lStartFrame, start);
        EXPECT_EQ(editor->oHandoverData.lStopFrame, end);
        EXPECT_EQ(skin.texts.value("Display.Positions.Stop"), SamplePanelModel::frameTime(end));
    }
    // What goes back to the player is what the record holds.
    station2->clearReceived();
    editor->keyReleased(13);
    for (const test::ReceivedMessage &m : station2->received(test::StationRole::Player))
        EXPECT_EQ(m.value2, m.message == MsgCueStartFrame ? editor->oHandoverData.lStartFrame
                                                          : editor->oHandoverData.lStopFrame);
}

TEST_F(EditorTest, AStopBeyondTheTracksLastFrameIsSentAndSavedAsGiven)
{
    const QString a = station->addTrack("A", "Long tail");
    constexpr qint32 beyond = 1000000; // some seven hours: far behind the track's end
    handOverOf(track("cbr44.mp3"), a, -1, 12, beyond);
    ASSERT_TRUE(loadEditor());
    ASSERT_LT(panel->GXMPlay1().FrameCount(), beyond);
    EXPECT_EQ(editor->oHandoverData.lStopFrame, beyond);
    EXPECT_EQ(panel->ViewSample1().SoundStopPos(), beyond);
    panel->SPCommand("button.frame.pos.stop.vor");
    EXPECT_EQ(editor->oHandoverData.lStopFrame, beyond + 1); // no bound of the panel's own
    station2->clearReceived();
    editor->cmdOK();
    ASSERT_TRUE(waitForPlayer(MsgCueStopFrame));
    for (const test::ReceivedMessage &m : station2->received(test::StationRole::Player)) {
        if (m.message == MsgCueStopFrame)
            EXPECT_EQ(m.value2, beyond + 1);
    }
    jet::Database db(station->path());
    jet::Recordset rs = db.OpenRecordset("select FrameStart, FrameStop from db_all where fid = ?", {a});
    EXPECT_EQ(rs.Fields("FrameStart").AsLong(), 12);
    EXPECT_EQ(rs.Fields("FrameStop").AsLong(), beyond + 1);
}

TEST_F(EditorTest, AfterTheCloseMessageNoHandOverIsTaken)
{
    const QString a = station->addTrack("A", "Last");
    handOverOf(track("cbr44.mp3"), a);
    ASSERT_TRUE(loadEditor());
    station2->clearReceived();

    // The player closes the editor and hands over three more tracks behind it.
    constexpr qint32 Marker = 7007; // the editor ignores it
    QSignalSpy raised(message.get(), &gxmessage::GXMessage::MessageReceived);
    playerSends(MsgCueClose);
    for (int i = 0; i < 3; ++i) {
        handOverOf(track("tempo100-140.mp3", QStringLiteral("next%1.mp3").arg(i)),
                   station->addTrack("B", QStringLiteral("Next %1").arg(i)));
        playerSends(MsgCueLoadTrack);
    }
    playerSends(Marker); // raised behind the hand-overs
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QList<QVariant> &args : raised)
                if (args.at(0).toInt() == Marker)
                    return true;
            return false;
        },
        20000));
    EXPECT_TRUE(window.closed);
    EXPECT_TRUE(editor->closed());
    EXPECT_EQ(playerReceivedUntilNow(), QList<qint32>()); // no MsgCueReady, nothing stored
    EXPECT_EQ(editor->oHandoverData.sFID, a);
}
