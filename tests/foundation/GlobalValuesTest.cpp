// The suite settings object: fields, fallbacks, refresh and rounding.
#include "foundation/GlobalValues.h"
#include "foundation/Mod_API.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/MisfitSettings.h"
#include "tests/support/TestEnv.h"

#include <QDir>

using namespace tvl;
using tvl::test::DataFolderTest;

namespace {
class GlobalValuesTest : public DataFolderTest {
protected:
    // Provisions the data folder and replaces its settings file.
    void settings(const QByteArray &ini)
    {
        ASSERT_EQ(GetDataPath(), dataDir);
        writeFile(dataDir + "/tavolier4.ini", ini);
    }
};
} // namespace

TEST_F(GlobalValuesTest, ShippedSettingsGiveTheDefaults)
{
    GlobalValues g;
    EXPECT_EQ(g.SkinFileName, "tavolier.skn");
    EXPECT_EQ(g.DbName, dataDir + "/tavolier.mdb");
    EXPECT_EQ(g.DefaultVolume, 7000);
    EXPECT_EQ(g.ID3v2Tags, 2);
    EXPECT_EQ(g.HandleDB, 0);
    EXPECT_EQ(g.MessageHandleDJ, 0);
    EXPECT_EQ(g.LastImportDir, "");
    EXPECT_EQ(g.LangFile, "");
}

TEST_F(GlobalValuesTest, FieldsComeFromTheirKeys)
{
    const QString importDir = tvl::test::freshDir("import");
    const QString db = tvl::test::freshDir("db") + "/station.mdb";
    writeFile(db, "db");
    settings("[Global]\nSkinFileName=dark.skn\nDBName=" + db.toUtf8() +
             "\nHandleDB=11\nHandleDJ=12\n"
             "Cuesmith=13\nLastImportDir=" +
             importDir.toUtf8() +
             "\nDefaultVolume=\nID3v2Tags=4\n"
             "[Message]\nHandle.DB=21\nHandle.DJ=22\nHandle.Import.Edit=23\nHandle.Cuesmith=24\n");
    writeFile(dataDir + "/Skin/dark.skn", "{}");
    GlobalValues g;
    EXPECT_EQ(g.SkinFileName, "dark.skn");
    EXPECT_EQ(g.DbName, db);
    EXPECT_EQ(g.HandleDB, 11);
    EXPECT_EQ(g.HandleDJ, 12);
    EXPECT_EQ(g.HandleCuesmith, 13);
    EXPECT_EQ(g.MessageHandleDB, 21);
    EXPECT_EQ(g.MessageHandleDJ, 22);
    EXPECT_EQ(g.MessageHandleImportEdit, 23);
    EXPECT_EQ(g.MessageHandleCuesmith, 24);
    EXPECT_EQ(g.LastImportDir, importDir);
    EXPECT_EQ(g.DefaultVolume, 0); // present but empty: a number key without a number reads 0
    EXPECT_EQ(g.ID3v2Tags, 4);
}

TEST_F(GlobalValuesTest, FallbacksForSkinDatabaseAndImportFolder)
{
    const QString gone = tvl::test::freshDir("gone");
    QDir(gone).removeRecursively();
    const QString cwd = tvl::test::freshDir("cwd");
    writeFile(cwd + "/tavolier.mdb", "not this one");
    const QString old = QDir::currentPath();
    QDir::setCurrent(cwd);

    const struct {
        QByteArray dbName;
    } cases[] = {{"tavolier.mdb"}, {gone.toUtf8() + "/tavolier.mdb"}, {""}};
    for (const auto &c : cases) {
        settings("[Global]\nSkinFileName=missing.skn\nDBName=" + c.dbName +
                 "\nLastImportDir=" + gone.toUtf8() + "\n");
        GlobalValues g;
        EXPECT_EQ(g.SkinFileName, "tavolier.skn");
        EXPECT_EQ(g.DbName, dataDir + "/tavolier.mdb") << c.dbName.constData();
        EXPECT_EQ(g.LastImportDir, "");
    }
    QDir::setCurrent(old);
}

TEST_F(GlobalValuesTest, HandlesChangeOnlyWithRefreshAndRoundHalfToEven)
{
    settings("[Message]\nHandle.DB=1234.5\n[Global]\nHandleDB=1235.5\nHandleDJ=99999999999\n");
    GlobalValues g;
    EXPECT_EQ(g.MessageHandleDB, 1234);
    EXPECT_EQ(g.HandleDB, 1236);
    EXPECT_EQ(g.HandleDJ, 0); // beyond 32 bits: the default

    g.WriteKeyValue("Message", "Handle.DB", QString("777"));
    g.WriteKeyValue("Global", "DBName", QString("/elsewhere/x.mdb"));
    EXPECT_EQ(g.MessageHandleDB, 1234);
    EXPECT_EQ(g.GetKeyValueLong("Message", "Handle.DB", 0), 777);
    g.Refresh();
    EXPECT_EQ(g.MessageHandleDB, 777);
    EXPECT_EQ(g.DbName, dataDir + "/tavolier.mdb"); // read once per process
}

