// Writing side of the library access class on a fixture database: track
// edits with their phonetic rows, playlists and groups, tree flags and the
// tree change queue, play statistics and playlist entry updates.
#include "foundation/GlobalValues.h"
#include "foundation/PhoneticKey.h"
#include "library/QueueTrackChange.h"
#include "library/TVLFunction.h"
#include "platform/jet/Connection.h"
#include "platform/jet/Jet.h"
#include "platform/vbrt/Error.h"
#include "tests/support/FixtureDb.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace tvl;

namespace {

// Rows of an SQL text as "a|b|c" lines, Null shown as "<null>".
QStringList rows(const test::FixtureDb &db, const QString &sql, const QVariantList &params = {})
{
    return db.rows(sql, params);
}

QString one(const test::FixtureDb &db, const QString &sql, const QVariantList &params = {})
{
    const QStringList r = rows(db, sql, params);
    return r.isEmpty() ? QStringLiteral("<none>") : r.first();
}

// Every stamp the code writes through the jet clock compares against this fixed moment, one second
// before a day ends.
const QDateTime kNow(QDate(2014, 3, 5), QTime(23, 59, 58));

class TVLFunctionWrite : public ::testing::Test {
protected:
    // db is declared before f, so the fixture database exists when f is given its path. The clock
    // hook makes every written stamp equal kNow.
    void SetUp() override
    {
        jet::setClock([] { return kNow; });
        f.DbName = db.path();
    }
    // The hooks are set through free functions, so they outlive this fixture unless they are
    // cleared here.
    void TearDown() override
    {
        jet::setClock(nullptr);
        jet::setFaultHook(nullptr);
    }

    test::FixtureDb db;
    TVLFunction f;
};

} // namespace

TEST_F(TVLFunctionWrite, SaveEditFidQueuesAndRebuildsPhoneticRows)
{
    const QString fid = db.addTrack("Die Ärzte", "Westerland", {{"Album", QVariant()}});
    // A stale phonetic row that the save must remove.
    db.insert("index_phonetic_all", {{"Field", "titel"}, {"FID", fid}, {"phonetic", "OLD"}});
    // Another station database beside it; the index written is the instance's.
    test::FixtureDb settingsDb;
    // The expected rows are the phonetic key of each word, artist words first, then title words,
    // in insert order.
    QStringList expected;
    for (const QString &w : PhoneticKey("Die Ärzte").split(' ', Qt::SkipEmptyParts))
        expected << "interpret|" + w;
    for (const QString &w : PhoneticKey("Westerland").split(' ', Qt::SkipEmptyParts))
        expected << "titel|" + w;
    // The two texts must give at least three words, so the check covers more than one row.
    ASSERT_GE(expected.size(), 3);
    const QString index = "select Field, phonetic from index_phonetic_all where FID = ? order by rowid";

    f.SaveEditFID(" " + fid + " ");
    EXPECT_EQ(rows(db, index, {fid}), expected)
        << "the trimmed FID is indexed: one row per word and field; the Null album gives none; the old "
           "rows are gone";
    // The other database stays untouched; the rows go only to the database named by f.DbName.
    EXPECT_EQ(one(settingsDb, "select count(*) from index_phonetic_all"), "0");
    // A second save of the same track must not duplicate the index rows.
    f.SaveEditFID(fid);

    EXPECT_EQ(rows(db, "select fid from db_edit"), QStringList({fid, fid}))
        << "queued trimmed, once per call";
    EXPECT_EQ(rows(db, index, {fid}), expected) << "one set of rows";
}

TEST_F(TVLFunctionWrite, TempoAndPictureEdits)
{
    const QString fid = db.addTrack("A", "a", {{"BPM", "99"}});
    // Each of these tempos is rejected: no queue row is written and the stored 99 stays.
    for (const char *bpm : {"0", "-5", "abc", ""})
        f.SaveBPM(fid, bpm);
    EXPECT_EQ(one(db, "select count(*) from db_edit"), "0");
    EXPECT_EQ(one(db, "select BPM from db_all where FID = ?", {fid}), "99");
    // A fractional tempo is accepted, and the FID is trimmed before it is queued.
    f.SaveBPM(" " + fid, "0.5");
    EXPECT_EQ(rows(db, "select fid from db_edit"), QStringList({fid}));
    EXPECT_EQ(one(db, "select BPM from db_all where FID = ?", {fid}), "0.5");

    // Three tracks show fid's default picture; another shows its own.
    db.open().Execute("delete from db_edit");
    QStringList sharing;
    for (int i = 0; i < 3; ++i)
        sharing << db.addTrack("S", QString::number(i), {{"Image", fid + ".jpg"}});
    const QString own = db.addTrack("O", "o", {{"Image", "own.jpg"}});
    // A blank picture name changes nothing and queues nothing.
    f.SaveImage(fid, "   ");
    EXPECT_EQ(one(db, "select count(*) from db_edit"), "0");
    // The name is trimmed and stored with its apostrophe, both on fid and on every track whose
    // Image is fid's default name fid + ".jpg"; own keeps its picture.
    f.SaveImage(fid, " it's new.jpg ");
    EXPECT_EQ(rows(db, "select fid from db_edit order by rowid"), QStringList({fid}) + sharing)
        << "every track that gets the name is queued";
    EXPECT_EQ(rows(db, "select count(*) from db_all where Image = 'it''s new.jpg'"), QStringList({"4"}));
    EXPECT_EQ(one(db, "select Image from db_all where FID = ?", {own}), "own.jpg");

    // Puts the three sharing tracks back on fid's default name for the next call.
    db.open().Execute("update db_all set Image = ? where FID <> ? and Image = 'it''s new.jpg'",
                      {fid + ".jpg", fid});
    // A blank FID gives nothing back.
    f.SaveImageUndoKlammern("  ");
    EXPECT_EQ(one(db, "select count(*) from db_all where Image = ?", {fid + ".jpg"}), "3");
    // Each track that showed fid's default picture gets its own default name, its FID + ".jpg".
    f.SaveImageUndoKlammern(fid);
    for (const QString &s : sharing)
        EXPECT_EQ(one(db, "select Image from db_all where FID = ?", {s}), s + ".jpg");
}

