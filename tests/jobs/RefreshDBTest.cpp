/*
 * Checks how RefreshDB rebuilds its tree and count tables from the tracks of a fixture database.
 * Each fixture test gets a fresh database, a fresh data folder and a RefreshDB aimed at that
 * database, then compares table contents flattened by rows() into one "|"-joined string per row.
 * Marks (favorit with tstamp) written before a rebuild are checked to survive on rows that still
 * exist. Several tests also check that no marks file is left beside the rebuild afterwards. Fault
 * injection goes through jet's global fault hook, which TearDown always clears.
 */
#include "jobs/RefreshDB.h"
#include "jobs/TreeDirBuilder.h"
#include "jobs/TreeFavourites.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

// Readable failures: texts print as texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace tvl;

namespace {

class RefreshDBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dataPath = test::freshDir("data");
        // Must run before any rebuild call, so RefreshDB reads and writes the fixture database.
        refresh.SetDbName(db.path());
    }
    // The hook is global, so a throwing hook left set would hit the next test's writes.
    void TearDown() override { jet::setFaultHook(nullptr); }

    // The rows of a query, each as its columns joined by "|".
    QStringList rows(const QString &sql)
    {
        // A new connection per call, so rows() sees what the rebuild committed.
        jet::Database conn = db.open();
        jet::Recordset rs = conn.OpenRecordset(sql);
        QStringList out;
        for (; !rs.Eof(); rs.MoveNext()) {
            QStringList cells;
            for (int i = 0; i < rs.FieldCount(); ++i)
                cells << (rs.Fields(i).IsNull() ? QStringLiteral("NULL") : rs.Fields(i).AsText());
            out << cells.join(u'|');
        }
        return out;
    }
    void exec(const QString &sql, const QVariantList &params = {}) { db.open().Execute(sql, params); }

    test::FixtureDb db;
    QString dataPath;
    // The folder given here is where the rebuild's marks file is made, as the sshfs test relies
    // on.
    RefreshDB refresh{test::freshDir("refresh")};
    // Read back as "2013-07-18 10:20:30", the text the tests compare against.
    const QDateTime marked{QDate(2013, 7, 18), QTime(10, 20, 30)};
};

TEST(TreeDirSplit, DriveNetworkAndUnixPaths)
{
    auto levels = [](const QString &path) {
        QStringList out;
        // Each level prints as name=prefix, the prefix being the path up to and including that
        // level.
        for (const TreeDirBuilder::Level &l : TreeDirBuilder::splitPath(path))
            out << l.name + u'=' + l.prefix;
        return out;
    };
    EXPECT_EQ(levels("D:\\Musik\\Rock\\"),
              (QStringList{"D:=D:\\", "Musik=D:\\Musik\\", "Rock=D:\\Musik\\Rock\\"}));
    // A drive or server root is a level of its own; a Unix root is a level named "/", and "//nas"
    // keeps both slashes.
    EXPECT_EQ(levels("D:\\"), QStringList{"D:=D:\\"});
    EXPECT_EQ(levels("D:\\Wer?\\"), (QStringList{"D:=D:\\", "Wer?=D:\\Wer?\\"})); // "?" is a name's own here
    EXPECT_EQ(levels("\\\\server\\mp3\\"), (QStringList{"\\\\server=\\\\server\\", "mp3=\\\\server\\mp3\\"}));
    EXPECT_EQ(levels("/srv/Rock/"), (QStringList{"/=/", "srv=/srv/", "Rock=/srv/Rock/"}));
    EXPECT_EQ(levels("//nas/mp3/"), (QStringList{"//nas=//nas/", "mp3=//nas/mp3/"}));
}

