// Start-up settings of the cue editor: section "Cuesmith", the databases it
// needs, the catalogue texts and the published handle.
#include "cueeditor/VirtualKeys.h"
#include "foundation/GlobalValues.h"
#include "platform/ini/Ini.h"
#include "platform/vbrt/Codec.h"
#include "tests/cueeditor/CuesmithFixture.h"
#include "tests/support/MisfitSettings.h"

#include <QFile>
#include <QFileInfo>

using namespace tvl;
using tvl::test::CuesmithTest;

namespace {

// Adds nothing of its own: each test uses the CuesmithTest fixture's settings(), iniText(),
// context, messages and dataDir.
class SettingsTest : public CuesmithTest {};

} // namespace

TEST_F(SettingsTest, EveryKeyOfTheSectionRoundTripsInAWindows1252File)
{
    // Values with spaces and units are stored as whole strings; mnuZorder holds -1 while the other
    // two marks hold 0, which the checks below read as true, false, false.
    QString ini = "[Cuesmith]\nsendconti=1\nBPMRange=90 - 130 BPM\nBPMFilter=200 Hz\nBPMTakte=16 Takte\n"
                  "BPMPosition=Mitte\nBPMSeekMax=75 %\nBPMSeekFrom=Dateimitte\nPosTop=1200\nPosLeft=2400\n"
                  "mnuZorder=-1\nmnuStopMonitor=0\nmnuCuesmithPosZeiger=0\n";
    // Codes start at 100 and rise by one per command, so the i-th command must come back as 100 +
    // i; with 23 commands that is 100 to 122.
    int code = 100;
    for (const KeyCommand &k : mod_SampleMixer::keyCommands())
        ini += k.name + "=" + QString::number(code++) + "\n";
    // The file is written as Windows-1252, not UTF-8, so the loader must decode that encoding to
    // find the command names that carry umlauts.
    settings(vbrt::toWindows1252(ini));
    ASSERT_FALSE(vbrt::toWindows1252(ini).isValidUtf8()); // the umlauts are single bytes

    mod_SampleMixer m(*context);
    ASSERT_TRUE(m.LoadEditorSettings(messages));
    EXPECT_EQ(m.lSendConti, 1);
    EXPECT_EQ(m.sBPMRange, "90 - 130 BPM");
    EXPECT_EQ(m.sBPMFilter, "200 Hz");
    EXPECT_EQ(m.sBPMTakte, "16 Takte");
    EXPECT_EQ(m.sBPMPosition, "Mitte");
    EXPECT_EQ(m.sBPMSeekMax, "75 %");
    EXPECT_EQ(m.sBPMSeekFrom, "Dateimitte");
    EXPECT_EQ(m.lPosTop, 1200);
    EXPECT_EQ(m.lPosLeft, 2400);
    const MenuMarks marks = m.LoadMenuMarks();
    EXPECT_TRUE(marks.mnuZorder);
    EXPECT_FALSE(marks.mnuStopMonitor);
    EXPECT_FALSE(marks.mnuCuesmithPosZeiger);
    const KeyMap keys = m.LoadKeyMap();
    // One entry per key command, in the order keyCommands() lists them.
    ASSERT_EQ(keys.size(), 23);
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys.at(i).first, mod_SampleMixer::keyCommands().at(i).name);
        EXPECT_EQ(keys.at(i).second, 100 + i) << keys.at(i).first.toStdString();
    }

    // Changed values are written and read back by the next start.
    m.lPosTop = 15;
    m.lPosLeft = 30;
    m.lSendConti = 0;
    // Only these fields change; the BPM strings are saved back as loaded and must survive the
    // rewrite.
    m.SaveEditorSettings();
    // The marks go in the order mnuZorder, mnuStopMonitor, mnuCuesmithPosZeiger, as the reads
    // below confirm.
    m.SaveMenuMarks({false, true, true});
    // A second instance reads the rewritten file as the next start would.
    mod_SampleMixer next(*context);
    ASSERT_TRUE(next.LoadEditorSettings(messages));
    EXPECT_EQ(next.lPosTop, 15);
    EXPECT_EQ(next.lPosLeft, 30);
    EXPECT_EQ(next.lSendConti, 0);
    EXPECT_EQ(next.sBPMTakte, "16 Takte");
    const MenuMarks back = next.LoadMenuMarks();
    EXPECT_FALSE(back.mnuZorder);
    EXPECT_TRUE(back.mnuStopMonitor);
    EXPECT_EQ(next.LoadKeyMap(), keys); // the "Zurück" keys still found after the rewrite
    // Neither the loads nor the saves show any message.
    EXPECT_TRUE(messages.shown.isEmpty());
}

