// The track field edit model on a fixture station database.
#include "beatfinder/GxEditFid.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "tests/support/FixtureDb.h"

#include <gtest/gtest.h>

namespace tvl::test {
namespace {

class EditModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        fid = db.addTrack("Abba", "Waterloo", {{"Kommentar", QVariant()}, {"DKhz", 44100}, {"Volume", 5000}});
        model.setDb_name(db.path());
    }
    QVariant column(const QString &name) const
    {
        jet::Database conn = db.open();
        jet::Recordset rs = conn.OpenRecordset("select * from db_all where fid = ?", {fid});
        return rs.Fields(name).Value();
    }
    int queued() const
    {
        jet::Database conn = db.open();
        return int(
            conn.OpenRecordset("select count(*) from db_edit where fid = ?", {fid}).Fields(0).AsLong());
    }
    void edit(const QString &name, const vbrt::Variant &value) { model.GetField(name)->EditValue = value; }

    FixtureDb db;
    QString fid;
    GxEditFid model;
};

TEST_F(EditModel, Catalogue)
{
    const auto fields = model.GxFieds();
    ASSERT_EQ(fields.size(), 29);
    EXPECT_EQ(fields.first()->Name, "FID");
    EXPECT_EQ(fields.last()->Name, "DTSImport");
    const auto title = model.GetField("titel");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->Name, "Titel");
    EXPECT_TRUE(title->Locked && title->Enabled && title->Multisel);
    EXPECT_EQ(model.GetField("Genre")->SourceTable, "Genre");
    EXPECT_EQ(model.GetField("DriveTyp")->SourceTable, "DB_PATH");
    EXPECT_EQ(model.GetField("Normalize")->Description, "Song Lautstärke");
    EXPECT_FALSE(model.GetField("Interpret")->Multisel);
    EXPECT_EQ(model.GetField("NoSuchColumn"), nullptr);
}

TEST_F(EditModel, LoadAndChangeTest)
{
    // No FID: only the title field becomes the combined field.
    model.setDb_name("/nonexistent/station.mdb");
    model.GetFidData("");
    EXPECT_EQ(model.GetField("Titel")->GxType, 9);
    EXPECT_EQ(model.GetField("Titel")->Description, "Titel, Iterpret");
    EXPECT_TRUE(model.GetField("Titel")->Value.isEmpty());

    model.setDb_name(db.path());
    model.Update = true;
    model.GetFidData(" " + fid + " ");
    EXPECT_FALSE(model.Update);
    EXPECT_EQ(model.GetField("Titel")->GxType, 8);
    EXPECT_EQ(model.GetField("Titel")->Value.toString(), "Waterloo");
    EXPECT_EQ(model.GetField("Kommentar")->Value, vbrt::Variant(QString())); // Null loads as ""
    EXPECT_FALSE(model.IsChanged());
    edit("Titel", "Waterloo  "); // trailing blanks only
    EXPECT_FALSE(model.IsChanged());
    edit("Album", "Waterloo (1974)");
    EXPECT_TRUE(model.IsChanged());
    edit("Album", vbrt::Variant::Null());
    EXPECT_TRUE(model.IsChanged());

    GxEditFid unknown;
    unknown.setDb_name(db.path());
    EXPECT_THROW(unknown.GetFidData("999"), std::exception);
}

TEST_F(EditModel, WritesOnlyChangedEnabledColumnsAndQueues)
{
    model.GetFidData(fid);
    QStringList announced;
    QObject::connect(&model, &GxEditFid::UpdateField, [&](const QString &name) { announced << name; });

    // Nothing changed: nothing written, the track is still queued.
    model.UpdateFID(fid);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(queued(), 1);

    edit("Titel", "Waterloo  ");       // written, blanks and all
    edit("DKhz", 48000);               // enabled though not a tag field
    edit("Path", "/music/Abba/Gold/"); // the same
    edit("Volume", 9000);              // not enabled: never written
    edit("FID", "X1");
    edit("DriveTyp", 4);
    edit("Pitch", 3);
    // Another program changes a column this editor did not touch.
    db.open().Execute("update db_all set Album = 'Arrival' where fid = ?", {fid});
    model.UpdateFID(fid);
    EXPECT_EQ(announced, QStringList({"Titel", "DKhz", "Path"}));
    EXPECT_EQ(column("Titel").toString(), "Waterloo  ");
    EXPECT_EQ(column("DKhz").toInt(), 48000);
    EXPECT_EQ(column("Path").toString(), "/music/Abba/Gold/");
    EXPECT_EQ(column("Volume").toInt(), 5000);
    EXPECT_EQ(column("DriveTyp").toInt(), 2);
    EXPECT_EQ(column("Album").toString(), "Arrival");
    EXPECT_EQ(queued(), 2);
    // The loaded values stay as they were.
    EXPECT_EQ(model.GetField("Titel")->Value.toString(), "Waterloo");

    // A track not in the library: the error reaches the caller, nothing is queued.
    EXPECT_THROW(model.UpdateFID("999"), std::exception);
    jet::Database conn = db.open();
    EXPECT_EQ(conn.OpenRecordset("select count(*) from db_edit").Fields(0).AsLong(), 2);
}

TEST_F(EditModel, AChangeWhoseQueueRowFailsIsNotKept)
{
    // Kept without its queue row, the change would never reach the file.
    model.GetFidData(fid);
    edit("Titel", "SOS");
    int writes = 0;
    jet::setFaultHook([&](const char *step) {
        if (QByteArray(step) == "write" && ++writes == 2) // the row, then the queue
            throw jet::Error(jet::errDiskFull, QStringLiteral("Not enough space on disk."));
    });
    EXPECT_THROW(model.UpdateFID(fid), jet::Error);
    jet::setFaultHook(nullptr);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(column("Titel").toString(), "Waterloo");
    EXPECT_EQ(queued(), 0);
}

} // namespace
} // namespace tvl::test