TEST_F(RefreshDBTest, FolderTreeLevelsCountsAndFavourites)
{
    auto track = [&](const QString &path, int drive, const QString &volume, bool del = false) {
        db.addTrack("A", "T", {{"Path", path}, {"DriveTyp", drive}, {"DriveName", volume}, {"DEL", del}});
    };
    track("/m/Rock/", 2, "music");
    track("/m/Rock/", 2, "music");
    track("/m/Rock/Live/", 2, "music");
    // DEL tracks count nowhere, so no /m/Pop/ folder appears.
    track("/m/Pop/", 2, "music", true); // deleted: no folder
    track("/media/cd/Best/", 4, "CD1");
    track("/media/cd/Best/", 4, "CD1");
    exec("insert into tree_dir (Path, vName, favorit, tstamp) values ('/m/Rock/', 'music', True, ?)",
         {marked});
    // A mark on a path no track has; the rebuild drops it, so only one marked row remains.
    exec("insert into tree_dir (Path, vName, favorit, tstamp) values ('/gone/', 'music', True, ?)", {marked});
    refresh.TreeDir();
    // Music root BAnzahl 5 is Rock 2 + Live 1 + Best 2; anzahl counts only tracks directly in a
    // folder, so / and /m/ hold 0. Level 0 gets DRIVE_ plus the drive type, folders without tracks
    // DIR, with tracks Audio.
    EXPECT_EQ(
        rows("select rLevel, Path, name, bname, vName, anzahl, BAnzahl, Drive, imgkey, favorit from tree_dir "
             "order by vName, Path"),
        (QStringList{
            "0|/|/ CD1|/|CD1|0|2|4|DRIVE_4|0",
            "1|/media/|media CD1|/|CD1|0|2|4|DIR|0",
            "2|/media/cd/|cd CD1|/|CD1|0|2|4|DIR|0",
            "3|/media/cd/Best/|Best CD1|/|CD1|2|NULL|4|Audio|0",
            "0|/|/|/|music|0|5|2|DRIVE_2|0", // every track below "/", the CD too
            "1|/m/|m|/|music|0|3|2|DIR|0",
            "2|/m/Rock/|Rock|/|music|2|3|2|Audio|-1",
            "3|/m/Rock/Live/|Live|/|music|1|1|2|Audio|0",
        }));
    EXPECT_EQ(rows("select tstamp from tree_dir where favorit <> 0"), QStringList{"2013-07-18 10:20:30"});
    // The rebuild removes its marks file once the marks are written back.
    EXPECT_FALSE(QFileInfo::exists(refresh.favouritesFile()));
}

// Folders as the file system has them: names that differ only in case are
// two folders, with their own counts and marks; drive and network paths of
// libraries imported on the old system, and names with ', [, # and ?, keep
// every character.
TEST_F(RefreshDBTest, FolderTreeKeepsEveryPathAsStored)
{
    auto track = [&](const QString &path, int drive, const QString &volume) {
        db.addTrack("A", "T", {{"Path", path}, {"DriveTyp", drive}, {"DriveName", volume}});
    };
    track("/m/Pop/Ärzte/", 2, "music");
    track("/m/pop/ärzte/", 2, "music");
    track("/m/pop/ärzte/", 2, "music");
    track("/m/[Live] #1?/", 2, "music");
    track("D:\\Musik\\Rock\\", 2, "DATA");
    track("D:\\Musik\\Rock\\", 2, "DATA");
    track("D:\\", 2, "DATA");
    track("D:\\Wer?\\", 2, "DATA");
    track("\\\\server\\mp3\\Rock 'n' Roll\\", 3, "mp3");
    // The marks carry vName 'x', matching no volume, yet both end marked: they are matched by
    // path.
    for (const QString &favourite : {QString("/m/pop/ärzte/"), QString("\\\\server\\mp3\\Rock 'n' Roll\\")})
        exec("insert into tree_dir (Path, vName, favorit, tstamp) values (?, 'x', True, ?)",
             {favourite, marked});
    refresh.TreeDir();
    QStringList tree =
        rows("select rLevel, Path, name, bname, vName, anzahl, BAnzahl, Drive, imgkey, favorit "
             "from tree_dir");
    // The query has no ORDER BY, so both lists are sorted before comparing.
    tree.sort();
    QStringList expected{
        "0|/|/|/|music|0|4|2|DRIVE_2|0",
        "1|/m/|m|/|music|0|4|2|DIR|0",
        "2|/m/Pop/|Pop|/|music|0|1|2|DIR|0",
        "3|/m/Pop/Ärzte/|Ärzte|/|music|1|1|2|Audio|0",
        "2|/m/pop/|pop|/|music|0|2|2|DIR|0",
        "3|/m/pop/ärzte/|ärzte|/|music|2|2|2|Audio|-1",
        "2|/m/[Live] #1?/|[Live] #1?|/|music|1|1|2|Audio|0",
        "0|D:\\|D:|D:|DATA|1|4|2|DRIVE_2|0", // the drive root is a library folder itself
        "1|D:\\Musik\\|Musik|D:|DATA|0|2|2|DIR|0",
        "2|D:\\Musik\\Rock\\|Rock|D:|DATA|2|2|2|Audio|0",
        "1|D:\\Wer?\\|Wer?|D:|DATA|1|1|2|Audio|0",
        "0|\\\\server\\|\\\\server|\\\\server|mp3|0|1|3|DRIVE_3|0",
        "1|\\\\server\\mp3\\|mp3|\\\\server|mp3|0|1|3|DIR|0",
        "2|\\\\server\\mp3\\Rock 'n' Roll\\|Rock 'n' Roll|\\\\server|mp3|1|1|3|Audio|-1",
    };
    expected.sort();
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(rows("select distinct tstamp from tree_dir where favorit <> 0"),
              QStringList{"2013-07-18 10:20:30"});

    // A station database made before keeps a key that compares paths
    // without case: one of the two twins is left out, the rest of the tree
    // is built.
    exec("drop index tree_dir_PathVName");
    exec("delete from tree_dir");
    // A key on (Path, vName) that ignores case makes /m/Pop/ collide with /m/pop/ and
    // /m/Pop/Ärzte/ with /m/pop/ärzte/.
    exec("create unique index tree_dir_PathVName on tree_dir (Path, vName)");
    refresh.TreeDir();
    // One row lost per colliding pair: 14 expected rows, 12 built.
    EXPECT_EQ(rows("select Path from tree_dir").size(), expected.size() - 2);
}

