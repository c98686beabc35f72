/*
 * Describes the station database as plain TableDef and StoredQuery values, then writes them into a
 * database. stationTables and stationQueries build the two lists from small column and index
 * helpers. createStationSchema uses both lists inside one transaction: it creates the tables, adds
 * the binary-collated tree_dir index and the TreeList and genre seed rows, then defines each query
 * followed by its triggers, and on any exception it rolls back and rethrows. createStationDatabase
 * makes a new file and calls createStationSchema on it.
 */
#include "library/StationSchema.h"

#include "platform/audiogenie/Id3v2Text.h"
#include "platform/jet/Database.h"

namespace tvl {

using namespace jet;

namespace {

FieldDef num(const QString &name, const QString &def = QStringLiteral("0"))
{
    return field(name, dbLong, def);
}

// Boolean column whose default is the text True or False, chosen by def; pl_group.Activ and
// pl_name.Activ are the ones created true.
FieldDef yesNo(const QString &name, bool def = false)
{
    return field(name, dbBoolean, def ? QStringLiteral("True") : QStringLiteral("False"));
}

// Date column; no default argument is passed to field.
FieldDef date(const QString &name)
{
    return field(name, dbDate);
}

// Text column of width size, 255 unless given; FIDs use 50, Jahr 4, Track 2 and BPM 3.
FieldDef text(const QString &name, int size = 255)
{
    return textField(name, size);
}

// Every table key is the index named PrimaryKey with both flags true, while index() passes false
// and its unique argument.
IndexDef primary(const QStringList &fields)
{
    return IndexDef{QStringLiteral("PrimaryKey"), fields, true, true};
}

// Secondary index, non-unique by default; no call in this file passes unique as true.
IndexDef index(const QString &name, const QStringList &fields, bool unique = false)
{
    return IndexDef{name, fields, false, unique};
}

// The columns a staged import row shares with db_all.
QList<FieldDef> importColumns()
{
    // These 34 columns keep db_all's widths for the same names (FID 50, Jahr 4, DTime 20, Track 2,
    // BPM 3, Note 1), though in a different order from db_all.
    return {text("FID", 50),   text("Titel"),     text("Interpret"), text("Jahr", 4),   text("Genre"),
            text("Album"),     text("Kommentar"), text("Kategorie"), text("Stimmung"),  text("Situation"),
            text("Tempo"),     text("User1"),     text("User2"),     text("User3"),     text("User4"),
            text("User5"),     text("Image"),     text("DName"),     text("Path"),      date("DTSImport"),
            num("FrameStart"), num("FrameStop"),  num("DTimeMsec"),  text("DTime", 20), num("DKhz"),
            num("DBit"),       num("Normalize"),  text("Track", 2),  text("BPM", 3),    date("DTSDatei"),
            num("DLen"),       num("DriveTyp"),   text("DriveName"), text("Note", 1)};
}

// Each tree table starts with an indexed name column, then any extra columns, then anzahl, imgkey,
// favorit and tstamp. For example, tree_genre_interpret comes out as name, genre, anzahl, imgkey,
// favorit, tstamp.
TableDef treeTable(const QString &name, const QList<FieldDef> &extra = {})
{
    TableDef t{name, 0, {text("name")}, {index("name", {"name"})}};
    // The extra columns must be appended before the common tail so that they sit directly after
    // name.
    t.Fields << extra;
    t.Fields << num("anzahl") << text("imgkey", 64) << yesNo("favorit") << date("tstamp");
    return t;
}

} // namespace

QList<TableDef> stationTables()
{
    QList<TableDef> t;

    // The library. Artist and title come first: searches read them most.
    TableDef dbAll{"db_all",
                   0,
                   {text("FID", 50),     text("Titel"),     text("Interpret"),
                    text("Album"),       text("Jahr", 4),   text("Genre"),
                    text("Kommentar"),   text("Track", 2),  text("Note", 1),
                    num("Pitch"),        num("Volume"),     text("DName"),
                    text("Path"),        num("DTimeMsec"),  num("DLen"),
                    text("DTime", 20),   date("DTSDatei"),  date("DTSImport"),
                    num("DKhz"),         num("DBit"),       text("BPM", 3),
                    yesNo("DEL"),        num("FrameStart"), num("FrameStop"),
                    num("Normalize"),    date("Play"),      num("PlayCountDay"),
                    num("PlayCountAll"), num("DriveTyp"),   text("DriveName"),
                    text("MixIn"),       text("MixOut"),    text("eq"),
                    num("MixTime"),      text("Image"),     text("Kategorie"),
                    text("Stimmung"),    text("Situation"), text("Tempo"),
                    text("User1"),       text("User2"),     text("User3"),
                    text("User4"),       text("User5"),     num("Genre_ID", "255"),
                    num("MIX_IN_1"),     num("MIX_IN_2"),   num("MIX_IN_3"),
                    num("MIX_IN_4"),     num("MIX_OUT_1"),  num("MIX_OUT_2"),
                    num("MIX_OUT_3"),    num("MIX_OUT_4"),  num("MIX_IN_VOL"),
                    num("MIX_OUT_VOL"),  num("band1"),      num("band2"),
                    num("band3"),        num("band4")},
                   // Artist, album and title in one index: a search for text anywhere
                   // in artist or title reads only this narrow index in the order the
                   // lists want, and fetches just the rows that match.
                   {primary({"FID"}), index("Search", {"Interpret", "Album", "Titel"}),
                    index("PathDName", {"Path", "DName"})}};
    t << dbAll;

    // createStationSchema fills this table with the ID3v1 genre numbers plus row 255.
    t << TableDef{"genre", 0, {num("Genre_ID", {}), text("Name")}, {primary({"Genre_ID"})}};
    // Neither index is unique and there is no key, so one track can own several phonetic rows.
    t << TableDef{"index_phonetic_all",
                  0,
                  {text("Field", 20), text("FID", 50), text("phonetic", 20)},
                  {index("FID", {"FID"}), index("phonetic", {"phonetic"})}};
    // The fid index is not unique, so a track may be queued more than once; VDB_ISEDIT reads it
    // through IN and so yields each library row once.
    t << TableDef{"db_edit", 0, {text("fid", 50)}, {index("fid", {"fid"})}};
    // A new group's SID defaults to 1000000, so in VPLGROUP_SAVE's ORDER BY pl_group.SID it sorts
    // after groups given smaller SIDs.
    t << TableDef{
        "pl_group",
        0,
        {counterField("GRID"), text("Name"), num("SID", "1000000"), yesNo("Activ", true), date("UpdateTime")},
        {primary({"GRID"})}};
    // GRID is indexed for listing the playlists of one group; anzahl and sicherung are plain
    // columns with 0 and False defaults.
    t << TableDef{"pl_name",
                  0,
                  {counterField("NID"), num("GRID"), text("Name"), num("SID"), yesNo("Activ", true),
                   yesNo("IsPlay"), num("anzahl"), yesNo("sicherung"), date("UpdateTime")},
                  {primary({"NID"}), index("GRID", {"GRID"})}};
    // PNID holds the owning pl_name.NID, as vpl_save joins them, and the (PNID, SID) index serves
    // reading one playlist in slot order.
    t << TableDef{"pl_all",
                  0,
                  {counterField("PLID"), num("PNID"), text("FID", 50), num("SID"), num("FrameStart"),
                   num("FrameStop"), num("Volume"), num("Pitch"), num("MixTime"), text("MixIn"),
                   text("MixOut"), text("eq"), text("Command"), num("Aktion")},
                  {primary({"PLID"}), index("PNID", {"PNID", "SID"}), index("FID", {"FID"})}};
    // Only FID is indexed and nothing is unique, so each logged play can add its own row, with its
    // date held both in tstamp and split into tday, tmon and tyear.
    t << TableDef{"pl_stat",
                  0,
                  {text("FID", 50), num("FrameStart"), num("FrameStop"), num("Volume"), num("MixTime"),
                   num("Pitch"), text("MixIn"), text("MixOut"), text("eq"), date("tstamp"), num("tmon"),
                   num("tyear"), num("tday")},
                  {index("FID", {"FID"})}};
    t << TableDef{"todo", 0, {num("id", {}), text("fid", 50)}, {primary({"id"})}};
    // FID is indexed but not unique, so a track can carry several cue rows.
    t << TableDef{"mp3_trigger",
                  0,
                  {counterField("ID"), text("FID", 50), num("FrameFrom"), num("FrameTo"), num("Loops"),
                   text("Description"), num("CuePointTyp"), num("KeyId"), num("Volume")},
                  {primary({"ID"}), index("FID", {"FID"})}};

    // Staging of the two import paths.
    TableDef staging{"temp_mp3import", 0, {counterField("id"), yesNo("isedit")}, {primary({"id"})}};
    // The shared import columns follow id and isedit, so temp_mp3import begins with those two.
    staging.Fields << importColumns();
    t << staging;
    // This table has no key or index at all; rows are told apart only by their values.
    t << TableDef{"TEMP_PLImportM3U",
                  0,
                  {text("FID", 50), text("Path"), text("DName"), num("Volume"), num("Pitch"),
                   num("FrameStart"), num("FrameStop"), num("MixTime"), text("MixIn"), text("MixOut"),
                   text("eq"), num("SID"), num("PNID")},
                  {}};

    // Archive tree: queue, the trees the station shows, expand states.
    t << TableDef{"ChangeTree", 0, {text("TreeName", 64)}, {}};
    // TreeName is the key, so each of the nine distinct names seeded by createStationSchema can be
    // inserted once; V_TREE_CHANGE reads typ from here.
    t << TableDef{"TreeList", 0, {text("TreeName", 64), num("typ")}, {primary({"TreeName"})}};
    t << TableDef{"TreeErweitertConfig", 0, {num("id", {}), num("RowExpand")}, {primary({"id"})}};
    // Its unique index is made later by raw SQL because it compares Path in binary collation,
    // which IndexDef is not given here.
    t << TableDef{"tree_dir",
                  0,
                  {text("Path"), num("rLevel"), text("bname"), text("name"), text("vName"), num("anzahl"),
                   num("BAnzahl"), num("Drive"), text("imgkey", 64), yesNo("favorit"), date("tstamp")},
                  {}}; // its key: createStationSchema()
    // tree_genre_interpret gets its genre column right after name, which
    // UPDATE_TREE_GENRE_interpret fills.
    t << treeTable("tree_album") << treeTable("tree_interpret") << treeTable("tree_genre")
      << treeTable("tree_genre_interpret", {text("genre")});
    // Unlike the treeTable tables, name is 10 wide and there is neither favorit nor tstamp.
    t << TableDef{"tree_importdate", 0, {text("name", 10), num("anzahl"), text("imgkey", 64)}, {}};
    // These five tables are named tree_ plus the column; the same five names without the prefix
    // are seeded into TreeList with typ 1.
    for (const char *column : {"Kategorie", "Stimmung", "Situation", "Tempo", "Jahr"})
        t << treeTable(QStringLiteral("tree_") + QLatin1String(column));

    // The Name index is not unique, so nothing here stops two config rows sharing a name.
    t << TableDef{"config",
                  0,
                  {num("Lang"), text("Name", 64), text("Value", 64), text("Beschreibung")},
                  {index("Name", {"Name"})}};

    // Template of the cue editor's waveform table.
    t << TableDef{"X_DB_IMAGE",
                  0,
                  {text("FID", 50), date("CreateTime"), field("ImageNormal", dbLongBinary),
                   field("ImageOptimiert", dbLongBinary), num("CenterLevel"), num("PaddingCount"),
                   num("Frames"), num("MaxLevel")},
                  {index("FID", {"FID"})}};

    // Undo snapshots of playlists, taken before an M3U import changes them.
    t << TableDef{"temp_pl_undo",
                  0,
                  {num("UndoID"), text("UndoPos", 64), num("PNID"), num("PLID"), text("FID", 50), num("SID"),
                   num("FrameStart"), num("FrameStop"), num("Volume"), num("Pitch"), num("MixTime"),
                   text("MixIn"), text("MixOut"), text("eq"), text("Command"), num("Aktion"), date("tstamp")},
                  {index("UndoID", {"UndoID", "PNID"})}};
    return t;
}

QList<StoredQuery> stationQueries()
{
    QList<StoredQuery> q;
    // Every playlist entry with its track; the entry's own columns can be
    // changed through it. Deleted tracks stay in: an entry is read by its
    // number and a playlist is reset as a whole, whatever its tracks' state.
    q << StoredQuery{"VPL_ALL",
                     "SELECT pl_all.FID, pl_all.PLID, pl_all.PNID, db_all.Titel, pl_all.Pitch, "
                     "pl_all.Volume, db_all.Interpret, "
                     "db_all.DName, db_all.DKhz, db_all.DBit, db_all.BPM, pl_all.FrameStart, "
                     "pl_all.FrameStop, db_all.DTimeMsec, "
                     "db_all.Normalize, db_all.Path, db_all.DriveTyp, pl_all.MixIn, pl_all.MixOut, "
                     "pl_all.eq, pl_all.MixTime, "
                     "db_all.DriveName, pl_all.Aktion, pl_all.Command, pl_all.SID "
                     "FROM pl_all INNER JOIN db_all ON db_all.FID = pl_all.FID",
                     {"PLID"},
                     {"CREATE TRIGGER VPL_ALL_update INSTEAD OF UPDATE ON VPL_ALL BEGIN "
                      "UPDATE pl_all SET FrameStart = clng(NEW.FrameStart), FrameStop = clng(NEW.FrameStop), "
                      "Pitch = clng(NEW.Pitch), Volume = clng(NEW.Volume), MixTime = clng(NEW.MixTime), "
                      "MixIn = NEW.MixIn, "
                      "MixOut = NEW.MixOut, eq = NEW.eq, Command = NEW.Command, Aktion = clng(NEW.Aktion) "
                      "WHERE PLID = OLD.PLID; END"}};
    // Unlike VPL_ALL, entries whose track is flagged DEL are left out, and no key column or
    // trigger makes the view writable.
    q << StoredQuery{"VPL_FILL",
                     "SELECT pl_all.PNID, pl_all.FID, pl_all.PLID, pl_all.SID, db_all.DriveTyp "
                     "FROM pl_all INNER JOIN db_all ON db_all.FID = pl_all.FID WHERE db_all.DEL = False",
                     {},
                     {}};
    // The jingle playlist is the one whose name begins with "Jingle"
    // (the oldest of them); its entries in slot order.
    q << StoredQuery{
        "VPL_JINGLE",
        "SELECT pl_all.PNID, pl_all.PLID FROM pl_all INNER JOIN db_all ON db_all.FID = pl_all.FID "
        "WHERE pl_all.PNID = (SELECT min(NID) FROM pl_name WHERE Name LIKE 'Jingle*') "
        "AND db_all.DEL = False ORDER BY pl_all.SID, pl_all.PLID",
        {},
        {}};
    // Only playlists with sicherung set appear. The trigger writes the Sicherung alias back to
    // pl_name row OLD.NID, so clearing it drops that row from the view.
    q << StoredQuery{
        "VPLGROUP_SAVE",
        "SELECT pl_name.GRID, pl_group.Name AS grname, pl_name.NID, pl_name.Name AS plname, "
        "pl_name.sicherung AS Sicherung FROM pl_name INNER JOIN pl_group ON pl_group.GRID = pl_name.GRID "
        "WHERE pl_name.sicherung <> False ORDER BY pl_group.SID, pl_name.SID, pl_name.NID",
        {"NID"},
        {"CREATE TRIGGER VPLGROUP_SAVE_update INSTEAD OF UPDATE ON VPLGROUP_SAVE BEGIN "
         "UPDATE pl_name SET sicherung = NEW.Sicherung WHERE NID = OLD.NID; END"}};
    // The LEFT JOIN keeps a playlist whose GRID matches no group, giving a null GroupName. The
    // inner joins drop entries whose playlist or track row is missing, and DEL tracks are filtered
    // out.
    q << StoredQuery{
        "vpl_save",
        "SELECT pl_name.Name AS plname, pl_group.Name AS GroupName, pl_all.FID, db_all.Titel, "
        "db_all.Interpret, db_all.Genre, db_all.Album, db_all.Track, pl_all.Volume, pl_all.Pitch, "
        "db_all.BPM, db_all.DTimeMsec, pl_all.FrameStart, pl_all.FrameStop, pl_all.MixTime, "
        "pl_all.MixIn, pl_all.MixOut, pl_all.eq, db_all.DName, db_all.Path, pl_name.NID, pl_all.SID, "
        "pl_all.PLID FROM ((pl_all INNER JOIN pl_name ON pl_name.NID = pl_all.PNID) "
        "LEFT JOIN pl_group ON pl_group.GRID = pl_name.GRID) INNER JOIN db_all ON db_all.FID = pl_all.FID "
        "WHERE db_all.DEL = False ORDER BY pl_all.SID, pl_all.PLID",
        {},
        {}};
    // The library row of one file. Paths compare byte for byte, as the file
    // system tells files apart (two names differing in case are two files);
    // the comparison in the text collation before it uses the index.
    q << StoredQuery{
        "QU_FindFile",
        "SELECT FID, MixIn, MixOut, eq, MixTime, FrameStart, FrameStop, Pitch, Volume, Interpret, Titel, "
        "DTimeMsec FROM db_all WHERE Path = :sPath AND DName = :sDName "
        "AND Path = :sPath COLLATE BINARY AND DName = :sDName COLLATE BINARY",
        {},
        {}};
    // One row per queued track, however often it is queued.
    q << StoredQuery{
        "VDB_ISEDIT",
        "SELECT FID, Path, DName, Album, Titel, Interpret, Jahr, Kommentar, FrameStart, FrameStop, "
        "Normalize, DBit, DTimeMsec, DKhz, Note, Track, BPM, Kategorie, Genre, Situation, Tempo, "
        "Stimmung, User1, User2, User3, User4, User5, Image FROM db_all "
        "WHERE FID IN (SELECT fid FROM db_edit)",
        {},
        {}};
    // Every TreeList row gets TreeChange 2 when ChangeTree holds its name and 0 otherwise.
    // ChangeTree names absent from TreeList are added once each with typ 1 and TreeChange 2. For
    // example, TreeList {dir typ 0, Jahr typ 1} with ChangeTree {dir, dir, x} gives dir 0/2, Jahr
    // 1/0, x 1/2.
    q << StoredQuery{
        "V_TREE_CHANGE",
        "SELECT TreeList.TreeName, TreeList.typ, "
        "iif(EXISTS (SELECT 1 FROM ChangeTree WHERE ChangeTree.TreeName = TreeList.TreeName), 2, 0) "
        "AS TreeChange FROM TreeList "
        "UNION ALL SELECT DISTINCT ChangeTree.TreeName, 1, 2 FROM ChangeTree "
        "WHERE ChangeTree.TreeName NOT IN (SELECT TreeName FROM TreeList)",
        {},
        {}};
    // Folders are grouped exactly, as the file system has them: /m/Pop/ and
    // /m/pop/ are two folders.
    q << StoredQuery{"v_tree_dir",
                     "SELECT Path, DriveName, count(*) AS anzahl, DriveTyp FROM db_all "
                     "WHERE DEL = False AND Path <> '' GROUP BY Path COLLATE BINARY, DriveName, DriveTyp "
                     "ORDER BY Path, Path COLLATE BINARY",
                     {},
                     {}};
    // Counts undeleted tracks whose Path matches :sPath as a LIKE pattern; no wildcard is added
    // here, so any wildcard must come with the parameter.
    q << StoredQuery{"QU_UpadateTreeDirAnzahl",
                     "SELECT count(*) AS anz FROM db_all WHERE Path LIKE :sPath AND DEL = False",
                     {},
                     {}};
    // Builds the query UPDATE_TREE_<key>: it inserts one row per distinct non-empty column value
    // of undeleted tracks, with its count and the imgkey text Tree.<key>. For example,
    // refill("tree_album", "Album", "ALBUM") yields UPDATE_TREE_ALBUM with imgkey Tree.ALBUM.
    auto refill = [](const QString &table, const QString &column, const QString &key) {
        return StoredQuery{
            QStringLiteral("UPDATE_TREE_") + key,
            QStringLiteral("INSERT INTO %1 (name, anzahl, imgkey) SELECT %2, count(*), 'Tree.%3' "
                           "FROM db_all WHERE %2 <> '' AND DEL = False GROUP BY %2 ORDER BY %2")
                .arg(table, column, key),
            {},
            {}};
    };
    // The key's case carries into both names, so the artist query is UPDATE_TREE_interpret with
    // imgkey Tree.interpret.
    q << refill("tree_genre", "Genre", "GENRE") << refill("tree_album", "Album", "ALBUM")
      << refill("tree_interpret", "Interpret", "interpret");
    // Written out in full because it groups by two columns: one row per artist and genre pair,
    // skipping rows where either is empty.
    q << StoredQuery{"UPDATE_TREE_GENRE_interpret",
                     "INSERT INTO tree_genre_interpret (name, genre, anzahl, imgkey) "
                     "SELECT Interpret, Genre, count(*), 'Tree.GENRE_interpret' FROM db_all "
                     "WHERE Genre <> '' AND Interpret <> '' AND DEL = False GROUP BY Genre, Interpret "
                     "ORDER BY Genre, Interpret",
                     {},
                     {}};
    // Copies every pl_all row of playlist :param_PNID into temp_pl_undo, tagged with the given
    // UndoID and UndoPos and stamped with now.
    q << StoredQuery{
        "insert_temp_pl_undo",
        "INSERT INTO temp_pl_undo (UndoID, UndoPos, PNID, PLID, FID, SID, FrameStart, FrameStop, "
        "Volume, Pitch, MixTime, MixIn, MixOut, eq, Command, Aktion, tstamp) "
        "SELECT :param_UndoID, :param_UndoPos, PNID, PLID, FID, SID, FrameStart, FrameStop, Volume, "
        "Pitch, MixTime, MixIn, MixOut, eq, Command, Aktion, now FROM pl_all WHERE PNID = :param_PNID",
        {},
        {}};
    // Every staged track is queued for its tags to be written.
    q << StoredQuery{
        "INSERT_DB_EDIT", "INSERT INTO db_edit (fid) SELECT trim(FID) FROM temp_mp3import", {}, {}};
    return q;
}

void createStationSchema(Database &db)
{
    // Everything runs in one transaction, so any exception below rolls back what this call already
    // wrote before rethrowing.
    db.BeginTrans();
    try {
        // Tables come first, because the index, seed rows, queries and triggers below all refer to
        // them.
        for (const TableDef &t : stationTables())
            db.CreateTableDef(t);
        // One folder-tree row per folder and volume, the folders told apart
        // as the file system has them: /m/Pop/ and /m/pop/ are two.
        db.Execute(QStringLiteral(
            "CREATE UNIQUE INDEX tree_dir_PathVName ON tree_dir (Path COLLATE BINARY, vName)"));
        // typ 0 marks the four built-in trees and typ 1 the five property trees; TreeList's key
        // makes a second run on a seeded database fail and roll back.
        for (const char *tree : {"dir", "album", "genre", "interpret"})
            db.Execute(QStringLiteral("INSERT INTO TreeList (TreeName, typ) VALUES (?, 0)"),
                       {QString::fromLatin1(tree)});
        for (const char *column : {"Kategorie", "Stimmung", "Situation", "Tempo", "Jahr"})
            db.Execute(QStringLiteral("INSERT INTO TreeList (TreeName, typ) VALUES (?, 1)"),
                       {QString::fromLatin1(column)});
        // The ID3v1 genre numbers with their names; 255 stands for none.
        for (int id = 0; id < 255; ++id) {
            // Genre names are requested from 0 upward, and the first empty name ends the loop, so
            // no id after a gap is inserted.
            const QString name = audiogenie::id3v2::genreName(id);
            if (name.isEmpty())
                break;
            db.Execute(QStringLiteral("INSERT INTO genre (Genre_ID, Name) VALUES (?, ?)"), {id, name});
        }
        // Row 255 with an empty name matches db_all.Genre_ID's default of 255, so a track without
        // a genre still joins to a genre row.
        db.Execute(QStringLiteral("INSERT INTO genre (Genre_ID, Name) VALUES (255, '')"));
        // Each query is defined before its triggers, since they name it in INSTEAD OF UPDATE ON.
        for (const StoredQuery &q : stationQueries()) {
            db.CreateQueryDef(q.name, q.sql, q.keyColumns);
            for (const QString &trigger : q.triggers)
                db.Execute(trigger);
        }
        db.CommitTrans();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

void createStationDatabase(const QString &path)
{
    // Creates the file first; the schema then goes in through the same transactional path used for
    // any empty database.
    Database db = Database::CreateDatabase(path);
    createStationSchema(db);
}

} // namespace tvl