TEST_F(TVLFunctionWrite, ATrackChangeAndItsQueueRowsAreWrittenTogetherOrNotAtAll)
{
    // Every track a change touches is queued with it, so each of their files
    // gets the change; and whichever of the writes fails, none is kept: a
    // change without its queue row would never reach the file.
    const QString fid = db.addTrack("A", "a", {{"BPM", "99"}, {"FrameStart", 1}, {"FrameStop", 2}});
    // A cover shown by its own track and by another one.
    const QString cover =
        db.addTrack("C", "c", {{"FID", "770000000001"}, {"Image", "770000000001.jpg"}, {"FrameStart", 1}});
    const QString shows = db.addTrack("D", "d", {{"Image", "770000000001.jpg"}});
    // A track showing fid's cover.
    const QString lent = db.addTrack("E", "e", {{"Image", fid + ".jpg"}});
    // bComputeAutoCue must be set, or PlaylistSaveStartStopDefault writes nothing to the track.
    TvlPlaylistDetail cue = f.GetPlaylistDetailByFID(fid);
    cue.bComputeAutoCue = true;
    cue.FrameStart = 40;
    cue.FrameStop = 50;
    // raises says whether a failing write surfaces as jet::Error. queued lists the FIDs that
    // db_edit must hold after a run without a fault.
    const struct {
        const char *what;
        std::function<void()> edit;
        bool raises; // caller style; else skip
        QStringList queued;
    } cases[] = {
        {"tempo", [&] { f.SaveBPM(fid, "140"); }, true, {fid}},
        {"cover of two tracks", [&] { f.SaveImage(cover, "new.jpg"); }, true, {cover, shows}},
        {"covers given back", [&] { f.SaveImageUndoKlammern(fid); }, true, {lent}},
        {"cue points", [&] { f.PlaylistSaveStartStopDefault(cue); }, false, {fid}},
    };
    const QString tracks = "select FID, BPM, Image, FrameStart, FrameStop from db_all order by FID";
    for (const auto &c : cases) {
        const QStringList before = rows(db, tracks);
        // The change's statement, then one queue row per track.
        for (qsizetype failing = 1; failing <= 1 + c.queued.size(); ++failing) {
            SCOPED_TRACE(std::string(c.what) + " failing write " + std::to_string(failing));
            qsizetype writes = 0;
            // The hook fails exactly the failing-th write step and lets every other step through.
            jet::setFaultHook([&](const char *step) {
                if (QByteArray(step) == "write" && ++writes == failing)
                    throw jet::Error(jet::errDiskFull, QStringLiteral("Not enough space on disk."));
            });
            if (c.raises)
                EXPECT_THROW(c.edit(), jet::Error);
            else
                c.edit();
            jet::setFaultHook(nullptr);
            // After any of the failures, both the track rows and the queue are as before.
            EXPECT_EQ(rows(db, tracks), before);
            EXPECT_EQ(one(db, "select count(*) from db_edit"), "0");
        }
        // Run without a fault: the queue must hold exactly the expected FIDs, in any order.
        c.edit();
        QStringList queued = rows(db, "select fid from db_edit");
        queued.sort();
        QStringList expected = c.queued;
        expected.sort();
        EXPECT_EQ(queued, expected) << c.what;
        EXPECT_NE(rows(db, tracks), before) << c.what;
        // Clears the queue so the next case counts only its own rows.
        db.open().Execute("delete from db_edit");
    }
    // fid ends with the tempo and cue points from the cases, and its Image stays Null. Giving
    // covers back changed only lent.
    EXPECT_EQ(rows(db, "select BPM, Image, FrameStart, FrameStop from db_all where FID = ?", {fid}),
              QStringList({"140|<null>|40|50"}));
    for (const auto &[track, image] : {std::pair{cover, QString("new.jpg")},
                                       std::pair{shows, QString("new.jpg")}, std::pair{lent, lent + ".jpg"}})
        EXPECT_EQ(one(db, "select Image from db_all where FID = ?", {track}), image);

    // A change that asks for no queue row is kept alone.
    jet::Database conn = db.open();
    // QueueTrackChange runs the lambda's write; because the lambda returns false, no queue row is
    // added.
    QueueTrackChange(conn, fid, [&] {
        conn.Execute("update db_all set BPM = '80' where FID = ?", {fid});
        return false;
    });
    EXPECT_EQ(one(db, "select BPM from db_all where FID = ?", {fid}), "80");
    EXPECT_EQ(one(db, "select count(*) from db_edit"), "0");
}

