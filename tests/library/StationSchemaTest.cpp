// The station database: tables and keys, and every stored query on a
// fixture with the rows its callers expect; the library's own SQL texts run
// with Jet's meaning.
#include "library/StationSchema.h"
#include "platform/jet/Jet.h"
#include "tests/support/ErrorNumber.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

using tvl::test::errorNumberOf;

using namespace tvl;
using namespace tvl::jet;

namespace {

// Reads from the recordset's current row until Eof, joining the named columns' text with '|' into
// one string per row, so a whole result compares as one list. No rows gives an empty list, and a
// null field adds empty text, which is why expected rows such as "Gone|0|180000|" end in a bare
// separator. The loop leaves the recordset at Eof.
QStringList rows(Recordset rs, const QStringList &cols)
{
    QStringList out;
    while (!rs.Eof()) {
        QStringList parts;
        for (const QString &c : cols)
            parts << rs.Fields(c).AsText();
        out << parts.join('|');
        rs.MoveNext();
    }
    return out;
}

// Two groups, a playlist with three entries (one of a deleted track), a
// wish list, a jingle playlist.
struct Station {
    // Each Station builds its own fixture database, so tests do not see each other's rows.
    test::FixtureDb db;
    // FIDs returned by addTrack; they are text, and tests compare them as strings.
    QString abba, aerzte, gone, jingle1, jingle2;
    int rock = 0, jingles = 0, mix = 0, wish = 0, jingleList = 0;
    // Entry ids of the Mix playlist in insertion order. The queries below read this as SID 1, 2
    // and 3, as the "Waterloo|1" and "Westerland|3" rows show.
    int e1 = 0, e2 = 0, e3 = 0;
    Station()
    {
        // Abba gets no Path, so it keeps the fixture's default folder, which the lookups below
        // expect as /music/Abba/.
        abba = db.addTrack("Abba", "Waterloo", {{"Genre", "Pop"}, {"Album", "Gold"}, {"Kategorie", "Oldie"}});
        aerzte = db.addTrack(
            "Die Ärzte", "Westerland",
            {{"Genre", "Punk"}, {"Album", "Das ist nicht die ganze Wahrheit"}, {"Path", "/music/punk/"}});
        // The deleted track is Pop with category Weg. It shows whether each query keeps or drops
        // deleted tracks: vpl_all and the undo snapshot keep it, while VPL_FILL, the tree counts
        // and the current-playlist join drop it.
        gone = db.addTrack("Gone", "Deleted", {{"DEL", true}, {"Genre", "Pop"}, {"Kategorie", "Weg"}});
        jingle1 = db.addTrack("Station", "Jingle A", {{"Path", "/music/jingles/"}});
        jingle2 = db.addTrack("Station", "Jingle B", {{"Path", "/music/jingles/"}});
        rock = db.addGroup("Rock");
        jingles = db.addGroup("Jingles");
        // Mix is the only playlist marked playing and marked for backup, so the current-playlist
        // queries and VPLGROUP_SAVE return only it.
        mix = db.addPlaylist("Mix", rock, {{"IsPlay", true}, {"sicherung", true}});
        e1 = db.addEntry(mix, abba, {{"Volume", 5000}});
        e2 = db.addEntry(mix, gone);
        e3 = db.addEntry(mix, aerzte, {{"MixIn", "1,2,3,4,5000"}});
        // Group -2 belongs to no pl_group row and fails every GRID > 0 filter. The wish list
        // therefore stays out of the current playlist, and vpl_save gives it an empty group name.
        wish = db.addPlaylist("Wünsche", -2);
        db.addEntry(wish, aerzte);
        jingleList = db.addPlaylist("Jingle Set", jingles);
        // Slots are given in reverse of insertion, so slot order lists Jingle B before Jingle A.
        db.addEntry(jingleList, jingle2, {{"SID", 1}});
        db.addEntry(jingleList, jingle1, {{"SID", 2}});
    }
};

} // namespace

