// The structure copier: new databases, table and query structure without rows.
#include "cueeditor/TVLCreateDB.h"
#include "platform/jet/Jet.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tvl;

namespace {

// Pairs a fixture station database in a fresh "src" folder, used as the template source, with a
// TVLCreateDB aimed at copy.mdb in a fresh "dst" folder. The constructor body runs after both
// members exist, so station.path() is ready to hand over.
struct Copier {
    Copier() : station(test::freshDir("src") + "/tavolier.mdb")
    {
        creator.DbName = test::freshDir("dst") + "/copy.mdb";
        creator.ExternDBName = station.path();
    }
    test::FixtureDb station;
    TVLCreateDB creator;
};

// Tells whether a table exists by asking for its definition. Only a jet::Error counts as absent;
// any other exception passes through.
bool hasTable(const QString &db, const QString &name)
{
    jet::Database d(db);
    try {
        d.TableDefs(name);
        return true;
    } catch (const jet::Error &) {
        return false;
    }
}

} // namespace

// The row inserted into the template must not reach the copy. Fields must match by position in
// both name and type, and the index counts must be equal.
TEST(TVLCreateDB, CopiesTheImageTemplateWithFieldsAndIndexesButNoRows)
{
    Copier c;
    c.station.insert("X_DB_IMAGE", {{"FID", "1"}, {"Frames", 5}});
    ASSERT_TRUE(c.creator.CreateDB());
    ASSERT_TRUE(c.creator.ClonTableStrukt("X_DB_IMAGE", "DB_IMAGE"));
    jet::Database src(c.station.path());
    jet::Database dst(c.creator.DbName);
    const jet::TableDef a = src.TableDefs("X_DB_IMAGE");
    const jet::TableDef b = dst.TableDefs("DB_IMAGE");
    ASSERT_EQ(a.Fields.size(), b.Fields.size());
    for (int i = 0; i < a.Fields.size(); ++i) {
        EXPECT_EQ(a.Fields.at(i).Name, b.Fields.at(i).Name);
        EXPECT_EQ(a.Fields.at(i).Type, b.Fields.at(i).Type);
    }
    EXPECT_EQ(a.Indexes.size(), b.Indexes.size());
    EXPECT_TRUE(dst.OpenRecordset("select * from DB_IMAGE").Eof());

    // Without a new name the copy keeps the template's.
    EXPECT_TRUE(c.creator.ClonTableStrukt("X_DB_IMAGE"));
    // Called without a second name, the copy is created under the template's own name, X_DB_IMAGE.
    EXPECT_TRUE(hasTable(c.creator.DbName, "X_DB_IMAGE"));
}

// A refused copy returns false and leaves no table behind. Once the target file is gone, the
// failure is thrown as jet::Error instead of being returned as false.
TEST(TVLCreateDB, RefusesSystemAndMissingTablesAndAMissingTarget)
{
    Copier c;
    ASSERT_TRUE(c.creator.CreateDB());
    EXPECT_FALSE(c.creator.ClonTableStrukt("tvl_querydefs", "Q"));
    EXPECT_FALSE(c.creator.ClonTableStrukt("no_such_table", "T"));
    EXPECT_FALSE(hasTable(c.creator.DbName, "Q"));
    EXPECT_FALSE(hasTable(c.creator.DbName, "T"));

    // A target that does not exist reaches the caller.
    QFile::remove(c.creator.DbName);
    EXPECT_THROW(c.creator.ClonTableStrukt("X_DB_IMAGE", "DB_IMAGE"), jet::Error);
}

// A second CreateDB on the same DbName yields a database without the table cloned into it before.
TEST(TVLCreateDB, CreateReplacesAnExistingFileWithAnEmptyDatabase)
{
    Copier c;
    ASSERT_TRUE(c.creator.CreateDB());
    ASSERT_TRUE(c.creator.ClonTableStrukt("X_DB_IMAGE", "DB_IMAGE"));
    ASSERT_TRUE(c.creator.CreateDB());
    EXPECT_FALSE(hasTable(c.creator.DbName, "DB_IMAGE"));
}

// ClonDBStruktur copies the select query but not the update query. ClonQuerydef can still copy the
// update query one by one.
TEST(TVLCreateDB, WholeStructureLeavesOutUpdateQueries)
{
    Copier c;
    {
        // The inner scope destroys this handle before CreateDB and the copy start.
        jet::Database s(c.station.path());
        s.CreateQueryDef("upd_test", "update db_all set BPM = '1' where fid = :f");
        s.CreateQueryDef("sel_test", "select FID from db_all where fid = :f");
    }
    ASSERT_TRUE(c.creator.CreateDB());
    c.creator.ClonDBStruktur();
    jet::Database d(c.creator.DbName);
    EXPECT_TRUE(hasTable(c.creator.DbName, "db_all"));
    EXPECT_TRUE(hasTable(c.creator.DbName, "mp3_trigger"));
    const QStringList queries = d.QueryDefNames();
    EXPECT_TRUE(queries.contains("sel_test"));
    EXPECT_FALSE(queries.contains("upd_test"));

    // A single query (into a target that has its table), and one created
    // (or replaced) by its text.
    c.creator.ClonQuerydef("upd_test");
    c.creator.CreateQuerydef("mine", "select 1 as x");
    // Creating "mine" again replaces its text, so the recordset below reads 2, not 1.
    c.creator.CreateQuerydef("mine", "select 2 as x");
    jet::Database o(c.creator.DbName);
    EXPECT_TRUE(o.QueryDefNames().contains("upd_test"));
    EXPECT_EQ(o.OpenRecordset("mine").Fields("x").AsLong(), 2);
}