TEST(TVLFunctionSplit, FileNameToArtistAndTitle)
{
    TVLFunction f;
    // Underscores become blanks and the extension is dropped in any case. The name splits at the
    // first separator and the parts are trimmed, so "a - b - c" keeps "b - c" as the title. With
    // no separator found, both fields get the whole name, and convert capitalises each word. An
    // empty separator only removes the last ".mp3".
    struct Case {
        QString name, split;
        bool convert;
        QString artist, title;
    } cases[] = {
        {"Some_Artist - Some_Title.MP3", " - ", false, "Some Artist", "Some Title"},
        {"artist_-_title.mp3", "-", false, "artist", "title"},
        {"a - b - c", " - ", false, "a", "b - c"},
        {"SOME artist.mp3", " - ", true, "Some Artist", "Some Artist"},
        {"x.mp3.mp3", "", false, "x.mp3", "x.mp3"},
    };
    for (const Case &c : cases) {
        TvlAllData d;
        d.DName = c.name;
        f.SplitDateiname(d, c.split, c.convert);
        EXPECT_EQ(d.Interpret, c.artist) << c.name.toStdString();
        EXPECT_EQ(d.Titel, c.title) << c.name.toStdString();
    }
    TvlAllData d;
    d.DName = ".MP3";
    d.Titel = "kept";
    // A name with nothing before its extension raises vbrt::Error and leaves the record as it was.
    EXPECT_THROW(f.SplitDateiname(d, "-", false), vbrt::Error);
    EXPECT_EQ(d.Titel, "kept");
}

TEST_F(TVLFunctionWrite, GroupsAndPlaylists)
{
    // A new group keeps its apostrophe and starts with SID 1000000 and Activ -1.
    const qint32 g1 = f.CreateNewGroup("Rock'n'Roll");
    const qint32 g2 = f.CreateNewGroup("Pop");
    EXPECT_NE(g1, g2);
    EXPECT_EQ(
        rows(db, "select GRID, Name, SID, Activ from pl_group order by GRID"),
        QStringList({QString("%1|Rock'n'Roll|1000000|-1").arg(g1), QString("%1|Pop|1000000|-1").arg(g2)}));
    // Renaming a group turns each apostrophe into *.
    f.UpdateGroupName("It's", g2);
    EXPECT_EQ(one(db, "select Name from pl_group where GRID = ?", {g2}), "It*s");

    const QString c = f.CreateNewPlaylist("c", QString::number(g1));
    const QString a = f.CreateNewPlaylist("a", QString::number(g1));
    const QString b = f.CreateNewPlaylist("b", QString::number(g1));
    const QString other = f.CreateNewPlaylist("z", QString::number(g2));
    // UpdateTime comes from the test clock, and sicherung starts at 0.
    EXPECT_EQ(one(db, "select GRID, Name, UpdateTime, sicherung from pl_name where NID = ?", {c.toInt()}),
              QString("%1|c|2014-03-05 23:59:58|0").arg(g1));
    // A non-numeric group id raises jet::Error and inserts no row; the count stays at the four
    // playlists made above.
    EXPECT_THROW(f.CreateNewPlaylist("bad", "x1"), jet::Error);
    EXPECT_EQ(one(db, "select count(*) from pl_name"), "4");

    // Renaming a playlist also turns ' into *, and it sets sicherung to -1.
    f.UpdatePlaylistName("Mom's", other.toInt());
    EXPECT_EQ(one(db, "select Name, sicherung from pl_name where NID = ?", {other.toInt()}), "Mom*s|-1");

    const QString fid = db.addTrack("A", "a");
    db.addEntry(b.toInt(), fid);
    db.addEntry(b.toInt(), fid);
    db.open().Execute("update pl_name set anzahl = 7, sicherung = false");
    // For b, updatePlaylistAnzahl stores the entry count of 2, sets sicherung to -1 and stamps
    // UpdateTime. c has no entries and gets 0.
    f.updatePlaylistAnzahl(b);
    f.updatePlaylistAnzahl(c);
    EXPECT_EQ(one(db, "select anzahl, sicherung, UpdateTime from pl_name where NID = ?", {b.toInt()}),
              "2|-1|2014-03-05 23:59:58");
    EXPECT_EQ(one(db, "select anzahl from pl_name where NID = ?", {c.toInt()}), "0");
    // A playlist id that is not a number raises jet::Error.
    EXPECT_THROW(f.updatePlaylistAnzahl("1 or 1=1"), jet::Error);

    // Sorting renumbers the whole group from any of its playlists.
    f.SortPlaylistTree(b.toInt(), "name");
    EXPECT_EQ(rows(db, "select Name, SID from pl_name where GRID = ? order by SID", {g1}),
              QStringList({"a|1", "b|2", "c|3"}));
    f.SortPlaylistTree(a.toInt(), "Name desc, NID");
    EXPECT_EQ(rows(db, "select Name, SID from pl_name where GRID = ? order by SID", {g1}),
              QStringList({"c|1", "b|2", "a|3"}));
    // An order text that holds a statement separator, or names an unknown column, leaves the
    // numbering unchanged.
    f.SortPlaylistTree(a.toInt(), "name; delete from pl_name");
    f.SortPlaylistTree(a.toInt(), "nosuchcolumn");
    EXPECT_EQ(rows(db, "select Name, SID from pl_name where GRID = ? order by SID", {g1}),
              QStringList({"c|1", "b|2", "a|3"}));

    // KannGroupDel returns false and keeps a group that still holds a playlist. Once the group is
    // empty, it deletes the group and returns true.
    EXPECT_FALSE(f.KannGroupDel(QString::number(g2)));
    EXPECT_EQ(one(db, "select count(*) from pl_group where GRID = ?", {g2}), "1");
    f.DeletePlaylist(other.toInt());
    EXPECT_TRUE(f.KannGroupDel(QString::number(g2)));
    EXPECT_EQ(one(db, "select count(*) from pl_group where GRID = ?", {g2}), "0");
    EXPECT_TRUE(f.KannGroupDel("98765")) << "no such group counts as empty";
    // A non-numeric group id raises jet::Error.
    EXPECT_THROW(f.KannGroupDel("abc"), jet::Error);
}