TEST_F(RefreshDBTest, ColumnTreesGroupCaseAndUmlautTwinsAndKeepFavourites)
{
    db.addTrack("Die Ärzte", "Schrei nach Liebe", {{"Genre", "Rock"}, {"Album", "Die Bestie"}});
    db.addTrack("die ärzte", "Westerland", {{"Genre", "rock"}, {"Album", "die bestie"}});
    db.addTrack("Abba", "Waterloo", {{"Genre", "Pop"}, {"Album", "Waterloo"}});
    db.addTrack("Ghost", "Gone", {{"Genre", "Pop"}, {"Album", "X"}, {"DEL", true}});
    // Marks match names ignoring case: ROCK marks the Rock group; Jazz has no tracks and is
    // dropped.
    exec("insert into tree_genre (name, favorit, tstamp) values ('ROCK', True, ?)", {marked});
    exec("insert into tree_genre (name, favorit, tstamp) values ('Jazz', True, ?)", {marked});
    // Abba is under Pop, not Rock, so this mark is lost; the DIE ÄRZTE mark matches genre and name
    // ignoring case.
    exec("insert into tree_genre_interpret (name, genre, favorit, tstamp) values ('Abba', 'Rock', True, ?)",
         {marked});
    exec("insert into tree_genre_interpret (name, genre, favorit, tstamp) values ('DIE ÄRZTE', 'Rock', True, "
         "?)",
         {marked});
    exec("insert into tree_album (name, favorit, tstamp) values ('Die Bestie', True, ?)", {marked});
    refresh.TreeGenre();
    refresh.TreeAlbum();
    refresh.TreeInterpret();
    // The deleted Ghost track leaves Pop at 1; the two Ärzte tracks group as Rock with 2.
    EXPECT_EQ(rows("select name, anzahl, favorit from tree_genre order by name"),
              (QStringList{"Pop|1|0", "Rock|2|-1"}));
    EXPECT_EQ(rows("select genre, name, anzahl, favorit from tree_genre_interpret order by genre, name"),
              (QStringList{"Pop|Abba|1|0", "Rock|Die Ärzte|2|-1"}));
    // A mark keeps its tstamp; an unmarked album has NULL.
    EXPECT_EQ(rows("select name, anzahl, favorit, tstamp from tree_album order by name"),
              (QStringList{"Die Bestie|2|-1|2013-07-18 10:20:30", "Waterloo|1|0|NULL"}));
    EXPECT_EQ(rows("select name, anzahl from tree_interpret order by name"),
              (QStringList{"Abba|1", "Die Ärzte|2"}));
    EXPECT_FALSE(QFileInfo::exists(refresh.favouritesFile()));
}