TEST(StationSchema, BuiltDatabaseHoldsEveryTableAndQuery)
{
    const QString built = test::binDir() + "/tavolier.mdb";
    // The test needs the database produced by the build in the binary folder and fails at once
    // without it.
    ASSERT_TRUE(QFile::exists(built));
    // Work on a copy, as provisioning does.
    const QString copy = test::freshDir() + "/tavolier.mdb";
    ASSERT_TRUE(QFile::copy(built, copy));
    Database db(copy);
    QStringList tables;
    // Only tables with no attribute flags are kept, which leaves out Jet's system tables before
    // the schema's tables are looked up by name.
    for (const TableDef &t : db.TableDefs())
        if (t.Attributes == 0)
            tables << t.Name;
    for (const TableDef &t : stationTables())
        EXPECT_TRUE(tables.contains(t.Name)) << qPrintable(t.Name);
    const QStringList queries = db.QueryDefNames();
    for (const StoredQuery &q : stationQueries())
        EXPECT_TRUE(queries.contains(q.name)) << qPrintable(q.name);
    // A freshly built database holds no tracks.
    EXPECT_EQ(db.OpenRecordset("select count(*) from db_all").Fields(0).AsLong(), 0);
    // Names are not case-sensitive.
    EXPECT_EQ(db.OpenRecordset("DB_ALL").RecordCount(), 0);
    // A lowercase lookup finds the query, and the query reports its stored uppercase name.
    EXPECT_EQ(db.QueryDefs("vpl_all").Name(), "VPL_ALL");
}

TEST(StationSchema, KeysAndDefaults)
{
    test::FixtureDb db;
    const QString fid = db.addTrack("A", "B");
    // A second track with an existing FID is rejected with Jet's duplicate-key error 3022, so FID
    // is a unique key of db_all.
    EXPECT_EQ(errorNumberOf<Error>([&] { db.addTrack("C", "D", {{"FID", fid}}); }), 3022);
    Database conn = db.open();
    // db_edit takes the same fid twice without complaint, so the queue has no unique fid;
    // VDB_ISEDIT below folds the duplicates.
    conn.Execute("insert into db_edit (fid) values (?)", {fid});
    conn.Execute("insert into db_edit (fid) values (?)", {fid});
    EXPECT_EQ(conn.OpenRecordset("select count(*) from db_edit").Fields(0).AsLong(), 2);
    // todo keeps one row per command id.
    conn.Execute("insert into todo(id,fid)values(?, ?)", {1046, "x"});
    EXPECT_EQ(errorNumberOf<Error>([&] {
                  conn.Execute("insert into todo(id,fid)values(?, ?)", {1046, "y"});
              }),
              3022);
    // A new group is active; Yes/No reads -1; numbers default to 0.
    const int grid = db.addGroup("G");
    Recordset g = conn.OpenRecordset("select * from pl_group where grid = ?", {grid});
    // -1 is how Jet reads a Yes/No True.
    EXPECT_EQ(g.Fields("Activ").AsLong(), -1);
    // A new group's SID defaults to 1000000 rather than 0.
    EXPECT_EQ(g.Fields("SID").AsLong(), 1000000);
    Recordset t = conn.OpenRecordset("select * from db_all where fid = ?", {fid});
    EXPECT_EQ(t.Fields("DEL").AsLong(), 0);
    EXPECT_EQ(t.Fields("FrameStop").AsLong(), 0);
    // Note has no default and stays null.
    EXPECT_TRUE(t.Fields("Note").IsNull());
    // The genre list: ID3v1 numbers and names; lists leave out 255.
    Recordset genres = conn.OpenRecordset("select * from genre where genre_id<> 255 order by genre_id");
    EXPECT_GE(genres.RecordCount(), 80);
    EXPECT_EQ(genres.Fields("Name").AsText(), "Blues");
    EXPECT_EQ(conn.OpenRecordset("select Name from genre where Genre_ID = ?", {17}).Fields(0).AsText(),
              "Rock");
}