TEST_F(TVLFunctionWrite, DeletePlaylistTakesItsEntriesOrNothing)
{
    const QString fid = db.addTrack("A", "a");
    const int grid = db.addGroup("G");
    const int keep = db.addPlaylist("keep", grid);
    const int gone = db.addPlaylist("gone", grid);
    const int kept = db.addEntry(keep, fid);
    const int e1 = db.addEntry(gone, fid);
    db.addEntry(gone, fid);

    // One entry is removed; an unknown PLID is ignored.
    f.DeletePlaylistItem(e1);
    f.DeletePlaylistItem(424242);
    EXPECT_EQ(one(db, "select count(*) from pl_all where PNID = ?", {gone}), "1");
    EXPECT_EQ(one(db, "select anzahl from pl_name where NID = ?", {gone}), "2")
        << "the count is the caller's";

    // When the playlist row cannot be deleted, its entries stay as well.
    {
        jet::Database conn = db.open();
        // The trigger makes every delete of a pl_name row fail inside the database.
        conn.connection()->execNative("CREATE TRIGGER refuse BEFORE DELETE ON pl_name BEGIN "
                                      "SELECT RAISE(ABORT, 'refused'); END");
    }
    // The failure is not raised, and the removal of the playlist's entries does not stay either.
    f.DeletePlaylist(gone);
    EXPECT_EQ(one(db, "select count(*) from pl_all where PNID = ?", {gone}), "1");
    EXPECT_EQ(one(db, "select count(*) from pl_name where NID = ?", {gone}), "1");
    db.open().connection()->execNative("DROP TRIGGER refuse");

    f.DeletePlaylist(gone);
    EXPECT_EQ(one(db, "select count(*) from pl_all where PNID = ?", {gone}), "0");
    EXPECT_EQ(one(db, "select count(*) from pl_name where NID = ?", {gone}), "0");
    // Only the entries of the deleted playlist go.
    EXPECT_EQ(rows(db, "select PLID from pl_all"), QStringList({QString::number(kept)}));
    EXPECT_EQ(one(db, "select count(*) from pl_group"), "1") << "the group stays";
}