TEST_F(RefreshDBTest, ColumnTreeOfAChosenColumn)
{
    db.addTrack("A", "1", {{"Kategorie", "Oldie"}});
    db.addTrack("B", "2", {{"Kategorie", "oldie"}});
    db.addTrack("C", "3", {{"Kategorie", "Neu"}});
    db.addTrack("D", "4", {{"Kategorie", ""}});
    db.addTrack("E", "5", {{"Kategorie", "Weg"}, {"DEL", true}});
    exec("insert into tree_Kategorie (name, favorit, tstamp) values ('Oldie', True, ?)", {marked});
    // The doubled quote is SQL escaping; the mark on a name with a quote still carries over.
    exec("insert into tree_Kategorie (name, favorit, tstamp) values ('table''s', True, ?)", {marked});
    db.addTrack("F", "6", {{"Kategorie", "table's"}});
    // The lower-case column name is accepted, fills tree_Kategorie and is used as given in imgkey.
    refresh.TreeTable("kategorie");
    // The empty value of D and the deleted E get no row; Oldie and oldie group into 2.
    EXPECT_EQ(
        rows("select name, anzahl, imgkey, favorit from tree_Kategorie order by name"),
        (QStringList{"Neu|1|Tree.kategorie|0", "Oldie|2|Tree.kategorie|-1", "table's|1|Tree.kategorie|-1"}));
}

TEST_F(RefreshDBTest, RefusedColumnsChangeNothing)
{
    exec("insert into tree_Kategorie (name, anzahl) values ('Alt', 1)");
    // Each refused name, including an empty one and one carrying SQL, throws before the existing
    // row is touched.
    for (const char *column : {"Titel", "Nope", "Kategorie]; delete from db_all; --", ""})
        EXPECT_THROW(refresh.TreeTable(column), jet::Error) << column;
    EXPECT_EQ(rows("select name from tree_Kategorie"), QStringList{"Alt"});
}

TEST_F(RefreshDBTest, AFailedRebuildLeavesTheOldTreeAndItsMarks)
{
    db.addTrack("A", "1", {{"Album", "Neu"}});
    exec("insert into tree_album (name, anzahl, favorit, tstamp) values ('Alt', 5, True, ?)", {marked});
    // failAt picks which counted write throws, so each of the three steps fails once.
    for (int failAt = 1; failAt <= 3; ++failAt) { // delete, refill, restore
        int writes = 0;
        // The hook captures the loop's local counter by reference, so it is cleared below before
        // that counter goes out of scope.
        jet::setFaultHook([&](const char *step) {
            if (qstrcmp(step, "write") == 0 && ++writes == failAt)
                throw jet::Error(3026, "Not enough space on disk.");
        });
        EXPECT_THROW(refresh.TreeAlbum(), jet::Error) << failAt;
        jet::setFaultHook(nullptr);
        // Old count 5, mark and tstamp stay whichever step failed.
        EXPECT_EQ(rows("select name, anzahl, favorit, tstamp from tree_album"),
                  QStringList{"Alt|5|-1|2013-07-18 10:20:30"})
            << failAt;
        EXPECT_FALSE(QFileInfo::exists(refresh.favouritesFile()));
    }
}

