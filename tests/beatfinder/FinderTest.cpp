// The window's logic on a stand-in player: the vote count, the analysis
// start, saving and the announcements to the station double, the ways the
// program ends, and the station watch.
#include "beatfinder/BPMFinder.h"
#include "tests/beatfinder/BeatFinderFixture.h"
#include "tests/support/MisfitSettings.h"
#include "tests/support/NotAFile.h"
#include "tests/support/ReceivedUpToNow.h"
#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tvl::test {
namespace {

class Finder : public BeatFinderTest {
protected:
    // Makes the program and the window's logic for a command line; the
    // station double is started first unless told otherwise.
    void make(const QString &commandLine, bool withStation = true)
    {
        // A test that calls make several times starts the station double only once.
        if (withStation && !station)
            startStation();
        // The finder holds references to the panel and program, so it is destroyed before they are
        // replaced.
        finder.reset();
        panel.reset();
        program = std::make_unique<PulsemeterProgram>();
        program->ProgramTitle = "Pulsemeter";
        program->ParseCommandLine(commandLine);
        // Settings are read from the ini file on each make, so setIniValue must come before make
        // to take effect.
        ASSERT_TRUE(program->LoadSettings(prompts));
        context = std::make_unique<ProgramContext>();
        panel = std::make_unique<BPMPanelModel>(program->Settings, program->MessageBus());
        finder = std::make_unique<BPMFinder>(*context, *program, *panel, player, prompts);
        // A new spy for each finder, so ended->count() counts only the ends of the current finder.
        ended = std::make_unique<QSignalSpy>(finder.get(), &BPMFinder::programEnded);
        // Fills the grid rows that detectedRows, FindRowByData and AfterEdit work on.
        panel->FillSettingsGrid();
    }
    QStringList detectedRows() const
    {
        QStringList rows;
        // Only the bpm_detected rows, in the panel's order.
        for (const PanelRow &r : panel->rows())
            if (r.key == "bpm_detected")
                rows << r.value;
        return rows;
    }
    void runWithoutTempo(const QString &file, bool openable);

    // The program, context, panel and finder are rebuilt by each make; the prompts and the player
    // last for the whole test, so a test clears what they have recorded.
    std::unique_ptr<PulsemeterProgram> program;
    RecordingPrompts prompts;
    FakePlayer player;
    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<BPMPanelModel> panel;
    std::unique_ptr<BPMFinder> finder;
    std::unique_ptr<QSignalSpy> ended;
};

TEST_F(Finder, VoteCountWinnerAndListedCandidates)
{
    struct Case {
        const char *name;
        QList<int> estimates;
        QStringList rows;
        QString caption;
    };
    const auto times = [](int value, int n) { return QList<int>(n, value); };
    // Estimates are hundredths of a BPM, rounded half to even: 12840, 12850, 12860 and 6420 give
    // 128, 128, 129 and 64. A candidate is listed only with more than a tenth of the winner's
    // votes: 3 of 25 is above 2.5, but 2 of 20 is not above 2. Rounding 50, 150 and 30 gives 0, 2
    // and 0.
    const Case cases[] = {
        {"rounding halves to even",
         {12840, 12850, 12860, 6420},
         {"128 ( 2 Steps )", "129 ( 1 Steps )", "64 ( 1 Steps )"},
         "Pulsemeter  ( 128 BPM )"},
        {"a tie keeps the earlier",
         times(13000, 5) + times(6500, 5),
         {"130 ( 5 Steps )", "65 ( 5 Steps )"},
         "Pulsemeter  ( 130 BPM )"},
        {"2 of 20 is not above a tenth",
         times(12800, 20) + times(6400, 2),
         {"128 ( 20 Steps )"},
         "Pulsemeter  ( 128 BPM )"},
        {"3 of 25 is",
         times(12800, 25) + times(6400, 3) + times(9600, 2),
         {"128 ( 25 Steps )", "64 ( 3 Steps )"},
         "Pulsemeter  ( 128 BPM )"},
        {"tiny estimates count as 0 and 2",
         {50, 150, 30},
         {"0 ( 2 Steps )", "2 ( 1 Steps )"},
         "Pulsemeter  ( 0 BPM )"},
        {"no estimate", {}, {}, "Pulsemeter  ( 0 BPM )"},
    };
    make("fid=" + addTrack(fixtureFile("tempo100-140.mp3"), {{"BPM", "77"}}));
    // Without cmd=auto the window is shown.
    ASSERT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Show);
    // Before any analysis the caption shows the stored BPM.
    EXPECT_EQ(finder->Caption(), "Pulsemeter  ( 77 BPM )");
    for (const Case &c : cases) {
        // Each click starts a new analysis, so the six cases give the six analyses counted after
        // the loop.
        panel->SkinButtonClick("button.bpm");
        player.report(c.estimates);
        EXPECT_EQ(detectedRows(), c.rows) << c.name;
        EXPECT_EQ(finder->Caption(), c.caption) << c.name;
        // The control's second finishing code of the same run changes nothing.
        player.report({}, 145);
        EXPECT_EQ(detectedRows(), c.rows) << c.name;
    }
    EXPECT_EQ(player.analyses.size(), 6);
    EXPECT_EQ(ended->count(), 0);
}