TEST_F(TVLFunctionWrite, FavouriteFlagsOnEachTreeTable)
{
    db.insert("tree_dir", {{"Path", "C:\\Music\\A\\"}, {"name", "A"}});
    db.insert("tree_album", {{"name", "Best Of"}});
    db.insert("tree_album", {{"name", "It*s"}});
    db.insert("tree_interpret", {{"name", "Abba"}});
    const int grid = db.addGroup("G", {{"Activ", false}});
    const int nid = db.addPlaylist("P", grid, {{"Activ", false}});
    using Member = void (TVLFunction::*)(const QString &, const QString &, const QString &);
    struct Case {
        Member member;
        QString rowData, check;
    } cases[] = {
        {&TVLFunction::UpdateTreeDirFavorit, "X??C:\\Music\\A\\#", "select favorit, tstamp from tree_dir"},
        {&TVLFunction::UpdateTreeAlbum, "X??Best Of",
         "select favorit, tstamp from tree_album where name = 'Best Of'"},
        {&TVLFunction::UpdateTreeAlbum, "X??It's??more",
         "select favorit, tstamp from tree_album where name = 'It*s'"},
        {&TVLFunction::UpdateTreeInterpret, "X??Abba", "select favorit, tstamp from tree_interpret"},
        {&TVLFunction::UpdateTreePlaylist, "P??" + QString::number(nid),
         "select activ, UpdateTime from pl_name"},
        {&TVLFunction::UpdateTreePlaylistGroup, "G??" + QString::number(grid),
         "select activ, UpdateTime from pl_group"},
    };
    // An unknown action text leaves the flag at 0. "Update", in any case, sets it to -1 with the
    // clock stamp, and "DELETE" clears it again.
    for (const Case &c : cases) {
        (f.*c.member)("caption", c.rowData, "toggle");
        EXPECT_EQ(one(db, c.check).section('|', 0, 0), "0") << c.rowData.toStdString();
        (f.*c.member)("caption", c.rowData, "Update");
        EXPECT_EQ(one(db, c.check), "-1|2014-03-05 23:59:58") << c.rowData.toStdString();
        (f.*c.member)("caption", c.rowData, "DELETE");
        EXPECT_EQ(one(db, c.check).section('|', 0, 0), "0") << c.rowData.toStdString();
    }
    // An empty key marks no album.
    f.UpdateTreeAlbum("", "X??", "update");
    EXPECT_EQ(one(db, "select count(*) from tree_album where favorit = true"), "0");
    EXPECT_THROW(f.UpdateTreeAlbum("", "no key", "update"), vbrt::Error);
    TVLFunction nowhere;
    // Without a database name the call returns quietly.
    nowhere.UpdateTreeAlbum("", "X??Best Of", "update");
}

TEST_F(TVLFunctionWrite, GenreFavouritesCarryTheirArtists)
{
    const QString old = "2000-01-01 00:00:00";
    db.insert("tree_genre",
              {{"name", "Rock"}, {"favorit", true}, {"tstamp", QDateTime(QDate(2000, 1, 1), QTime())}});
    db.insert("tree_genre", {{"name", "Pop"}});
    db.insert("tree_genre_interpret", {{"name", "Abba"}, {"genre", "Rock"}, {"favorit", true}});
    db.insert("tree_genre_interpret", {{"name", "Queen"}, {"genre", "Rock"}, {"favorit", true}});
    db.insert("tree_genre_interpret", {{"name", "Abba"}, {"genre", "Pop"}});
    // Lists genre flags as "g:name" and artist flags as "artist/genre", using the & string
    // concatenation, sorted so the order is fixed.
    const auto state = [&] {
        return rows(db, "select 'g:' & name, favorit from tree_genre union all "
                        "select name & '/' & genre, favorit from tree_genre_interpret order by 1");
    };
    // "delete" on a genre clears that genre and both of its artists, and keeps the genre's old
    // tstamp.
    f.UpdateTreeGenreFavorit("", "G??Rock", "delete");
    EXPECT_EQ(state(), QStringList({"Abba/Pop|0", "Abba/Rock|0", "Queen/Rock|0", "g:Pop|0", "g:Rock|0"}));
    EXPECT_EQ(one(db, "select tstamp from tree_genre where name = 'Rock'"), old)
        << "clearing keeps the stamp";
    // "update_fav" on an artist name sets that artist under every genre it appears in.
    f.UpdateTreeGenreFavorit("", "G??Abba", "update_fav");
    EXPECT_EQ(state(), QStringList({"Abba/Pop|-1", "Abba/Rock|-1", "Queen/Rock|0", "g:Pop|0", "g:Rock|0"}));
    f.UpdateTreeGenreFavorit("", "G??Abba", "delete_fav");
    // "update_fav_dir" sets only the genre row, not its artists.
    f.UpdateTreeGenreFavorit("", "G??Pop", "update_fav_dir");
    EXPECT_EQ(state(), QStringList({"Abba/Pop|0", "Abba/Rock|0", "Queen/Rock|0", "g:Pop|-1", "g:Rock|0"}));
    // "update" sets the genre and every artist listed under it; Abba under Pop keeps its 0.
    f.UpdateTreeGenreFavorit("", "G??Rock", "update");
    EXPECT_EQ(state(), QStringList({"Abba/Pop|0", "Abba/Rock|-1", "Queen/Rock|-1", "g:Pop|-1", "g:Rock|-1"}));
}