TEST(StationQueries, PlaylistViews)
{
    Station s;
    Database db = s.db.open();

    // VPL_ALL: one row per entry with its track, a deleted track's included.
    EXPECT_EQ(rows(db.OpenRecordset("select * from vpl_all where PNID=? order by SID", {s.mix}),
                   {"PLID", "Interpret", "Volume", "DTimeMsec", "MixIn"}),
              QStringList({QString("%1|Abba|5000|180000|").arg(s.e1), QString("%1|Gone|0|180000|").arg(s.e2),
                           QString("%1|Die Ärzte|0|180000|1,2,3,4,5000").arg(s.e3)}));
    // Entry columns change through the query.
    Recordset one = db.OpenRecordset("select * from vpl_all where plid=?", {s.e3});
    // Editing the joined view row writes entry columns through to pl_all, which the next read of
    // the base table confirms.
    one.Edit();
    one.Fields("FrameStart") = 10;
    one.Fields("Command") = QStringLiteral("&balance=5");
    one.Update();
    EXPECT_EQ(one.Fields("Command").AsText(), "&balance=5");
    EXPECT_EQ(rows(db.OpenRecordset("select FrameStart, Command from pl_all where plid=?", {s.e3}),
                   {"FrameStart", "Command"}),
              QStringList({"10|&balance=5"}));
    // The reset statement of the library class, as Jet wrote it.
    db.Execute(" UPDATE VPL_ALL as pl_all SET PL_ALL.FrameStart = 0, PL_ALL.FrameStop = "
               "(pl_ALL.DTIMEMSEC/26.12245), "
               "PL_ALL.Pitch = 0,  PL_ALL.MixIn = Null, PL_ALL.MixOut = Null, PL_ALL.EQ = Null, "
               "PL_ALL.Command = Null, "
               " PL_ALL.Volume = 0 WHERE (((PL_ALL.PNID)=?)) ",
               {s.mix});
    EXPECT_EQ(
        rows(db.OpenRecordset("select * from pl_all where pnid=? order by sid", {s.mix}),
             {"FrameStart", "FrameStop", "Volume", "MixIn", "Command"}),
        QStringList({"0|6891|0||", "0|6891|0||", "0|6891|0||"})); // 180000 / 26.12245 = 6890.6, every entry

    // VPL_FILL, in playlist order.
    EXPECT_EQ(rows(db.OpenRecordset("select * from VPL_FILL where pnid=? order by sid asc", {s.mix}),
                   {"PLID", "DriveTyp"}),
              QStringList({QString("%1|2").arg(s.e1), QString("%1|2").arg(s.e3)}));

    // VPL_JINGLE: the jingle playlist in slot order.
    Recordset j = db.OpenRecordset("VPL_JINGLE");
    EXPECT_EQ(j.RecordCount(), 2);
    EXPECT_EQ(j.Fields("PNID").AsLong(), s.jingleList);
    QStringList jfids;
    // Each jingle entry's PLID is mapped to its track through pl_all, giving the track order in
    // slot order.
    while (!j.Eof()) {
        jfids << db.OpenRecordset("select FID from pl_all where plid=?", {j.Fields("PLID").Value()})
                     .Fields(0)
                     .AsText();
        j.MoveNext();
    }
    EXPECT_EQ(jfids, QStringList({s.jingle2, s.jingle1}));

    // vpl_save: one playlist's entries with playlist, group and track.
    EXPECT_EQ(rows(db.OpenRecordset("select * from vpl_save where nid=?", {s.mix}),
                   {"plname", "GroupName", "Titel", "DName"}),
              QStringList({"Mix|Rock|Waterloo|Waterloo.mp3", "Mix|Rock|Westerland|Westerland.mp3"}));
    // The wish list's entry still appears although no group matches -2; its group name is empty.
    EXPECT_EQ(rows(db.OpenRecordset("select * from vpl_save where nid=?", {s.wish}),
                   {"plname", "GroupName", "FID"}),
              QStringList({"Wünsche||" + s.aerzte}));

    // VPLGROUP_SAVE: playlists to back up; the flag is cleared through it.
    EXPECT_EQ(db.OpenRecordset("select count(*) as anz from VPLGROUP_SAVE").Fields("anz").AsLong(), 1);
    Recordset save = db.OpenRecordset("VPLGROUP_SAVE");
    // "-1" is the True flag read as text.
    EXPECT_EQ(rows(save, {"GRID", "grname", "NID", "plname", "Sicherung"}),
              QStringList({QString("%1|Rock|%2|Mix|-1").arg(s.rock).arg(s.mix)}));
    // rows() left the recordset at Eof, so it must be rewound before the edit.
    save.MoveFirst();
    // Clearing the flag through the query writes pl_name, so the playlist then drops out of the
    // query's own result.
    save.Edit();
    save.Fields("Sicherung") = false;
    save.Update();
    EXPECT_EQ(db.OpenRecordset("select count(*) as anz from VPLGROUP_SAVE").Fields("anz").AsLong(), 0);
    EXPECT_EQ(db.OpenRecordset("select sicherung from pl_name where nid=?", {s.mix}).Fields(0).AsLong(), 0);
}