TEST_F(Finder, AnalysisStartFollowsTheSettings)
{
    struct Case {
        const char *seekFrom, *seekMax, *range, *filter;
        int position;
        FakePlayer::Analysis expected;
    };
    // The start is 120000 ms (half of the player's 240000 ms) for Dateimitte in any case, and the
    // current position for Positionszeiger; otherwise it is 1 ms. endPercent is the start's share
    // of the length plus the seek maximum: 50 + 50 = 100, 25 + 50 = 75, 0 + 10 = 10.
    const Case cases[] = {
        {"Dateimitte", "50 %", "80 - 150 BPM", "500 Hz", 0, {{}, 80, 150, 500, 120000, 100}},
        {"Dateianfang", "25 %", "120 - 230 BPM", "1000 Hz", 0, {{}, 120, 230, 1000, 1, 25}},
        {"DATEIMITTE", "100 %", "60 - 110 BPM", "150 Hz", 0, {{}, 60, 110, 150, 120000, 150}},
        {"Positionszeiger", "50 %", "80 - 150 BPM", "500 Hz", 60000, {{}, 80, 150, 500, 60000, 75}},
        {"Positionszeiger", "10 %", "80 - 150 BPM", "500 Hz", 0, {{}, 80, 150, 500, 1, 10}},
        {"irgendwo", "75 %", "80 - 150 BPM", "750 Hz", 0, {{}, 80, 150, 750, 1, 75}},
    };
    const QString file = fixtureFile("tempo100-140.mp3");
    make("fid=" + addTrack(file));
    ASSERT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Show);
    for (const Case &c : cases) {
        const auto set = [&](const char *key, const char *text) {
            // Column 1 with the text acts as the user's edit of that grid row.
            panel->AfterEdit(panel->FindRowByData(key), 1, QString::fromUtf8(text));
        };
        set("seek_from", c.seekFrom);
        set("seek_max", c.seekMax);
        set("range", c.range);
        set("filter", c.filter);
        player.position = c.position;
        panel->SkinButtonClick("button.bpm");
        ASSERT_FALSE(player.analyses.isEmpty());
        // takeLast leaves only earlier runs, so each case checks only its own analysis.
        const FakePlayer::Analysis a = player.analyses.takeLast();
        EXPECT_EQ(a.path, file);
        EXPECT_EQ(a.low, c.expected.low) << c.seekFrom << c.range;
        EXPECT_EQ(a.high, c.expected.high) << c.seekFrom << c.range;
        EXPECT_EQ(a.filterHz, c.expected.filterHz) << c.filter;
        EXPECT_EQ(a.startMs, c.expected.startMs) << c.seekFrom;
        EXPECT_EQ(a.endPercent, c.expected.endPercent) << c.seekFrom << c.seekMax;
    }
    // The settings changed in the grid are kept when the window is closed.
    finder->Unload();
    EXPECT_EQ(iniValue("Pulsemeter", "BPMSeekFrom"), "irgendwo");
    EXPECT_EQ(iniValue("Pulsemeter", "BPMFilter"), "750 Hz");
}