TEST_F(TVLFunctionWrite, TreeQueueExpandStateAndGenreNumbers)
{
    // An instance queues each tree name once; repeating "album" adds no row, while "alb" is a name
    // of its own.
    f.ChangeTree("album");
    f.ChangeTree("album");
    f.ChangeTree("alb");
    EXPECT_EQ(rows(db, "select TreeName from ChangeTree order by rowid"), QStringList({"album", "alb"}));
    db.open().Execute("delete from ChangeTree");
    // The instance remembers what it has queued, so it does not queue a row again after that row
    // was deleted from ChangeTree.
    f.ChangeTree("album");
    EXPECT_EQ(one(db, "select count(*) from ChangeTree"), "0") << "this instance queued it already";
    TVLFunction second;
    second.DbName = db.path();
    // A second instance keeps its own memory, and "album" counts as the "ALBUM" it has just
    // queued, so names compare without case.
    second.ChangeTree("ALBUM");
    second.ChangeTree("album");
    EXPECT_EQ(rows(db, "select TreeName from ChangeTree"), QStringList({"ALBUM"}));

    // A failed write does not count as queued.
    TVLFunction late;
    // Without DbName the write fails quietly and is not remembered, so the call made after DbName
    // is set does queue genre.
    late.ChangeTree("genre");
    late.DbName = db.path();
    late.ChangeTree("genre");
    EXPECT_EQ(one(db, "select count(*) from ChangeTree where TreeName = 'genre'"), "1");

    db.insert("TreeErweitertConfig", {{"id", 7}, {"RowExpand", 0}});
    // "True" is stored as -1.
    f.SetCollapsInfoState("7", "True");
    EXPECT_EQ(one(db, "select RowExpand from TreeErweitertConfig"), "-1");
    f.SetCollapsInfoState("7", "0 where 1=1");
    f.SetCollapsInfoState("7", "3");
    // A numeric text is stored as its number.
    EXPECT_EQ(one(db, "select RowExpand from TreeErweitertConfig"), "3");

    // The station database ships the ID3v1 genres (8 is "Jazz"); station
    // genres beyond them are added with numbers of their own.
    db.insert("genre", {{"Genre_ID", 300}, {"Name", "Rock'n'Roll"}});
    // Names match without case, and the station's own number is returned.
    EXPECT_EQ(f.GetGenreID("rock'n'roll"), 300);
    EXPECT_EQ(f.GetGenreID("JAZZ"), 8);
    // An unknown name gives -1, and so does an instance without a database.
    EXPECT_EQ(f.GetGenreID("Zydeco Dub"), -1);
    EXPECT_EQ(TVLFunction().GetGenreID("Jazz"), -1);
}

TEST_F(TVLFunctionWrite, PlayStatisticsCountAndLogOnePlay)
{
    // Under a German default locale, the stored dates and numbers below must still come out in the
    // fixed form the expectations use.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString fresh = db.addTrack("A", "a", {{"PlayCountDay", QVariant()}, {"PlayCountAll", QVariant()}});
    const QString played = db.addTrack("B", "b", {{"PlayCountDay", 4}, {"PlayCountAll", 99}});
    // The clock ticks a second per reading from one second before midnight:
    // one play must take every date from a single reading.
    int readings = 0;
    jet::setClock([&] { return kNow.addSecs(1 + readings++); });
    TvlPlaylistDetail d = f.GetPlaylistDetailByFID(fresh);
    d.Volume = 8000;
    d.MixIn = "1,2,3,4,5";
    f.PlaylistSaveStatistik(d);
    f.PlaylistSaveStatistik(f.GetPlaylistDetailByFID(played));
    f.PlaylistSaveStatistik(f.GetPlaylistDetailByFID(played));
    QLocale::setDefault(QLocale::c());

    // Null counts start from 0, so one play gives 1|1. Play holds 23:59:59, the first clock
    // reading.
    EXPECT_EQ(one(db, "select PlayCountDay, PlayCountAll, Play from db_all where FID = ?", {fresh}),
              "1|1|2014-03-05 23:59:59");
    // Two plays add 2 to each count: 4 becomes 6 and 99 becomes 101.
    EXPECT_EQ(one(db, "select PlayCountDay, PlayCountAll from db_all where FID = ?", {played}), "6|101");
    // The stat row copies the detail's volume and mix-in and carries the computed stop frame 6891.
    // It takes month 3, year 2014 and day 20140305 from the same reading as tstamp, although later
    // readings fall on the next day.
    EXPECT_EQ(
        rows(db,
             "select FID, FrameStart, FrameStop, Volume, MixTime, Pitch, MixIn, MixOut, eq, tstamp, tmon, "
             "tyear, tday from pl_stat where FID = ?",
             {fresh}),
        QStringList({fresh + "|0|6891|8000|0|0|1,2,3,4,5|||2014-03-05 23:59:59|3|2014|20140305"}));
    EXPECT_EQ(one(db, "select count(*) from pl_stat where FID = ?", {played}), "2");

    TvlPlaylistDetail empty;
    // An empty FID writes no stat row, while "it's" is logged with its apostrophe, giving 1 + 2 +
    // 1 rows.
    f.PlaylistSaveStatistik(empty);
    TvlPlaylistDetail odd;
    odd.FID = "it's";
    f.PlaylistSaveStatistik(odd);
    EXPECT_EQ(one(db, "select count(*) from pl_stat"), "4") << "an FID not in the library is still logged";
    // Without a database name, nothing is written and nothing is raised.
    TVLFunction().PlaylistSaveStatistik(d);
}