TEST(StationQueries, LibraryLookups)
{
    Station s;
    Database db = s.db.open();

    // One QueryDef is reused, and each assignment replaces the previous parameter value before
    // OpenRecordset.
    QueryDef find = db.QueryDefs("QU_FindFile");
    find.Parameters("sPath") = QStringLiteral("/music/Abba/");
    find.Parameters("sDName") = QStringLiteral("Waterloo.mp3");
    EXPECT_EQ(rows(find.OpenRecordset(), {"FID", "Titel", "DTimeMsec", "MixIn"}),
              QStringList({s.abba + "|Waterloo|180000|"}));
    // Paths compare exactly: another case is another file, and a folder
    // without the trailing separator is not the folder.
    for (const auto &[path, name] : {std::pair{"/MUSIC/Abba/", "Waterloo.mp3"},
                                     {"/music/abba/", "Waterloo.mp3"},
                                     {"/music/Abba/", "waterloo.mp3"},
                                     {"/music/Abba", "Waterloo.mp3"}}) {
        find.Parameters("sPath") = QString::fromLatin1(path);
        find.Parameters("sDName") = QString::fromLatin1(name);
        EXPECT_TRUE(find.OpenRecordset().Eof()) << path << name;
    }

    // VDB_ISEDIT: one row per queued track, however often it is queued.
    db.Execute("insert into db_edit (fid) values (?)", {s.abba});
    db.Execute("insert into db_edit (fid) values (?)", {s.abba});
    db.Execute("insert into db_edit (fid) values (?)", {s.aerzte});
    Recordset edit = db.OpenRecordset("VDB_ISEDIT");
    EXPECT_EQ(edit.RecordCount(), 2);
    // Every column the editor reads must exist in the view; a lookup of a missing name is expected
    // to throw.
    for (const char *col :
         {"Path",      "DName",      "FID",       "Titel",     "Interpret", "Album",     "Jahr",
          "Kommentar", "Note",       "Track",     "BPM",       "DTimeMsec", "DBit",      "DKhz",
          "Normalize", "FrameStart", "FrameStop", "Kategorie", "Genre",     "Situation", "Tempo",
          "Stimmung",  "User1",      "User5",     "Image"})
        EXPECT_NO_THROW(edit.Fields(col)) << col;

    // The web search, as Jet SQL with TOP and LIKE.
    EXPECT_EQ(rows(db.OpenRecordset(
                       "select top 30 fid,interpret,titel,album,dtime, dtimemsec ,jahr,genre,image from "
                       "db_all where interpret like ? or titel like ? order by interpret,album,titel ",
                       {"*ÄRZ*", "*ärz*"}),
                   {"interpret"}),
              QStringList({"Die Ärzte"}));
    // The current playlist and its checksum, with the nested joins and True.
    const QString join = "FROM PL_NAME INNER JOIN (DB_ALL INNER JOIN PL_ALL ON DB_ALL.FID = PL_ALL.FID) ON "
                         "PL_NAME.NID = PL_ALL.PNID ";
    // The filter drops the deleted entry at SID 2 and any playlist outside a real group, which
    // leaves SIDs 1 and 3.
    const QString where =
        "Where (((PL_NAME.IsPlay) = True) And ((DB_ALL.DEL) = False) And ((PL_NAME.GRID) > 0)) ";
    EXPECT_EQ(rows(db.OpenRecordset("SELECT DB_ALL.FID, DB_ALL.Titel, PL_ALL.SID, db_all.dtimemsec " + join +
                                    where + "ORDER BY PL_ALL.SID;"),
                   {"Titel", "SID"}),
              QStringList({"Waterloo|1", "Westerland|3"}));
    // The checksum sums PLID times SID over the playing entries, so moving or replacing an entry
    // changes it: here e1*1 + e3*3. The alias is read as "Test", another case-insensitive name.
    EXPECT_EQ(db.OpenRecordset("SELECT sum( pl_all.plid*pl_all.sid ) as test " + join + where)
                  .Fields("Test")
                  .AsLong(),
              s.e1 * 1 + s.e3 * 3);
    // The highest NID among playing playlists in a real group picks the current playlist.
    EXPECT_EQ(db.OpenRecordset("select max(nid) as PNID from pl_name where grid>0 and PL_NAME.IsPlay = true")
                  .Fields("PNID")
                  .AsLong(),
              s.mix);
}