TEST_F(Finder, AutomaticRunSavesAnnouncesAndEnds)
{
    // The track is stored with FID 000042; the announcement below carries it as 42.
    const QString fid = addTrack(fixtureFile("tempo100-140.mp3"), {{"FID", "000042"}, {"BPM", "90"}});
    setIniValue("Pulsemeter", "BPMRange", "90 - 160 BPM");
    make("fid=000042 cmd=auto plid=31");
    // An automatic run keeps the window hidden.
    ASSERT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Hidden);
    // The analysis starts only after status 106, which FakePlayer::OpenFile posts through a timer,
    // so the test must run the event loop.
    ASSERT_TRUE(waitUntil([&] { return !player.analyses.isEmpty(); }, 5000)); // after 106
    EXPECT_EQ(player.analyses[0].low, 90);
    EXPECT_EQ(player.analyses[0].high, 160);
    // With the default seek start, Dateianfang, the analysis starts at 1 ms and runs to 50 %.
    EXPECT_EQ(player.analyses[0].startMs, 1);
    EXPECT_EQ(player.analyses[0].endPercent, 50);
    // 12810 and 12790 both round to 128, which beats 64 with two votes to one, so "128" is stored.
    player.report({12810, 12790, 6400});
    ASSERT_EQ(ended->count(), 1);
    EXPECT_EQ(ended->at(0).at(0).toInt(), BPMFinder::ExitDone);
    EXPECT_EQ(storedBpm(fid), "128");
    EXPECT_EQ(queuedEdits(fid), 1);
    // Entry 31 is the plid from the command line.
    expectAnnouncements(*station, 128, 31, "42");
    // The automatic run writes the settings, including the seek maximum that the file never held.
    EXPECT_EQ(iniValue("Pulsemeter", "BPMRange"), "90 - 160 BPM");
    EXPECT_EQ(iniValue("Pulsemeter", "BPMSeekMax"), "50 %");
    // Nothing after the end reaches the window's logic.
    player.report({13000});
    EXPECT_EQ(ended->count(), 1);
}

TEST_F(Finder, StoredNumbersThatDoNotFitTheAnalysisGiveTheDefaults)
{
    // An automatic run reads the settings at its start: a misfit there must
    // not end every run without a tempo.
    const QString fid = addTrack(fixtureFile("tempo100-140.mp3"), {{"FID", "000042"}, {"BPM", "90"}});
    // Each misfit text goes into range, filter and seek maximum at once; the analysis must still
    // run with 80 to 150 BPM, 500 Hz and 50 %.
    for (const QString &stored : kTooLarge + kNegative) {
        SCOPED_TRACE(stored.toStdString());
        setIniValue("Pulsemeter", "BPMRange", stored + " - " + stored + " BPM");
        setIniValue("Pulsemeter", "BPMFilter", stored + " Hz");
        setIniValue("Pulsemeter", "BPMSeekMax", stored + " %");
        // Cleared so that first() belongs to this pass.
        player.analyses.clear();
        make("fid=000042 cmd=auto plid=31");
        ASSERT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Hidden);
        ASSERT_TRUE(waitUntil([&] { return !player.analyses.isEmpty(); }, 5000));
        const FakePlayer::Analysis a = player.analyses.first();
        EXPECT_EQ(a.low, 80);
        EXPECT_EQ(a.high, 150);
        EXPECT_EQ(a.filterHz, 500);
        EXPECT_EQ(a.endPercent, 50);
        // No estimates are reported, so the run is still waiting.
        EXPECT_EQ(ended->count(), 0);
    }
}

// Nothing found, or a file without audio: the library keeps its value, the
// station hears 0 and the program ends.
void Finder::runWithoutTempo(const QString &file, bool openable)
{
    // A player that cannot open the file sends no 106, so no analysis starts and LoadTrack alone
    // ends the run.
    player.openable = openable;
    const QString fid = addTrack(file, {{"BPM", "88"}});
    make("fid=" + fid + " cmd=auto");
    finder->LoadTrack();
    if (openable) {
        ASSERT_TRUE(waitUntil([&] { return !player.analyses.isEmpty(); }, 5000));
        // Finishing code 145 with no estimates means nothing was found.
        player.report({}, 145);
    }
    ASSERT_EQ(ended->count(), 1);
    EXPECT_EQ(storedBpm(fid), "88");
    EXPECT_EQ(queuedEdits(fid), 0);
    // Tempo 0, and entry 0 because the command line has no plid.
    expectAnnouncements(*station, 0, 0, fid);
}