TEST_F(SettingsTest, DefaultsAndTheFirstCloseWritesEveryKey)
{
    // Only an empty [Global] section: every Cuesmith key is missing, so each value below is its
    // default.
    settings("[Global]\n");
    mod_SampleMixer m(*context);
    ASSERT_TRUE(m.LoadEditorSettings(messages));
    // Without a dbname key, the library, image and skin paths all derive from dataDir.
    EXPECT_EQ(m.sLibraryDB, dataDir + "/tavolier.mdb");
    EXPECT_EQ(m.sImageDB, dataDir + "/cueimage.mdb");
    EXPECT_EQ(m.sSkinFile, dataDir + "/Skin/tavolier.skn");
    EXPECT_EQ(m.sBPMSeekMax, "50 %");
    EXPECT_EQ(m.sBPMSeekFrom, "Dateianfang");
    EXPECT_EQ(m.lSendConti, 0);
    const KeyMap keys = m.LoadKeyMap();
    // Defaults: the first command is bound to 13 (Return) and the sixth to 65 (A).
    EXPECT_EQ(keys.at(0), std::make_pair(QString("Button.Send.2.Player"), 13));
    EXPECT_EQ(keys.at(5), std::make_pair(QString("Button.Frame.Pos.Start.Zurück"), 65));
    const MenuMarks marks = m.LoadMenuMarks();
    EXPECT_FALSE(marks.mnuZorder);
    EXPECT_TRUE(marks.mnuStopMonitor);
    EXPECT_TRUE(marks.mnuCuesmithPosZeiger);

    // Saving writes every key, including those the loaded file lacked, such as the BPM range,
    // filter and bar count.
    m.SaveEditorSettings();
    for (const char *key :
         {"PosTop=0", "PosLeft=0", "BPMRange=80 - 150 BPM", "BPMFilter=500 Hz", "BPMTakte=8 Takte",
          "BPMPosition=Startposition", "BPMSeekMax=50 %", "BPMSeekFrom=Dateianfang", "sendconti=0"})
        EXPECT_TRUE(iniText().contains(key)) << key;
}

TEST_F(SettingsTest, AnyStoredSendContiOtherThanZeroReadsAsOne)
{
    // Any value other than zero reads as 1, including negatives; an empty or non-numeric value
    // reads as 0.
    const struct {
        const char *stored;
        int expected;
    } cases[] = {{"0", 0}, {"1", 1}, {"5", 1}, {"-1", 1}, {"", 0}, {"abc", 0}};
    for (const auto &c : cases) {
        settings(QByteArray("[Cuesmith]\nsendconti=") + c.stored + "\n");
        mod_SampleMixer m(*context);
        ASSERT_TRUE(m.LoadEditorSettings(messages));
        EXPECT_EQ(m.lSendConti, c.expected) << c.stored;
    }
}

TEST_F(SettingsTest, NumbersBeyondThirtyTwoBitsAndNegativeKeyCodesGiveTheDefaults)
{
    // Every number key of the section at once: positions and flags take
    // negative numbers, key codes do not; nothing takes more than 32 bits.
    for (const QString &stored : tvl::test::kTooLarge + tvl::test::kNegative) {
        SCOPED_TRACE(stored.toStdString());
        QString ini = "[Cuesmith]\nsendconti=" + stored + "\nPosTop=" + stored + "\nPosLeft=" + stored +
                      "\nmnuZorder=" + stored + "\nmnuStopMonitor=" + stored +
                      "\nmnuCuesmithPosZeiger=" + stored + "\n";
        for (const KeyCommand &k : mod_SampleMixer::keyCommands())
            ini += k.name + "=" + stored + "\n";
        settings(vbrt::toWindows1252(ini));
        mod_SampleMixer m(*context);
        ASSERT_TRUE(m.LoadEditorSettings(messages));
        // Flags and positions accept negative values, key codes do not; values beyond 32 bits are
        // refused everywhere and give the defaults.
        const bool negative = tvl::test::kNegative.contains(stored);
        // Positions keep -1 as it is and drop the fraction of -40000.5 to give -40000; every other
        // value in the lists leaves the default 0.
        const qint32 position = stored == "-1" ? -1 : stored == "-40000.5" ? -40000 : 0;
        EXPECT_EQ(m.lPosTop, position);
        EXPECT_EQ(m.lPosLeft, position);
        EXPECT_EQ(m.lSendConti, negative ? 1 : 0);
        const MenuMarks marks = m.LoadMenuMarks();
        EXPECT_EQ(marks.mnuZorder, negative);
        // These two default to true, and a negative stored value also reads as true, so they are
        // true in every case.
        EXPECT_TRUE(marks.mnuStopMonitor);
        EXPECT_TRUE(marks.mnuCuesmithPosZeiger);
        const KeyMap keys = m.LoadKeyMap();
        // Key codes refuse all of these values and fall back to their defaults, 13 and 65.
        EXPECT_EQ(keys.at(0), std::make_pair(QString("Button.Send.2.Player"), 13));
        EXPECT_EQ(keys.at(5), std::make_pair(QString("Button.Frame.Pos.Start.Zurück"), 65));
    }
}