TEST_F(GlobalValuesTest, AccessorsWorkOnTheSettingsFile)
{
    GlobalValues g;
    g.WriteKeyValue("Window.names", "Remotegate", QString("Remotegate 4"));
    g.WriteKeyValue("Global", "Empty", QString(""));
    EXPECT_EQ(g.GetKeyValue("window.NAMES", "remotegate", "d"), "Remotegate 4");
    EXPECT_EQ(g.GetKeyValue("Global", "Empty", "d"), "d");
    EXPECT_EQ(g.GetKeyValueLong("Global", "Empty", 5), 0);
    EXPECT_EQ(g.GetKeyValueLong("Global", "Missing", 5), 5);
    EXPECT_EQ(g.getSection("Window.names"), QStringList({"Remotegate=Remotegate 4"}));
    EXPECT_EQ(g.getSection("Message"), QStringList({" "}));
    g.WriteKeyValue("Window.names", "Remotegate", std::nullopt);
    EXPECT_EQ(g.getSection("Window.names"), QStringList({" "}));
}

// Numbers that fit no setting never stop a program: a handle or the tag
// version takes its default, while DefaultVolume, whose ends have a plain
// meaning, is held within them (above full volume is full volume); a text
// without a number reads 0 there, as every number key present reads.
TEST_F(GlobalValuesTest, NumbersThatDoNotFitGiveTheDefaults)
{
    // Every number key of the suite settings, which every program reads at
    // its start, holding the same text.
    const auto every = [](const QString &text) {
        const QByteArray v = text.toUtf8();
        return "[Global]\nHandleDB=" + v + "\nHandleDJ=" + v + "\nCuesmith=" + v + "\nDefaultVolume=" + v +
               "\nID3v2Tags=" + v + "\n[Message]\nHandle.DB=" + v + "\nHandle.DJ=" + v +
               "\nHandle.Import.Edit=" + v + "\nHandle.Cuesmith=" + v + "\n";
    };
    struct Case {
        QString stored;
        qint32 volume, tags, handle;
    };
    QList<Case> cases{{"10001", 10000, 10001, 10001}, {"10000", 10000, 10000, 10000}};
    for (const QString &stored : tvl::test::kTooLarge)
        cases.append({stored, stored.startsWith('-') ? 0 : 10000, 2, 0});
    for (const QString &stored : tvl::test::kNegative)
        cases.append({stored, 0, 2, 0});
    // A text without a number reads as 0, as the run time reads it.
    for (const QString &stored : tvl::test::kNoNumber)
        cases.append({stored, 0, 0, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        settings(every(c.stored));
        GlobalValues g;
        EXPECT_EQ(g.DefaultVolume, c.volume);
        EXPECT_EQ(g.ID3v2Tags, c.tags);
        for (const qint32 handle : {g.HandleDB, g.HandleDJ, g.HandleCuesmith, g.MessageHandleDB,
                                    g.MessageHandleDJ, g.MessageHandleImportEdit, g.MessageHandleCuesmith})
            EXPECT_EQ(handle, c.handle);
        EXPECT_EQ(g.GetKeyValueLong("Global", "DefaultVolume", 5, 100, 10000),
                  c.stored == "10000" ? 10000 : 5);
    }
}

// The volume players start at: the leading number, rounded as the settings
// round and held within silence .. full volume; 0 where the text holds no
// number (C's hexadecimal notation reads as its leading 0); the default only
// where the key is missing.
TEST_F(GlobalValuesTest, DefaultVolumeIsTheLeadingNumberWithinRangeOrTheDefaultWhenMissing)
{
    const struct {
        QByteArray stored;
        qint32 volume;
    } cases[] = {
        {"8000", 8000}, {" 8000 ", 8000}, {"5000x", 5000},  {"2500.5", 2500}, {"10001", 10000},
        {"-5", 0},      {"0", 0},         {"&H1F40", 8000}, {"x", 0},         {"0x10", 0},
        {"0X10", 0},    {"", 0},          {"   ", 0},       {"-", 0},         {"&Hzz", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.constData());
        settings("[Global]\nDefaultVolume=" + c.stored + "\n");
        EXPECT_EQ(GlobalValues().DefaultVolume, c.volume);
    }
    settings("[Global]\n");
    EXPECT_EQ(GlobalValues().DefaultVolume, 7000); // missing
}
