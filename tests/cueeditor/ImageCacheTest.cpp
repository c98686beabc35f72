// The waveform cache database: created and repaired at start, pictures and
// figures stored and found again, and failures that must count as misses.
#include "cueeditor/cls_LoadImage.h"
#include "platform/jet/Jet.h"
#include "tests/cueeditor/CuesmithFixture.h"
#include "tests/support/NotAFile.h"

#include <QDir>
#include <QFile>

#include <vector>

#include <unistd.h>

using namespace tvl;
using tvl::test::CuesmithTest;

namespace {

// Returns a table's field names in their stored order, so comparing two lists checks order as well
// as names.
QStringList columns(const QString &db, const QString &table)
{
    jet::Database d(db);
    QStringList names;
    for (const jet::FieldDef &f : d.TableDefs(table).Fields)
        names << f.Name;
    return names;
}

// Returns the first column of the first row as a number, or 0 when there is no row. Counts, single
// values and a missing track therefore all read the same way.
int rows(const QString &db, const QString &sql, const QVariantList &params = {})
{
    jet::Database d(db);
    jet::Recordset rs = d.OpenRecordset(sql, params);
    return rs.Eof() ? 0 : int(rs.Fields(0).AsLong());
}

class ImageCacheTest : public CuesmithTest {
protected:
    void SetUp() override
    {
        CuesmithTest::SetUp();
        imageDb = dataDir + "/cueimage.mdb";
        // Each test starts from a cache database built from the station database's template, so
        // the cache tables exist before any test body runs.
        ASSERT_TRUE(cls_LoadImage::PrepareDatabase(imageDb, station->path()));
    }

    // Picture files as the player control leaves them; longer than one
    // read piece so the pieces are joined.
    void writePictures(int frames, int seed)
    {
        normal.clear();
        optimised.clear();
        // Each byte depends on the index and the seed: with seed 1 the bytes run 1, 8, 15… for the
        // normal picture and 1, 4, 7… for the optimised one. The two columns therefore differ, a
        // swap between them shows, and each test's pictures differ from the last. The byte count
        // becomes the stored frame count, as 70000 bytes give Frames 70000.
        for (int i = 0; i < frames; ++i) {
            normal.append(char((i * 7 + seed) % 256));
            optimised.append(char((i * 3 + seed) % 256));
        }
        writeFile(dataDir + "/imagetmp.img", normal);
        writeFile(dataDir + "/imagetmp.opt", optimised);
    }

    cls_LoadImage cache()
    {
        // A fresh reader or writer on the data folder, pointed at the cache and at the station
        // database. The tests show that SaveImage updates the track's Normalize and db_edit
        // through the station database.
        cls_LoadImage c(dataDir);
        c.SetDBName(imageDb);
        c.TavolierMDB = station->path();
        return c;
    }

    QString imageDb;
    QByteArray normal;
    QByteArray optimised;
};

} // namespace

TEST_F(ImageCacheTest, CreatedAtStartLikeTheTemplateWithTheLevelTable)
{
    // The created image table must match the template X_DB_IMAGE column for column. db_level must
    // have its fixed eleven columns in order.
    EXPECT_EQ(columns(imageDb, "DB_IMAGE"), columns(station->path(), "X_DB_IMAGE"));
    EXPECT_EQ(columns(imageDb, "db_level"),
              QStringList({"FID", "gl_32768", "gr_28672", "gr_24567", "gr_20480", "gr_16384", "gr_8192",
                           "gr_4096", "gr_2048", "gr_1024", "kl_1024"}));
}

TEST_F(ImageCacheTest, RepairedWhenItsTableIsMissingWithOrWithoutTheTemplate)
{
    // Each pass starts from a database file with no tables. In the second pass the station loses
    // its template, so PrepareDatabase must build db_image itself with the same eight columns.
    for (const bool withTemplate : {true, false}) {
        QFile::remove(imageDb);
        jet::Database::CreateDatabase(imageDb).Close(); // a file without tables
        if (!withTemplate) {
            jet::Database s(station->path());
            s.DeleteTableDef("X_DB_IMAGE");
        }
        ASSERT_TRUE(cls_LoadImage::PrepareDatabase(imageDb, station->path()));
        EXPECT_EQ(columns(imageDb, "db_image"),
                  QStringList({"FID", "CreateTime", "ImageNormal", "ImageOptimiert", "CenterLevel",
                               "PaddingCount", "Frames", "MaxLevel"}));
        EXPECT_EQ(columns(imageDb, "db_level").size(), 11);
    }
}