TEST_F(Finder, AutomaticRunThatFindsNothingAnnouncesZero)
{
    runWithoutTempo(fixtureFile("tempo100-140.mp3"), true);
}

TEST_F(Finder, AutomaticRunOnAFileWithoutAudioAnnouncesZero)
{
    runWithoutTempo(fixtureFile("notaudio.mp3"), false);
}

TEST_F(Finder, TappedTempoIsSavedFromTheWindow)
{
    const QString fid = addTrack(fixtureFile("tempo100-140.mp3"));
    make("fid=" + fid + " plid=12");
    ASSERT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Show);
    // The panel's clock is injected; taps 619 ms apart give 60000 / 619 ≈ 96.9, which shows as 97
    // once the timer ticks 2011 ms after the last tap.
    qint64 now = 500000;
    panel->setClock([&] { return now; });
    for (qint64 p : {0, 619, 1238}) {
        now = 500000 + p;
        panel->TapPressed();
    }
    now += 2011;
    panel->Timer1_Timer();
    EXPECT_EQ(finder->Caption(), "Pulsemeter  ( 97 BPM )");
    EXPECT_EQ(finder->TrackRecord().BPM, "97");
    EXPECT_EQ(ended->count(), 0);

    // The save stops the player, stores the tempo, announces it with entry 12 and ends the
    // program.
    panel->SkinButtonClick("button.save");
    EXPECT_EQ(player.stops, 1);
    ASSERT_EQ(ended->count(), 1);
    EXPECT_EQ(storedBpm(fid), "97");
    expectAnnouncements(*station, 97, 12, fid);
}

TEST_F(Finder, FailedSaveIsNotAnnouncedAsSaved)
{
    const QString fid = addTrack(fixtureFile("tempo100-140.mp3"));
    make("fid=" + fid);
    ASSERT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Show);
    // Outside automatic mode, ApplyBPM only sets the value; the save comes from SaveAndNotify.
    finder->ApplyBPM("124");
    db.reset();
    ASSERT_TRUE(QFile::remove(dataDir + "/tavolier.mdb")); // the database is gone
    finder->SaveAndNotify();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_TRUE(prompts.shown[0].text.startsWith("Das Tempo konnte nicht gespeichert werden:"));
    EXPECT_EQ(prompts.shown[0].icon, BeatFinderPrompts::Icon::Error);
    EXPECT_EQ(ended->count(), 0); // the window stays
    for (const StationRole role : allStationRoles())
        EXPECT_TRUE(receivedUpToNow(*station, role).isEmpty()) << roleName(role).toStdString();
    station->clearReceived(); // the markers

    // In automatic mode the waiting library program hears that nothing was stored.
    program->CommandArgs.Item("cmd") = "auto";
    finder->ApplyBPM("124");
    ASSERT_EQ(ended->count(), 1);
    EXPECT_EQ(ended->at(0).at(0).toInt(), BPMFinder::ExitFailed);
    expectAnnouncements(*station, 0, 0, fid);
}

TEST_F(Finder, MissingTrackFileEndsTheProgram)
{
    struct Case {
        const char *commandLine;
        bool shown;
    };
    const QString fid = addTrack(dataDir + "/gone/track.mp3");
    // "fid" without "=" is ignored, giving an empty FID and no track; "fid=" under cmd=auto fails
    // the same way but shows no prompt; "fid=FID" finds the track but not its file.
    for (const Case c : {Case{"cmd=x fid", true}, Case{"cmd=auto fid=", false}, Case{"fid=FID", true}}) {
        SCOPED_TRACE(c.commandLine);
        prompts.shown.clear();
        make(QString::fromUtf8(c.commandLine).replace("FID", fid));
        EXPECT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Ended);
        ASSERT_EQ(ended->count(), 1);
        EXPECT_EQ(ended->at(0).at(0).toInt(), BPMFinder::ExitFailed);
        ASSERT_EQ(prompts.shown.size(), c.shown ? 1 : 0);
        if (c.shown) {
            // The track's missing file, or (no such track) the track that
            // is not there, never an empty name.
            const QString cause = QString::fromUtf8(c.commandLine).contains("FID")
                                      ? dataDir + "/gone/track.mp3"
                                      : "Kein Titel mit der FID \"\" in " + context->settings().DbName;
            EXPECT_EQ(prompts.shown[0].text, "Datei nicht gefunden\n" + cause);
            EXPECT_EQ(prompts.shown[0].icon, BeatFinderPrompts::Icon::Error);
        }
        // The player is never asked to open a path.
        EXPECT_TRUE(player.opened.isEmpty());
    }
}

