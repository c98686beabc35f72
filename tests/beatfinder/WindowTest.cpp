// The beat finder window in this process on the real player control: a
// manual run on generated audio of known tempo, from the panel's buttons to
// the save, and the picture of the panel after the analysis.
#include "beatfinder/frmBPM.h"
#include "platform/widgets/VSFlexGrid.h"
#include "tests/beatfinder/BeatFinderFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tvl::test {
namespace {

class Window : public BeatFinderTest {};

TEST_F(Window, ManualRunFindsTheTempoAndSavesIt)
{
    // 15 s of clicks at 100 BPM, then 15 s at 140 BPM.
    const QString fid = addTrack(fixtureFile("tempo100-140.mp3"), {{"BPM", "95"}});
    startStation();
    PulsemeterProgram program;
    program.ProgramTitle = "Pulsemeter";
    program.ParseCommandLine("fid=" + fid + " plid=4");
    RecordingPrompts prompts;
    ASSERT_TRUE(program.LoadSettings(prompts));
    ProgramContext context;
    frmBPM window(context, program, prompts);
    QSignalSpy ended(&window.finder(), &BPMFinder::programEnded);
    ASSERT_TRUE(window.Form_Load());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window.windowTitle(), "Pulsemeter  ( 95 BPM )");

    // The analysis from the skin's button: the first half of the file, 100 BPM.
    auto *analyse = window.panel().findChild<QPushButton *>("button.bpm");
    ASSERT_TRUE(analyse);
    analyse->click();
    ASSERT_TRUE(waitUntil([&] { return window.windowTitle() != "Pulsemeter  ( 95 BPM )"; }, 30000));
    EXPECT_EQ(window.windowTitle(), "Pulsemeter  ( 100 BPM )");
    widgets::VSFlexGrid *grid = window.panel().grid();
    const int found = grid->FindRowByData("bpm_detected");
    ASSERT_GT(found, 4);
    EXPECT_TRUE(grid->Cell(widgets::CellSetting::Text, found, 1).toString().startsWith("100 ( "));
    EXPECT_EQ(grid->Cell(widgets::CellSetting::FillPercent, grid->FindRowByData("seek_max"), 1).toInt(), 100);

    const QString shots = QDir(binDir() + "/../screenshots").absolutePath();
    QDir().mkpath(shots);
    ASSERT_TRUE(window.grab().save(shots + "/Pulsemeter.png"));

    // From the middle of the file the same button finds 140 BPM.
    grid->grid()->finishEdit(grid->FindRowByData("seek_from"), 1, "Dateimitte");
    analyse->click();
    ASSERT_TRUE(waitUntil([&] { return window.windowTitle() == "Pulsemeter  ( 140 BPM )"; }, 30000));

    window.panel().findChild<QPushButton *>("button.save")->click();
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(storedBpm(fid), "140");
    expectAnnouncements(*station, 140, 4, fid);
    EXPECT_EQ(iniValue("Pulsemeter", "BPMSeekFrom"), "Dateimitte");
    EXPECT_TRUE(prompts.shown.isEmpty());
}

} // namespace
} // namespace tvl::test
