// The beat finder window in this process on the real player control: a
// manual run on generated audio of known tempo, from the panel's buttons to
// the save, and the picture of the panel after the analysis.
#include "beatfinder/frmBPM.h"
#include "platform/widgets/Units.h"
#include "platform/widgets/VSFlexGrid.h"
#include "tests/beatfinder/BeatFinderFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WarningLog.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace tvl::test {
namespace {

class Window : public BeatFinderTest {
protected:
    // The window in this process on a stand-in player, for a command line.
    std::unique_ptr<frmBPM> makeWindow(const QString &commandLine, FakePlayer **player = nullptr)
    {
        program = std::make_unique<PulsemeterProgram>();
        program->ProgramTitle = "Pulsemeter";
        program->ParseCommandLine(commandLine);
        EXPECT_TRUE(program->LoadSettings(prompts));
        context = std::make_unique<ProgramContext>();
        auto fake = std::make_unique<FakePlayer>();
        if (player)
            *player = fake.get();
        return std::make_unique<frmBPM>(*context, *program, prompts, std::move(fake));
    }

    std::unique_ptr<PulsemeterProgram> program;
    std::unique_ptr<ProgramContext> context;
    RecordingPrompts prompts;
};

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

TEST_F(Window, PlacedCentredOnThePointerButNeverAboveOrLeftOfTheScreen)
{
    const QString fid = addTrack(fixtureFile("cbr44.mp3"));
    startStation();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int inset = widgets::twipsToPixelsX(255); // 255 twips in from the edge
    struct Case {
        const char *name;
        QPoint pointer;
        bool centredX, centredY;
    };
    const Case cases[] = {
        {"middle", screen.center(), true, true},
        {"top left corner", screen.topLeft(), false, false},
        {"left edge", QPoint(screen.left() + 5, screen.center().y()), false, true},
        {"bottom right corner: left reaching past the screen", screen.bottomRight(), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QCursor::setPos(c.pointer);
        ASSERT_EQ(QCursor::pos(), c.pointer);
        std::unique_ptr<frmBPM> window = makeWindow("fid=" + fid);
        ASSERT_TRUE(window->Form_Load());
        ASSERT_TRUE(window->isVisible());
        const QRect placed = window->frameGeometry();
        if (c.centredX)
            EXPECT_LE(std::abs(placed.center().x() - c.pointer.x()), 1);
        else
            EXPECT_EQ(placed.left(), inset);
        if (c.centredY)
            EXPECT_LE(std::abs(placed.center().y() - c.pointer.y()), 1);
        else
            EXPECT_EQ(placed.top(), widgets::twipsToPixelsY(255));
    }
}

TEST_F(Window, ASkinThatCannotBeLoadedEndsTheProgramInEitherMode)
{
    const QString fid = addTrack(fixtureFile("cbr44.mp3"));
    startStation();
    // A file that is no skin ends the program with its reason; a skin
    // without a form the window puts on is said once (the file and the
    // form) and the built-in look, which has every form, stands in.
    writeFile(dataDir + "/Skin/broken.skn", "not a skin");
    writeFile(dataDir + "/Skin/formless.skn",
              R"({"format":"tavolier-skin","version":1,"forms":[{"name":"Other","rect":[0,0,10,10]}]})");
    struct Case {
        QString skinFile, named; // the failure's description names what failed
        bool ends;
    };
    test::WarningLog warnings;
    for (const Case &c :
         {Case{"broken.skn", "broken.skn", true}, Case{"formless.skn", "form.tools", false}}) {
        for (const QString mode : {"", " cmd=auto"}) {
            SCOPED_TRACE((c.skinFile + mode).toStdString());
            setIniValue("Global", "SkinFileName", c.skinFile);
            prompts.shown.clear();
            FakePlayer *player = nullptr;
            std::unique_ptr<frmBPM> window = makeWindow("fid=" + fid + mode, &player);
            QSignalSpy ended(&window->finder(), &BPMFinder::programEnded);

            const bool loaded = window->Form_Load();
            if (!c.ends) {
                EXPECT_TRUE(loaded);
                EXPECT_TRUE(prompts.shown.isEmpty());
                EXPECT_FALSE(player->opened.isEmpty());
                window.reset();
                continue;
            }
            EXPECT_FALSE(loaded);
            EXPECT_FALSE(window->isVisible());
            EXPECT_TRUE(window->finder().HasEnded());
            EXPECT_EQ(window->finder().ExitCodeOfEnd(), BPMFinder::ExitFailed);
            ASSERT_EQ(ended.count(), 1);
            EXPECT_EQ(ended[0][0].toInt(), BPMFinder::ExitFailed);
            ASSERT_EQ(prompts.shown.size(), 1);
            EXPECT_EQ(prompts.shown[0].title, "Pulsemeter");
            EXPECT_EQ(prompts.shown[0].icon, BeatFinderPrompts::Icon::Error);
            EXPECT_TRUE(prompts.shown[0].text.contains(c.named)) << prompts.shown[0].text.toStdString();
            // Nothing of the track was touched, and no setting written.
            EXPECT_TRUE(player->opened.isEmpty());
            EXPECT_EQ(iniValue("Pulsemeter", "BPMRange"), "<missing>");
            window.reset();
        }
    }
    // The skin without the forms, named with each form it lacks, once
    // however often the windows load it.
    const QStringList said = warnings.lines().filter("formless.skn");
    EXPECT_EQ(said.filter("fehlt das Formular \"form.tools\"").size(), 1) << said.join("\n").toStdString();
    EXPECT_EQ(said.filter("fehlt das Formular \"Pulsemeter\"").size(), 1) << said.join("\n").toStdString();
    EXPECT_EQ(said.size(), 2) << said.join("\n").toStdString();
}

} // namespace
} // namespace tvl::test