TEST(StationQueries, ArchiveTree)
{
    Station s;
    Database db = s.db.open();

    // V_TREE_CHANGE: every tree, queued ones marked 2; a queued column
    // without its own list entry counts as a column tree.
    db.Execute("insert into ChangeTree ( TreeName ) values ( ? )", {"dir"});
    db.Execute("insert into ChangeTree ( TreeName ) values ( ? )", {"Genre"});
    db.Execute("insert into ChangeTree ( TreeName ) values ( ? )", {"User1"});
    EXPECT_EQ(rows(db.OpenRecordset("select * from V_TREE_CHANGE where TreeChange=2"), {"TreeName", "typ"}),
              QStringList({"dir|0", "genre|0", "User1|1"}));
    // Unfiltered, the view holds every tree, queued or not.
    EXPECT_EQ(db.OpenRecordset("select * from V_TREE_CHANGE").RecordCount(), 10);

    // v_tree_dir: folders with their live track counts.
    EXPECT_EQ(rows(db.OpenRecordset("v_tree_dir"), {"Path", "anzahl", "DriveTyp", "DriveName"}),
              QStringList({"/music/Abba/|1|2|music", "/music/jingles/|2|2|music", "/music/punk/|1|2|music"}));
    QueryDef count = db.QueryDefs("QU_UpadateTreeDirAnzahl");
    count.Parameters("sPath") = QStringLiteral("/music/*");
    EXPECT_EQ(count.OpenRecordset().Fields("anz").AsLong(), 4);
    count.Parameters("sPath") = QStringLiteral("/MUSIC/j*");
    EXPECT_EQ(count.OpenRecordset().Fields("anz").AsLong(), 2);

    // Tree refills, after the tree was emptied.
    for (const char *q :
         {"UPDATE_TREE_GENRE", "UPDATE_TREE_GENRE_interpret", "UPDATE_TREE_ALBUM", "UPDATE_TREE_interpret"})
        db.Execute(q);
    // Pop counts 1 because the deleted Pop track is not counted. The jingles have no genre and add
    // no row.
    EXPECT_EQ(rows(db.OpenRecordset("select * from tree_genre order by name"), {"name", "anzahl"}),
              QStringList({"Pop|1", "Punk|1"}));
    EXPECT_EQ(rows(db.OpenRecordset("select * from tree_genre_interpret order by genre"), {"genre", "name"}),
              QStringList({"Pop|Abba", "Punk|Die Ärzte"}));
    EXPECT_EQ(db.OpenRecordset("tree_album").RecordCount(), 2);
    // Three artists remain: Abba, Die Ärzte, and Station for both jingles.
    EXPECT_EQ(db.OpenRecordset("tree_Interpret").RecordCount(), 3);
    // The lowercase "gold" matches the album "Gold", and the name keeps its stored case.
    db.Execute("update tree_album set favorit=true, tstamp=now where name=?", {"gold"});
    EXPECT_EQ(db.OpenRecordset("select * from tree_album where favorit=true").Fields("name").AsText(),
              "Gold");

    // A column tree as the archive-tree job fills it.
    db.Execute("INSERT INTO tree_Kategorie ( name, anzahl, imgkey ) SELECT db_all.Kategorie AS name, "
               "Count(*) AS anzahl, "
               "'Tree.Kategorie' AS imgkey From db_all Where db_all.Kategorie <> '' And del = False "
               "GROUP BY db_all.Kategorie ORDER BY db_all.Kategorie");
    EXPECT_EQ(rows(db.OpenRecordset("tree_Kategorie"), {"name", "anzahl", "imgkey"}),
              QStringList({"Oldie|1|Tree.Kategorie"}));
    // The import-day tree.
    db.Execute("INSERT INTO tree_importdate (name, anzahl, imgkey ) SELECT "
               "format(db_all.DTSImport,'dd.mm.yyyy') AS name, "
               "Count(*) AS anzahl, 'Tree.Imprtdate' AS imgkey FROM db_all WHERE del = False "
               "GROUP BY format(db_all.DTSImport,'dd.mm.yyyy')");
    EXPECT_EQ(rows(db.OpenRecordset("tree_importdate"), {"name", "anzahl"}), QStringList({"15.01.2024|4"}));
    // tree_dir keeps one row per folder and volume.
    db.Execute("insert into tree_dir (Path, vName) values (?, ?)", {"/music/", "music"});
    // A second row for the same folder and volume fails with 3022.
    EXPECT_EQ(errorNumberOf<Error>([&] {
                  db.Execute("insert into tree_dir (Path, vName) values (?, ?)", {"/music/", "music"});
              }),
              3022);
}