TEST_F(ImageCacheTest, StoredPicturesAndFiguresAreFoundAgain)
{
    const QString fid = station->addTrack("Abba", "Waterloo", {{"Normalize", 0}});
    const QString keep = station->addTrack("Abba", "SOS", {{"Normalize", 12000}});
    writePictures(70000, 1);
    cls_LoadImage writer = cache();
    writer.cMSS.MaxLevel = 31000;
    writer.cMSS.CenterLevel = 90;
    writer.cMSS.PaddingCount = -99;
    writer.cMSS.gr_24567 = 17;
    writer.cMSS.kl_1024 = 5;
    ASSERT_TRUE(writer.SaveImage(fid));
    EXPECT_EQ(writer.ImageNormal(), normal);
    EXPECT_EQ(writer.cMSS.Frames, 70000);

    cls_LoadImage reader = cache();
    ASSERT_TRUE(reader.LoadImage(fid));
    EXPECT_EQ(reader.ImageNormal(), normal);
    EXPECT_EQ(reader.ImageOptimiert(), optimised);
    EXPECT_EQ(reader.cMSS.MaxLevel, 31000);
    EXPECT_EQ(reader.cMSS.CenterLevel, 90);
    EXPECT_EQ(reader.cMSS.PaddingCount, -99);
    EXPECT_EQ(reader.cMSS.Frames, 70000);
    // db_level keeps the level counts (17 below), but LoadImage does not fill them back into cMSS.
    EXPECT_EQ(reader.cMSS.gr_24567, 0); // level counts are not read back
    EXPECT_EQ(rows(imageDb, "select gr_24567 from db_level where fid = ?", {fid}), 17);

    // The track without a level gets the computed one and is queued once.
    EXPECT_EQ(rows(station->path(), "select Normalize from db_all where fid = ?", {fid}), 31000);
    EXPECT_EQ(rows(station->path(), "select count(*) from db_edit where fid = ?", {fid}), 1);
    writePictures(10, 2);
    cls_LoadImage other = cache();
    other.cMSS.MaxLevel = 5;
    ASSERT_TRUE(other.SaveImage(keep));
    EXPECT_EQ(rows(station->path(), "select Normalize from db_all where fid = ?", {keep}), 12000);
    EXPECT_EQ(rows(station->path(), "select count(*) from db_edit where fid = ?", {keep}), 0);
}

TEST_F(ImageCacheTest, BlanksAroundTheFidAreStoredButNotQueued)
{
    const QString fid = station->addTrack("Abba", "Waterloo", {{"Normalize", 0}});
    writePictures(100, 3);
    cls_LoadImage writer = cache();
    writer.cMSS.MaxLevel = 7;
    // The station row is renamed to the padded fid. The image row keeps the blanks, so only the
    // padded fid finds it, while db_edit counts one row under the trimmed fid.
    station->open().Execute("update db_all set fid = ? where fid = ?", {" " + fid + " ", fid});
    ASSERT_TRUE(writer.SaveImage(" " + fid + " "));
    EXPECT_EQ(rows(station->path(), "select count(*) from db_edit where fid = ?", {fid}), 1);
    cls_LoadImage reader = cache();
    EXPECT_TRUE(reader.LoadImage(" " + fid + " "));
    EXPECT_FALSE(reader.LoadImage(fid));
}

TEST_F(ImageCacheTest, AMissLeavesThePreviousTrackAsItWas)
{
    writePictures(300, 4);
    cls_LoadImage c = cache();
    c.cMSS.MaxLevel = 44;
    ASSERT_TRUE(c.SaveImage("1001"));
    ASSERT_TRUE(c.LoadImage("1001"));
    // MP3SampleStatus is compared whole, so a miss must leave every figure as well as the pictures
    // from the last hit.
    const MP3SampleStatus before = c.cMSS;
    EXPECT_FALSE(c.LoadImage("2002"));
    EXPECT_EQ(c.ImageNormal(), normal);
    EXPECT_EQ(c.cMSS, before);
}

TEST_F(ImageCacheTest, LookupFailuresAreMissesNeverEmptyHits)
{
    writePictures(300, 5);
    cls_LoadImage c = cache();
    ASSERT_TRUE(c.SaveImage("1001"));

    // The hook throws a database error during lookup. A thrown lookup must count as a miss and
    // keep the earlier picture. The hook is reset afterwards so later lookups run normally.
    cls_LoadImage::setLookupFaultHook([] { throw jet::Error(3043, "Disk or network error."); });
    EXPECT_FALSE(c.LoadImage("1001"));
    EXPECT_EQ(c.ImageNormal(), normal);
    cls_LoadImage::setLookupFaultHook(nullptr);

    // A database that cannot be opened, and one without the table.
    writeFile(dataDir + "/broken.mdb", QByteArray(4096, 'x'));
    jet::Database::CreateDatabase(dataDir + "/empty.mdb").Close();
    for (const char *name : {"/broken.mdb", "/empty.mdb", "/none.mdb"}) {
        cls_LoadImage other(dataDir);
        other.SetDBName(dataDir + name);
        EXPECT_FALSE(other.LoadImage("1001")) << name;
        EXPECT_TRUE(other.ImageNormal().isEmpty());
    }
}