TEST_F(TVLFunctionWrite, EntryRowEdits)
{
    const QString fid = db.addTrack("A", "a", {{"DTimeMsec", 180000}, {"FrameStart", 1}, {"FrameStop", 2}});
    const int nid = db.addPlaylist("P", db.addGroup("G"));
    const int plid = db.addEntry(nid, fid,
                                 {{"FrameStop", 0},
                                  {"Volume", QVariant()},
                                  {"Command", QVariant()},
                                  {"eq", "1,2,3,4,5"},
                                  {"MixTime", 250}});
    const QString entry =
        "select FrameStart, FrameStop, Volume, Pitch, MixTime, Aktion, Command, eq, MixIn, MixOut "
        "from pl_all where PLID = ?";

    TvlPlaylistDetail d = f.GetPlaylistDetailByPLID(plid);
    f.PlaylistUpdate(d);
    EXPECT_EQ(one(db, entry, {plid}), "0|6891|0|0|250|0||1,2,3,4,5|<null>|<null>")
        << "computed stop frame stored; Null volume takes the record's value; Null command the empty text";

    d.Volume = 7500;
    d.Pitch = -2;
    d.sCommand = "&loop=2";
    // band1 changes without IsChange set, so the stored eq and d.eq stay as they were.
    d.EQSyle->band1 = 77;
    f.PlaylistUpdate(d);
    EXPECT_EQ(one(db, entry, {plid}), "0|6891|7500|-2|250|0|&loop=2|1,2,3,4,5|<null>|<null>");
    EXPECT_EQ(d.eq, "1,2,3,4,5") << "no EQ change flagged";
    // Writes a text into the Pitch column through the native connection, without any parameter
    // binding.
    db.open().connection()->execNative(QString("UPDATE pl_all SET Pitch = 'x' WHERE PLID = %1").arg(plid));
    f.PlaylistUpdate(d);
    EXPECT_EQ(one(db, "select Pitch from pl_all where PLID = ?", {plid}), "-2")
        << "a stored value that cannot be compared takes the record's";
    // With IsChange set, the update rebuilds d.eq from EQSyle and stores it: "1,77,3,4,5".
    d.EQSyle->IsChange = true;
    f.PlaylistUpdate(d);
    EXPECT_EQ(d.eq, "1,77,3,4,5");
    EXPECT_EQ(one(db, "select eq from pl_all where PLID = ?", {plid}), d.eq);

    // A detail loaded by FID has PLID -1, so the update reaches no entry row.
    TvlPlaylistDetail bare = f.GetPlaylistDetailByFID(fid);
    bare.Volume = 1;
    f.PlaylistUpdate(bare);
    EXPECT_EQ(one(db, "select count(*) from pl_all where Volume = 1"), "0");

    // An empty command keeps the stored one, and only Aktion changes. A non-empty command replaces
    // the stored one.
    f.PlaylistSaveAktion(plid, 2, "");
    EXPECT_EQ(one(db, "select Aktion, Command from pl_all where PLID = ?", {plid}), "2|&loop=2");
    f.PlaylistSaveAktion(plid, 0, "&balance=1");
    EXPECT_EQ(one(db, "select Aktion, Command from pl_all where PLID = ?", {plid}), "0|&balance=1");

    // The mix gate opens for both directions when either holds a mix.
    d.MixStyleIN = f.MixStyleSplit(QStringLiteral("9,8,7,6,5"));
    d.MixStyleOUT = f.MixStyleSplit(QStringLiteral(""));
    // MixStyleOUT parsed from "" is all zeros, yet it is written as "0,0,0,0,0" because the mix-in
    // holds a mix.
    f.PlaylistSaveMixOUT(d);
    f.PlaylistSaveMixIN(d);
    // band2 changes without IsChange set, so PlaylistSaveEQ writes nothing.
    d.EQSyle->IsChange = false;
    d.EQSyle->band2 = 66;
    f.PlaylistSaveEQ(d);
    EXPECT_EQ(one(db, "select MixIn, MixOut, eq from pl_all where PLID = ?", {plid}),
              "9,8,7,6,5|0,0,0,0,0|1,77,3,4,5");
    d.EQSyle->IsChange = true;
    f.PlaylistSaveEQ(d);
    EXPECT_EQ(one(db, "select eq from pl_all where PLID = ?", {plid}), "1,77,66,4,5");
    d.MixStyleIN = nullptr;
    d.MixStyleOUT = f.MixStyleSplit(QStringLiteral("1,1,1,1,1"));
    f.PlaylistSaveMixOUT(d);
    EXPECT_EQ(one(db, "select MixOut from pl_all where PLID = ?", {plid}), "0,0,0,0,0")
        << "missing style: no write";

    // Without bComputeAutoCue the track's default cue points stay at 1|2; with it set, they take
    // 40|50.
    d.FrameStart = 40;
    d.FrameStop = 50;
    f.PlaylistSaveStartStopDefault(d);
    EXPECT_EQ(one(db, "select FrameStart, FrameStop from db_all where FID = ?", {fid}), "1|2");
    d.bComputeAutoCue = true;
    f.PlaylistSaveStartStopDefault(d);
    EXPECT_EQ(one(db, "select FrameStart, FrameStop from db_all where FID = ?", {fid}), "40|50");
}

