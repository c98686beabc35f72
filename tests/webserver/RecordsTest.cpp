// The track field record and the configuration table classes.
#include "WebDataFixture.h"

#include "webserver/ConfigFields.h"
#include "webserver/GetFIDData.h"

namespace tvl {
namespace {

using test::WebDataTest;

// Fills the record from one row of the fixture's track table, then checks how Null and missing
// values read back, what a FID that matches nothing does, and how edits are logged.
TEST_F(WebDataTest, TrackRecordLoadsARowByFid)
{
    // Null values stand in for database Nulls, so each getter below shows what it returns for an
    // empty column rather than for a value.
    const QString fid = fixture->addTrack("Abba", "Waterloo",
                                          {{"Path", "/music/abba/"},
                                           {"DName", "Abba - Waterloo.mp3"},
                                           {"Kommentar", QVariant()},
                                           {"BPM", "128"},
                                           {"DTimeMsec", 182500},
                                           {"FrameStop", QVariant()},
                                           {"MIX_IN_2", 7},
                                           {"band4", -3},
                                           {"Genre_ID", 17},
                                           {"Play", QVariant()},
                                           {"PlayCountAll", 12}});
    GetFIDData rec;
    // The record opens its own database, so the path must be set before FillByFID is called.
    rec.setDBName(fixture->path());
    ASSERT_TRUE(rec.FillByFID(fid));
    EXPECT_EQ(rec.FID(), fid);
    EXPECT_EQ(rec.Interpret(), "Abba");
    EXPECT_EQ(rec.Titel(), "Waterloo");
    EXPECT_EQ(rec.Kommentar(), "");
    // The full file name is Path and DName joined as they stand, so Path must end with its
    // separator.
    EXPECT_EQ(rec.FileName(), "/music/abba/Abba - Waterloo.mp3");
    EXPECT_EQ(rec.BPM(), 128);
    EXPECT_EQ(rec.DTimeMsec(), 182500);
    // A Null numeric column reads as 0, while the Null Play column below stays an invalid
    // QVariant, so callers can tell it is unset.
    EXPECT_EQ(rec.FrameStop(), 0);
    EXPECT_EQ(rec.MIX_IN_2(), 7);
    EXPECT_EQ(rec.band4(), -3);
    // Genre_ID is stored as a number but read back as text.
    EXPECT_EQ(rec.Genre(), "17");
    EXPECT_EQ(rec.PlayCountAll(), 12);
    EXPECT_FALSE(rec.Play().isValid());
    // This value is not passed to addTrack, so it is the fixture's default import time.
    EXPECT_EQ(rec.DTSImport(), QDateTime(QDate(2024, 1, 15), QTime(10, 0)));
    EXPECT_EQ(rec.Name(), "");

    // A FID that is not there, or holds an apostrophe, changes nothing.
    EXPECT_FALSE(rec.FillByFID("x' or '1'='1"));
    // A failed fill leaves the earlier row's values in place rather than clearing them.
    EXPECT_EQ(rec.FID(), fid);

    // A Null where the record needs a value stops the load.
    const QString broken = fixture->addTrack("Null", "Volume", {{"Volume", QVariant()}});
    // Unlike a missing row, which returns false, a Null in a column the record needs throws.
    EXPECT_THROW(rec.FillByFID(broken), jet::Error);

    // The padded FID and the plain one both count against the same fid, so the blanks are trimmed
    // before the insert.
    rec.SaveEditFID("  " + fid + " ");
    rec.SaveEditFID(fid);
    EXPECT_EQ(scalar("select count(*) from db_edit where fid = ?", {fid}), 2);
}

TEST(TrackRecord, SplitsTheFileName)
{
    struct Case {
        const char *dname, *split;
        bool convert;
        const char *interpret, *titel;
    };
    // Examples: "Artist_-_Title.MP3" loses its extension in any case and its underscores, then
    // splits at the first separator; with no separator both parts get the whole name; convert
    // capitalises each word.
    const Case cases[] = {
        {"Artist_-_Title.MP3", "-", false, "Artist", "Title"},
        {"a - b - c.mp3", "-", false, "a", "b - c"},
        {"No separator.mp3", "-", false, "No separator", "No separator"},
        {"THE BAND - first song.mp3", "-", true, "The Band", "First Song"},
        {"x.mp3.mp3 - y", "-", false, "x.mp3", "y"},
        {"", "-", false, "", ""},
    };
    for (const Case &c : cases) {
        GetFIDData rec;
        rec.setDName(c.dname);
        rec.SplitDateiname(c.split, c.convert);
        EXPECT_EQ(rec.Interpret(), QString(c.interpret)) << c.dname;
        EXPECT_EQ(rec.Titel(), QString(c.titel)) << c.dname;
    }
}

// Builds a webconfig table of three rows: one with text in each column, one all Null, and one
// outside the "server." prefix.
class ConfigFieldsTest : public WebDataTest {
protected:
    void SetUp() override
    {
        WebDataTest::SetUp();
        jet::Database db = fixture->open();
        db.CreateTableDef(
            jet::TableDef{"webconfig",
                          0,
                          {jet::field("ID", jet::dbLong), jet::textField("Name"), jet::textField("Value"),
                           jet::textField("ShortText"), jet::field("LongText", jet::dbMemo)},
                          {}});
        const QVariantList rows[] = {
            {1, "server.port", "4545", "Port", "Der Port <server.port> oder <SERVER.PORT>."},
            {2, "server.rows", QVariant(), QVariant(), QVariant()},
            {3, "skin", "dark", "Skin", "<skin>"},
        };
        for (const QVariantList &r : rows)
            db.Execute("insert into webconfig (ID, Name, Value, ShortText, LongText) values (?, ?, ?, ?, ?)",
                       r);
        cfg.DBName = fixture->path();
        // Loading reads ConfigTableName and saving writes ConfigTableValueName; the last test
        // changes each one alone.
        cfg.ConfigTableName = cfg.ConfigTableValueName = "webconfig";
    }
    // Reads straight from the table, so a check sees what was saved, not what cfg holds.
    QString stored(const QString &name) const
    {
        jet::Database db = fixture->open();
        return db.OpenRecordset("select Value from webconfig where Name = ?", {name}).Fields(0).AsText();
    }
    ConfigFields cfg;
};

TEST_F(ConfigFieldsTest, LoadsByPrefixAndWritesChangedValues)
{
    cfg.LoadConfig("server.");
    // Lookups ignore case and return the same item.
    EXPECT_EQ(cfg.GetConfigField("SERVER.PORT"), cfg.GetConfigField("server.port"));
    EXPECT_EQ(cfg.GetConfigField("server.port")->Value().toString(), "4545");
    EXPECT_EQ(cfg.GetConfigField("server.port")->ID, 1);
    EXPECT_FALSE(cfg.GetConfigField("server.port")->IsChanged);
    EXPECT_EQ(cfg.GetConfigField("server.rows")->Value().toString(), "");
    EXPECT_EQ(cfg.GetConfigField("server.rows")->LongText().toString(), "");
    // Not loaded: the one placeholder.
    const auto placeholder = cfg.GetConfigField("skin");
    // Every name that is not loaded returns one shared placeholder.
    EXPECT_EQ(cfg.GetConfigField("nothing"), placeholder);

    cfg.GetConfigField("server.port")->setValue(QString("8080"));
    cfg.GetConfigField("server.rows")->setValue(vbrt::Variant::Null());
    EXPECT_TRUE(cfg.GetConfigField("server.port")->IsChanged);
    // SaveField writes only the named field and clears only its flag; server.rows stays changed
    // until SaveConfig.
    cfg.SaveField("SERVER.PORT");
    EXPECT_EQ(stored("server.port"), "8080");
    EXPECT_FALSE(cfg.GetConfigField("server.port")->IsChanged);
    EXPECT_TRUE(cfg.GetConfigField("server.rows")->IsChanged);
    cfg.SaveConfig();
    EXPECT_FALSE(cfg.GetConfigField("server.rows")->IsChanged);
    EXPECT_EQ(stored("server.rows"), "");
    EXPECT_EQ(stored("skin"), "dark");

    // Loading everything keeps the items loaded before and adds the rest.
    const auto port = cfg.GetConfigField("server.port");
    cfg.LoadConfig("");
    // A second load adds new items, keeps the loaded ones as the same objects, and puts a real
    // item in place of the placeholder.
    EXPECT_EQ(cfg.GetConfigField("server.port"), port);
    EXPECT_EQ(cfg.GetConfigField("skin")->Value().toString(), "dark");
    EXPECT_NE(cfg.GetConfigField("skin"), placeholder);
}

TEST_F(ConfigFieldsTest, LongTextMarkersAreReplacedInAnyCase)
{
    cfg.LoadConfig("");
    // Both marker spellings are replaced, since the match ignores case.
    EXPECT_EQ(cfg.GetLongTextReplaceField("server.port", "4545"), "Der Port 4545 oder 4545.");
    // An unknown name and a Null LongText both give "".
    EXPECT_EQ(cfg.GetLongTextReplaceField("nothing", "x"), "");
    EXPECT_EQ(cfg.GetLongTextReplaceField("server.rows", "x"), "");
}

TEST_F(ConfigFieldsTest, SaveToAMissingTableReportsNothing)
{
    cfg.LoadConfig("");
    cfg.GetConfigField("skin")->setValue(QString("light"));
    cfg.ConfigTableValueName = "no_such_table";
    // The failed write neither throws nor clears IsChanged, so the value can be saved later; a
    // failed load throws.
    cfg.SaveConfig();
    EXPECT_TRUE(cfg.GetConfigField("skin")->IsChanged);
    cfg.ConfigTableName = "no_such_table";
    EXPECT_THROW(cfg.LoadConfig(""), jet::Error);
}

} // namespace
} // namespace tvl