TEST_F(ImageCacheTest, UnreadablePictureFilesStoreNoRow)
{
    writePictures(300, 6);
    cls_LoadImage c = cache();
    ASSERT_TRUE(c.SaveImage("1001"));
    // Without the optimised file the save fails. The optimised picture is cleared rather than
    // kept, and only the first track's row remains.
    QFile::remove(dataDir + "/imagetmp.opt");
    EXPECT_FALSE(c.SaveImage("3003"));
    EXPECT_TRUE(c.ImageOptimiert().isEmpty()); // not the previous track's picture
    EXPECT_FALSE(c.LoadImage("3003"));
    EXPECT_EQ(rows(imageDb, "select count(*) from db_image"), 1);
}

// A picture file is read within its bound and only when it is a file: one
// that is larger (a sparse file), a pipe or a device stores no row, leaves
// no picture and is named with what it is.
TEST_F(ImageCacheTest, APictureFileBeyondItsBoundOrNoFileIsNamedAndNotStored)
{
    std::vector<test::NotAFile> shapes = test::notAFile();
    // truncate extends the one-byte file to one byte past kMostPictureBytes without writing the
    // data in between. The refusal text must contain "zu groß".
    shapes.push_back({"a sparse file beyond the bound",
                      [](const QString &p) {
                          writeFile(p, "x");
                          return ::truncate(QFile::encodeName(p).constData(),
                                            cls_LoadImage::kMostPictureBytes + 1) == 0;
                      },
                      QStringLiteral("zu groß")});
    // Each case saves under a new fid, so the LoadImage check cannot be met by a row an earlier
    // case stored.
    int fid = 4000;
    for (const char *name : {"/imagetmp.img", "/imagetmp.opt"}) {
        for (const auto &shape : shapes) {
            SCOPED_TRACE(std::string(shape.label) + " at " + name);
            // Both picture files are rewritten first, so only the one replaced by the shape can
            // cause the refusal.
            writePictures(300, 8);
            const QString picture = dataDir + name;
            QFile::remove(picture);
            ASSERT_TRUE(shape.make(picture));
            cls_LoadImage c = cache();
            const QString id = QString::number(++fid);
            EXPECT_FALSE(c.SaveImage(id));
            // The failure text starts with the file's path and ": ", names the shape, and matches
            // PictureFilesRefused.
            EXPECT_TRUE(c.PictureFailure().startsWith(picture + ": ")) << c.PictureFailure().toStdString();
            EXPECT_TRUE(c.PictureFailure().contains(shape.said)) << c.PictureFailure().toStdString();
            EXPECT_EQ(c.PictureFilesRefused(), c.PictureFailure());
            EXPECT_FALSE(c.LoadImage(id));
            QDir(picture).removeRecursively();
            QFile::remove(picture);
        }
    }
    // No refused case stored a row, and a later save of normal files clears both failure texts.
    EXPECT_EQ(rows(imageDb, "select count(*) from db_image"), 0);
    // Files within the bound are read again as before.
    writePictures(300, 9);
    cls_LoadImage c = cache();
    EXPECT_TRUE(c.SaveImage("4999"));
    EXPECT_TRUE(c.PictureFailure().isEmpty());
    EXPECT_TRUE(c.PictureFilesRefused().isEmpty());
}

TEST_F(ImageCacheTest, AnEmptyFidDoesNothing)
{
    writePictures(300, 7);
    cls_LoadImage c = cache();
    // A fid of blanks only stores nothing: the save fails, no picture is loaded, and neither table
    // gets a row.
    EXPECT_FALSE(c.SaveImage("   "));
    EXPECT_TRUE(c.ImageNormal().isEmpty());
    EXPECT_EQ(rows(imageDb, "select count(*) from db_image"), 0);
    EXPECT_EQ(rows(imageDb, "select count(*) from db_level"), 0);
}

TEST_F(ImageCacheTest, StartCreatesTheCacheWhenItIsMissing)
{
    QFile::remove(imageDb);
    mod_SampleMixer m(*context);
    // Loading the editor settings must create the missing cache with the eight image columns.
    ASSERT_TRUE(m.LoadEditorSettings(messages));
    EXPECT_TRUE(QFile::exists(imageDb));
    EXPECT_EQ(columns(imageDb, "DB_IMAGE").size(), 8);
}