TEST_F(TVLFunctionWrite, WholePlaylistStyleChanges)
{
    const QString fid = db.addTrack("A", "a", {{"DTimeMsec", 180000}});
    const int nid = db.addPlaylist("P", db.addGroup("G"));
    const int other = db.addPlaylist("Q", 1);
    const QVariantMap styled{{"MixIn", "1,1,1,1,1"}, {"MixOut", "2,2,2,2,2"}, {"eq", "1,2,3,4,5"},
                             {"Command", "&x=1"},    {"MixTime", 300},        {"Aktion", 2},
                             {"FrameStart", 9},      {"FrameStop", 99},       {"Pitch", 3},
                             {"Volume", 5000}};
    const int e1 = db.addEntry(nid, fid, styled);
    QVariantMap second = styled;
    second["MixIn"] = "3,3,3,3,3";
    second["MixOut"] = "4,4,4,4,4";
    const int e2 = db.addEntry(nid, fid, second);
    const int elsewhere = db.addEntry(other, fid, styled);

    // The arguments are the playlist, the entry whose MixOut is copied and the entry whose MixIn
    // is copied. Every entry of nid then shares e2's MixOut and e1's MixIn.
    f.PlaylistSetAllMixStyle(QString::number(nid), QString::number(e2), QString::number(e1));
    EXPECT_EQ(rows(db, "select MixOut, MixIn from pl_all where PNID = ?", {nid}),
              QStringList({"4,4,4,4,4|1,1,1,1,1", "4,4,4,4,4|1,1,1,1,1"}));
    // An unknown source entry writes Null.
    f.PlaylistSetAllMixStyle(QString::number(nid), "77777", QString::number(e1));
    EXPECT_EQ(rows(db, "select MixOut from pl_all where PNID = ?", {nid}), QStringList({"<null>", "<null>"}));
    // Without a database this call raises jet::Error.
    EXPECT_THROW(TVLFunction().PlaylistSetAllMixStyle("1", "1", "1"), jet::Error);

    // PlaylistReset clears frames, pitch, volume, both styles, eq and command, and stores the stop
    // frame 6891 computed from the length. It keeps MixTime and Aktion, and leaves other playlists
    // alone.
    f.PlaylistReset(nid);
    EXPECT_EQ(rows(db,
                   "select FrameStart, FrameStop, Pitch, Volume, MixIn, MixOut, eq, Command, MixTime, Aktion "
                   "from pl_all where PNID = ?",
                   {nid}),
              QStringList(2, "0|6891|0|0|<null>|<null>|<null>|<null>|300|2"));
    EXPECT_EQ(one(db, "select MixIn, Volume from pl_all where PLID = ?", {elsewhere}), "1,1,1,1,1|5000");

    db.open().Execute("update pl_all set MixIn = 'a', MixOut = 'b'");
    // Both mix texts become Null and MixTime becomes 0, while Aktion stays. The entry of the other
    // playlist keeps 'a' and 300.
    f.PlaylistDeleteAllMixStyle(nid);
    EXPECT_EQ(rows(db, "select MixIn, MixOut, MixTime, Aktion from pl_all where PNID = ?", {nid}),
              QStringList(2, "<null>|<null>|0|2"));
    EXPECT_EQ(one(db, "select MixIn, MixTime from pl_all where PLID = ?", {elsewhere}), "a|300");
}

TEST(TVLFunctionWriteStyles, BeforeDbNameCallerStylesRaiseSkipStylesReturn)
{
    TVLFunction f;
    // Without a database, these calls raise jet::Error.
    EXPECT_THROW(f.SaveEditFID("1"), jet::Error);
    EXPECT_THROW(f.CreateNewGroup("g"), jet::Error);
    EXPECT_THROW(f.UpdatePlaylistName("n", 1), jet::Error);
    EXPECT_THROW(f.SaveBPM("1", "120"), jet::Error);
    // These calls return quietly without a database.
    f.DeletePlaylist(1);
    f.DeletePlaylistItem(1);
    f.SetCollapsInfoState("1", "True");
    f.ChangeTree("dir");
    f.SortPlaylistTree(1, "name");
    f.PlaylistReset(1);
    TvlPlaylistDetail d;
    f.PlaylistUpdate(d);
    EXPECT_EQ(f.GetGenreID("x"), -1);
}