TEST_F(SettingsTest, MissingLibraryDatabaseEndsWithTheMessageNamingTheDataFolderPath)
{
    // The station is reset before its library file is removed, and dbname points to a path that
    // does not exist, so no library database can be found.
    station.reset();
    QFile::remove(dataDir + "/tavolier.mdb");
    settings("[Global]\ndbname=/nowhere/station.mdb\n");
    mod_SampleMixer m(*context);
    EXPECT_FALSE(m.Main(messages));
    ASSERT_EQ(messages.shown.size(), 1);
    // The message names the path under dataDir, not the configured dbname, because a dbname whose
    // file is missing falls back to the data folder.
    EXPECT_EQ(messages.shown.at(0), "Datenbank " + dataDir + "/tavolier.mdb nicht gefunden !!");
    // Start-up stops before the image database is created.
    EXPECT_FALSE(QFileInfo::exists(dataDir + "/cueimage.mdb"));
}

TEST_F(SettingsTest, DbNameOfAMissingFileFallsBackWithoutRewritingTheKey)
{
    settings("[Global]\ndbname=/nowhere/station.mdb\n");
    mod_SampleMixer m(*context);
    ASSERT_TRUE(m.LoadEditorSettings(messages));
    EXPECT_EQ(m.sLibraryDB, dataDir + "/tavolier.mdb");
    // The fallback is held only in memory; the stored key stays as it was written.
    EXPECT_TRUE(iniText().contains("dbname=/nowhere/station.mdb"));
}

TEST_F(SettingsTest, CatalogueHoldsTheThirtyThreeTexts)
{
    mod_SampleMixer m(*context);
    ASSERT_TRUE(m.Main(messages));
    // The lookup below is given a lower-case name, and the descriptions are compared exactly as
    // the catalogue holds them.
    EXPECT_EQ(context->catalogue().AllObjects().size(), 33);
    EXPECT_EQ(context->catalogue().FindObject("button.frame.pos.stop.zurück")->sDescription,
              "Stopmarke einen Frame zurück");
    EXPECT_EQ(context->catalogue().FindObject("BPM_SEC_VOR")->sDescription,
              "Start- Stopmarke um einen Frame vorwäts");
}

TEST_F(SettingsTest, APeerReadsTheHandleTheEditorPublished)
{
    mod_SampleMixer m(*context);
    m.PublishHandle(424242);
    // A separate GlobalValues, constructed after publishing, reads the file as another program
    // would.
    GlobalValues peer;
    EXPECT_EQ(peer.MessageHandleCuesmith, 424242);
    EXPECT_TRUE(iniText().contains("Handle.Cuesmith=424242"));
}

// A settings file that refuses the handle: the editor says so (key and
// file) and does not take itself for reachable.
TEST_F(SettingsTest, AHandleTheFileRefusesIsNotClaimed)
{
    mod_SampleMixer m(*context);
    const QString ini = dataDir + "/tavolier4.ini";
    // The write fault hits only this settings file; it is cleared before the checks so that the
    // later publish and other tests can write normally.
    ini::setWriteFault([&](const QString &path) { return path == ini; });
    testing::internal::CaptureStderr();
    const bool published = m.PublishHandle(424242);
    const std::string said = testing::internal::GetCapturedStderr();
    ini::setWriteFault(nullptr);
    EXPECT_FALSE(published);
    EXPECT_FALSE(iniText().contains("Handle.Cuesmith=424242"));
    // The message names the handle, the section and key, and the file path.
    EXPECT_NE(said.find("Nachrichten-Handle 424242 nicht veröffentlicht: [Message] Handle.Cuesmith in " +
                        ini.toStdString() + " kann nicht geschrieben werden"),
              std::string::npos)
        << said;
    // With the fault cleared, the same handle publishes, so a refused write leaves nothing behind
    // that blocks a retry.
    EXPECT_TRUE(m.PublishHandle(424242));
}

TEST_F(SettingsTest, KeyCodesMapToQtKeysAndBack)
{
    const struct {
        int code;
        int key;
    } cases[] = {{13, Qt::Key_Return}, {65, Qt::Key_A},     {72, Qt::Key_H}, {112, Qt::Key_F1},
                 {37, Qt::Key_Left},   {32, Qt::Key_Space}, {48, Qt::Key_0}, {188, Qt::Key_Comma}};
    for (const auto &c : cases) {
        // Each pair must map both ways: code to Qt key, and Qt key back to the same code.
        EXPECT_EQ(qtKeyFromVirtualKey(c.code), c.key) << c.code;
        EXPECT_EQ(virtualKeyFromQt(c.key), c.code) << c.code;
    }
    // With the keypad modifier, Enter gives the same 13 as Return, while keypad 5 and keypad minus
    // get their own codes, 101 and 109; minus without the modifier is 189.
    EXPECT_EQ(virtualKeyFromQt(Qt::Key_Enter, Qt::KeypadModifier), 13);
    EXPECT_EQ(virtualKeyFromQt(Qt::Key_5, Qt::KeypadModifier), 101);
    EXPECT_EQ(virtualKeyFromQt(Qt::Key_Minus, Qt::KeypadModifier), 109);
    EXPECT_EQ(virtualKeyFromQt(Qt::Key_Minus), 189);
    EXPECT_EQ(qtKeyFromVirtualKey(1), 0); // the mouse button is no key
}