// A data folder on a share mounted through sshfs, whose hard links show
// another inode number than the file they name: the marks file a rebuild
// keeps the marks in is made there, read back and removed, and the marks stay.
TEST_F(RefreshDBTest, ATreesMarksStayWithTheDataFolderOnAShareThroughSshfs)
{
    test::FuseFileSystem share(test::FuseFileSystem::Kind::Sshfs);
    // The test is skipped with the mount's reason when sshfs is not available.
    if (!share.mounted())
        GTEST_SKIP() << share.reason().toStdString();
    RefreshDB onShare(share.path());
    onShare.SetDbName(db.path());
    db.addTrack("A", "1", {{"Album", "Alt"}});
    exec("insert into tree_album (name, anzahl, favorit, tstamp) values ('Alt', 5, True, ?)", {marked});
    // The second run repeats the rebuild after the first removed its marks file from the share.
    for (int run = 1; run <= 2; ++run) {
        EXPECT_NO_THROW(onShare.TreeAlbum()) << run;
        // The count becomes 1 from the track while mark and tstamp stay.
        EXPECT_EQ(rows("select name, anzahl, favorit, tstamp from tree_album"),
                  QStringList{"Alt|1|-1|2013-07-18 10:20:30"})
            << run;
        const auto left = [&] {
            return QDir(share.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        // Removal on the share may show up late; the result is ignored and the check below reports
        // leftovers.
        test::waitUntil([&] { return left().isEmpty(); }, 10000);
        EXPECT_EQ(left(), QStringList()) << run;
    }
}

TEST_F(RefreshDBTest, ImportDaysInCalendarOrder)
{
    db.addTrack("A", "1", {{"DTSImport", QDateTime(QDate(2013, 2, 2), QTime(8, 0))}});
    db.addTrack("B", "2", {{"DTSImport", QDateTime(QDate(2013, 1, 3), QTime(23, 59))}});
    db.addTrack("C", "3", {{"DTSImport", QDateTime(QDate(2013, 1, 3), QTime(0, 1))}});
    db.addTrack("D", "4", {{"DTSImport", QVariant()}});
    db.addTrack("E", "5", {{"DTSImport", QDateTime(QDate(2013, 1, 3), QTime(1, 0))}, {"DEL", true}});
    {
        QFile leftover(refresh.favouritesFile());
        // An empty marks file left over before the rebuild must be gone after it.
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    refresh.TreeTableImportDate();
    // Days sort by date, not text: 03.01.2013 before 02.02.2013. The 00:01 and 23:59 tracks make
    // one day of 2; the null date and the deleted track are not counted.
    EXPECT_EQ(rows("select name, anzahl, imgkey from tree_importdate"),
              (QStringList{"03.01.2013|2|Tree.Imprtdate", "02.02.2013|1|Tree.Imprtdate"}));
    EXPECT_FALSE(QFileInfo::exists(refresh.favouritesFile()));
}

TEST_F(RefreshDBTest, ValueListsFromTheLibrary)
{
    exec("insert into config (Lang, Name, [Value], Beschreibung) values (0, 'Stimmung', '1', 'fröhlich')");
    // The old Lang -1 row is replaced: only values from the library remain under -1.
    exec("insert into config (Lang, Name, [Value], Beschreibung) values (-1, 'Tempo', 'User', 'veraltet')");
    db.addTrack("A", "1", {{"Stimmung", "Fröhlich"}, {"Kategorie", "Oldie"}});
    db.addTrack("B", "2", {{"Stimmung", "traurig"}, {"Kategorie", "oldie"}, {"DEL", true}});
    refresh.DedizIdazo();
    // Fröhlich is not added, as fröhlich already exists under Lang 0; Oldie and oldie give one
    // row; the deleted track's traurig is still listed.
    EXPECT_EQ(rows("select Lang, Name, [Value], Beschreibung from config order by Name, Lang"),
              (QStringList{"-1|Kategorie|User|Oldie", "-1|Stimmung|User|traurig", "0|Stimmung|1|fröhlich"}));
}

TEST_F(RefreshDBTest, PlaylistCounts)
{
    const QString fid = db.addTrack("A", "1");
    const int nid = db.addPlaylist("Sommer", db.addGroup("G"));
    db.addEntry(nid, fid);
    db.addEntry(nid, fid);
    // A stale count of 7 is replaced by the recount.
    exec("update pl_name set anzahl=7 where NID=?", {nid});
    refresh.PlnameCount();
    // The same track entered twice counts twice.
    EXPECT_EQ(rows(QString("select anzahl from pl_name where NID=%1").arg(nid)), QStringList{"2"});
}

TEST(RefreshDBSoundex, Codes)
{
    // Codes are a letter and three digits; leading digits and spaces are skipped, and text with no
    // letter counted, such as empty or umlaut-only text, gives 0000.
    const QList<std::pair<QString, QString>> cases{
        {"Robert", "R163"}, {"Tymczak", "T522"},   {"Ashcraft", "A226"}, {"", "0000"},
        {"12 lee", "L000"}, {"  pfister", "P236"}, {"äöü 123", "0000"}};
    for (const auto &[text, code] : cases)
        EXPECT_EQ(RefreshDB::soundex(text), code) << text.toStdString();
}

TEST(TreeFavouritesFile, LineForm)
{
    // Text goes in double quotes and dates between # signs.
    EXPECT_EQ(TreeFavourites::fileLine({QString("Rock"), QDateTime(QDate(2013, 7, 18), QTime(10, 20, 30))}),
              "\"Rock\",#2013-07-18 10:20:30#");
    // A midnight time is dropped from the date, a number is written bare, a null as #NULL#.
    EXPECT_EQ(
        TreeFavourites::fileLine({QString("Pop"), QDateTime(QDate(2013, 7, 18), QTime(0, 0)), 5, QVariant()}),
        "\"Pop\",#2013-07-18#,5,#NULL#");
}

} // namespace