// A track whose name leads to no file that could be read is said as what it
// is (never as a missing file, never as a file without audio), once, and
// the player never opens it.
TEST_F(Finder, ATrackThatIsNoFileIsNamedAsWhatItIs)
{
    int i = 0;
    for (const test::NotAFile &shape : test::notAFile()) {
        for (const char *mode : {"cmd=x", "cmd=auto"}) {
            SCOPED_TRACE(std::string(shape.label) + " " + mode);
            const QString path = dataDir + QStringLiteral("/shaped-%1.mp3").arg(i++);
            ASSERT_TRUE(shape.make(path));
            prompts.shown.clear();
            make(QStringLiteral("%1 fid=%2").arg(QLatin1String(mode), addTrack(path)));
            // In automatic mode there is no prompt, so the message is taken from standard error.
            testing::internal::CaptureStderr();
            EXPECT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Ended);
            const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
            ASSERT_EQ(ended->count(), 1);
            EXPECT_EQ(ended->at(0).at(0).toInt(), BPMFinder::ExitFailed);
            const QString told = prompts.shown.isEmpty() ? err : prompts.shown[0].text;
            EXPECT_EQ(prompts.shown.size(), QLatin1String(mode) == QLatin1String("cmd=x") ? 1 : 0);
            EXPECT_TRUE(told.contains("Die Datei " + path + " kann nicht gelesen werden: "))
                << told.toStdString();
            EXPECT_TRUE(told.contains(shape.said)) << told.toStdString();
            // The path must appear exactly once in the message.
            EXPECT_EQ(told.count(path), 1) << told.toStdString();
            EXPECT_FALSE(told.contains("nicht gefunden")) << told.toStdString();
            EXPECT_FALSE(told.contains("Keine Audiodaten")) << told.toStdString();
            EXPECT_TRUE(player.opened.isEmpty());
        }
    }
}

TEST_F(Finder, MonitorCardIsChosenByName)
{
    setIniValue("Global", "SCardNameMonitor", "Monitor");
    // The player reports each name with its index; the setting is matched against these names.
    player.devices = {"Main", "Monitor", "monitor", "Monitor"};
    make("fid=" + addTrack(fixtureFile("tempo100-140.mp3")));
    ASSERT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Show);
    EXPECT_EQ(player.selected, 3); // the later of two equal names stays
}

TEST_F(Finder, StationWatchEndsTheProgram)
{
    make("fid=" + addTrack(fixtureFile("tempo100-140.mp3")));
    ASSERT_EQ(finder->LoadTrack(), BPMFinder::LoadResult::Show);
    panel->SkinButtonClick("button.bpm");
    // Lets timers up to 1000 ms fire, so the station watch has checked at least once.
    waitPastTimersOf(1000);       // the watch has had its tick
    EXPECT_EQ(ended->count(), 0); // the station lives
    // Once the station double is gone, the watch must end the program within 20 seconds.
    station.reset();
    ASSERT_TRUE(waitUntil([&] { return ended->count() == 1; }, 20000));
    EXPECT_EQ(ended->at(0).at(0).toInt(), BPMFinder::ExitDone);
    // The abandoned analysis stores nothing, and the settings are not written.
    player.report({12000});
    // The key was never written, so ending through the watch skipped saving the settings.
    EXPECT_EQ(iniValue("Pulsemeter", "BPMRange"), "<missing>");
}

} // namespace
} // namespace tvl::test