TEST(StationQueries, ImportAndUndo)
{
    Station s;
    Database db = s.db.open();
    // Staged rows: every staged column exists in db_all, so a row copies by name.
    s.db.insert("temp_mp3import", {{"FID", " 777 "},
                                   {"Titel", "Neu"},
                                   {"Interpret", "Neu"},
                                   {"Path", "/in/"},
                                   {"DName", "neu.mp3"},
                                   {"DTSImport", QDateTime::currentDateTime()}});
    // The id and isedit columns are left out, and the remaining names form the column list for a
    // by-name copy.
    QStringList columns;
    for (const FieldDef &f : db.TableDefs("temp_mp3import").Fields)
        if (f.Name != "id" && f.Name != "isedit")
            columns << f.Name;
    const QString fl = columns.join(',');
    db.Execute("INSERT_DB_EDIT");
    EXPECT_EQ(db.RecordsAffected(), 1);
    EXPECT_EQ(rows(db.OpenRecordset("db_edit"), {"fid"}), QStringList({"777"}));
    const qint64 id = db.OpenRecordset("select id from temp_mp3import").Fields(0).AsLong();
    // Only the staged row with this id is copied.
    db.Execute("insert into db_all ( " + fl + " ) select " + fl + " from temp_mp3import where id=?", {id});
    EXPECT_EQ(db.OpenRecordset("select Titel from db_all where fid=?", {" 777 "}).Fields(0).AsText(), "Neu");
    // Copying the same staged row again repeats its FID and fails with 3022.
    EXPECT_EQ(errorNumberOf<Error>([&] {
                  db.Execute("insert into db_all ( " + fl + " ) select " + fl +
                                 " from temp_mp3import where id=?",
                             {id});
              }),
              3022);

    // Undo snapshot of a playlist before an M3U import changes it.
    QueryDef undo = db.QueryDefs("insert_temp_pl_undo");
    undo.Parameters("param_PNID") = s.mix;
    undo.Parameters("param_UndoID") = 123456;
    undo.Parameters("param_UndoPos") = QStringLiteral("Insert.Data.From.M3U");
    undo.Execute();
    EXPECT_EQ(undo.RecordsAffected(), 3);
    EXPECT_EQ(rows(db.OpenRecordset("select * from temp_pl_undo where UndoID = 123456 order by SID"),
                   {"PLID", "UndoPos"}),
              QStringList({QString("%1|Insert.Data.From.M3U").arg(s.e1),
                           QString("%1|Insert.Data.From.M3U").arg(s.e2),
                           QString("%1|Insert.Data.From.M3U").arg(s.e3)}));
}

TEST(StationSchema, CueImageTableCopiesFromTemplate)
{
    test::FixtureDb station;
    Database lib = station.open();
    const QString cue = test::freshDir() + "/cueimage.mdb";
    // The cue image database starts empty, and the image table's layout is copied into it from the
    // library's X_DB_IMAGE under the name DB_IMAGE.
    Database img = Database::CreateDatabase(cue);
    CopyTableStructure(lib, "X_DB_IMAGE", img, "DB_IMAGE");
    Recordset rs = img.OpenRecordset("select * from db_image");
    rs.AddNew();
    rs.Fields("FID") = QStringLiteral("1");
    // 70000 bytes exceeds one 65536-byte chunk, so the stored image spans more than one chunk.
    rs.Fields("ImageNormal").AppendChunk(QByteArray(70000, '\x7f'));
    rs.Fields("CreateTime") = QDateTime::currentDateTime();
    rs.Update();
    Recordset back = img.OpenRecordset("select * from db_image where fid=?", {"1"});
    EXPECT_EQ(back.Fields("ImageNormal").FieldSize(), 70000);
    // Reading 32768 bytes from offset 65536 returns only what remains: 70000 - 65536 = 4464 bytes.
    EXPECT_EQ(back.Fields("ImageNormal").GetChunk(65536, 32768).size(), 70000 - 65536);
}
