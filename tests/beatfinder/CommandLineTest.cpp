// The command line, the database test at start and the settings of section
// "Pulsemeter".
#include "beatfinder/PulsemeterProgram.h"
#include "tests/beatfinder/BeatFinderFixture.h"

#include <QFile>
#include <gtest/gtest.h>

namespace tvl::test {
namespace {

TEST(CommandLine, TokensBecomeKeysAndValues)
{
    struct Case {
        const char *line;
        const char *fid, *cmd, *plid;
        bool automatic;
    };
    const Case cases[] = {
        {"fid=000123 cmd=auto plid=7", "000123", "auto", "7", true},
        {"fid=5 cmd=AUTO", "5", "AUTO", "", false},           // values keep their case
        {"FID=5 CMD=auto", "5", "auto", "", true},            // keys are lower-cased
        {"fid=a=b==c", "a=b==c", "", "", false},              // the value is all after the first "="
        {"fid cmd=auto", "", "auto", "", true},               // a token without "=" is ignored
        {"fid=1  fid=2 cmd=x cmd=auto", "1", "x", "", false}, // a repeated key: the first counts
        {"", "", "", "", false},
    };
    for (const Case &c : cases) {
        PulsemeterProgram program;
        program.ParseCommandLine(QString::fromUtf8(c.line));
        EXPECT_EQ(program.Arg("fid"), QString::fromUtf8(c.fid)) << c.line;
        EXPECT_EQ(program.Arg("cmd"), QString::fromUtf8(c.cmd)) << c.line;
        EXPECT_EQ(program.Arg("plid"), QString::fromUtf8(c.plid)) << c.line;
        EXPECT_EQ(program.IsAutomatic(), c.automatic) << c.line;
    }
}

class StartSettings : public BeatFinderTest {};

TEST_F(StartSettings, DatabaseTestAndSettingsRoundTrip)
{
    PulsemeterProgram program;
    program.ProgramTitle = "Pulsemeter";
    RecordingPrompts prompts;

    // dbname names a missing file: the data folder's tavolier.mdb lets it start.
    setIniValue("Global", "dbname", dataDir + "/elsewhere/missing.mdb");
    setIniValue("Pulsemeter", "BPMRange", "120 - 230 BPM");
    setIniValue("Pulsemeter", "BPMFilter", ""); // empty: the default
    setIniValue("Pulsemeter", "BPMTakte", "16 Takte");
    setIniValue("Pulsemeter", "BPMPosition", "Stopposition");
    ASSERT_TRUE(program.LoadSettings(prompts));
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(program.Settings.BPMRange, "120 - 230 BPM");
    EXPECT_EQ(program.Settings.BPMFilter, "500 Hz");
    EXPECT_EQ(program.Settings.BPMTakte, "16 Takte");
    EXPECT_EQ(program.Settings.BPMPosition, "Stopposition");
    EXPECT_EQ(program.Settings.BPMSeekMax, "50 %");
    EXPECT_EQ(program.Settings.BPMSeekFrom, "Dateianfang");

    program.Settings.BPMSeekFrom = "Dateimitte";
    program.Settings.BPMTakte = "32 Takte";
    program.SaveSettings();
    EXPECT_EQ(iniValue("Pulsemeter", "BPMSeekFrom"), "Dateimitte");
    EXPECT_EQ(iniValue("Pulsemeter", "BPMTakte"), "32 Takte");
    EXPECT_EQ(iniValue("Pulsemeter", "BPMFilter"), "500 Hz");
    EXPECT_EQ(iniValue("Pulsemeter", "BPMPosition"), "Stopposition");

    // Neither file: the message names the data folder's database, no start.
    db.reset();
    ASSERT_TRUE(QFile::remove(dataDir + "/tavolier.mdb"));
    PulsemeterProgram second;
    second.ProgramTitle = "Pulsemeter";
    EXPECT_FALSE(second.LoadSettings(prompts));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].text, "Datenbank " + dataDir + "/tavolier.mdb nicht gefunden !!");
    EXPECT_EQ(prompts.shown[0].title, "Pulsemeter");
    EXPECT_EQ(prompts.shown[0].icon, BeatFinderPrompts::Icon::None);
}

} // namespace
} // namespace tvl::test
