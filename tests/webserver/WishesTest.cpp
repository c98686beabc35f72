// Wishes into wish lists and the playing playlist, and the player's todo rows.
#include "WebDataFixture.h"

#include "foundation/ConfigObjects.h"
#include "webserver/WerbserverDatenbankAbfragen.h"

namespace tvl {
namespace {

// Fixture over a test station database. Each test gets a track with a known length and mix
// settings, a track of zero length, and three users: one with login permission, one with all, and
// one with none.
class WishesTest : public test::WebDataTest {
protected:
    void SetUp() override
    {
        WebDataTest::SetUp();
        track = fixture->addTrack("Abba", "Waterloo",
                                  {{"DTimeMsec", 182000},
                                   {"FrameStart", 12},
                                   {"FrameStop", 0},
                                   {"Pitch", 3},
                                   {"Volume", 8000},
                                   {"MixIn", "fade"},
                                   {"MixOut", "cut"},
                                   {"eq", "rock"}});
        silent = fixture->addTrack("Nobody", "Silence", {{"DTimeMsec", 0}});
        login.addPermission("login");
        all.addPermission("all");
    }
    // Counts the rows of pl_all that belong to one playlist, matched on PNID.
    qint64 entries(int pnid) const { return scalar("select count(*) from pl_all where PNID = ?", {pnid}); }

    QString track, silent;
    RemoteUser login, all, nobody;
};

TEST_F(WishesTest, LoginWishGoesIntoTheNewestWishListOnce)
{
    // AddWish returns 0 when nothing takes the wish, the NID of the playlist it filled on success,
    // and -1 for a track already in that list.
    EXPECT_EQ(AddWish(*ctx, login, track), 0); // no wish list at all
    EXPECT_EQ(scalar("select count(*) from pl_all"), 0);

    // Playlists with GRID -2 are wish lists. The one with the larger NID counts as the newest.
    const int older = fixture->addPlaylist("alt", -2);
    const int newest = fixture->addPlaylist("neu", -2);
    // The track already sits in the older list, but only the newest list is checked for it, so the
    // next wish is accepted.
    fixture->addEntry(older, track);
    EXPECT_EQ(AddWish(*ctx, login, track), newest);
    EXPECT_EQ(AddWish(*ctx, login, track), -1);
    EXPECT_EQ(entries(newest), 1);
    EXPECT_EQ(entries(older), 1);

    jet::Database db = fixture->open();
    jet::Recordset row = db.OpenRecordset("select * from pl_all where PNID = ?", {newest});
    EXPECT_EQ(row.Fields("FID").AsText(), track);
    EXPECT_EQ(row.Fields("SID").AsLong(), 2); // largest SID + 2, also in an empty list
    EXPECT_EQ(row.Fields("FrameStart").AsLong(), 12);
    EXPECT_EQ(row.Fields("FrameStop").AsLong(), 6967); // 182000 ms / 26.12245 = 6967.19
    EXPECT_EQ(row.Fields("Pitch").AsLong(), 3);
    EXPECT_EQ(row.Fields("Volume").AsLong(), 8000);
    EXPECT_EQ(row.Fields("MixIn").AsText(), "fade");
    EXPECT_EQ(row.Fields("MixOut").AsText(), "cut");
    EXPECT_EQ(row.Fields("eq").AsText(), "rock");
    EXPECT_EQ(row.Fields("Aktion").AsLong(), 0);
    jet::Recordset list = db.OpenRecordset("select * from pl_name where NID = ?", {newest});
    EXPECT_EQ(list.Fields("anzahl").AsLong(), 1);
    // The wish also refreshes the list itself: its count becomes 1, sicherung is set and
    // UpdateTime gets a valid time.
    EXPECT_TRUE(list.Fields("sicherung").AsBool());
    EXPECT_TRUE(list.Fields("UpdateTime").AsDateTime().isValid());
}

TEST_F(WishesTest, AllUserWishGoesIntoThePlayingPlaylist)
{
    EXPECT_EQ(AddWish(*ctx, all, track), 0); // nothing plays: no row, not even with PNID 0
    EXPECT_EQ(scalar("select count(*) from pl_all"), 0);

    const int grid = fixture->addGroup("Rock");
    const int playing = fixture->addPlaylist("Heute", grid, {{"IsPlay", true}});
    fixture->addEntry(playing, silent, {{"SID", 7}});
    // A wish list exists as well, yet a wish from a user with all permission still goes to the
    // playing playlist.
    fixture->addPlaylist("Wünsche", -2);
    EXPECT_EQ(AddWish(*ctx, all, track), playing);
    EXPECT_EQ(AddWish(*ctx, all, track), playing); // the playing playlist takes a track twice
    // SIDs step by two from the largest one: the silent entry has 7, so the first wish gets 9 and
    // the second 11.
    EXPECT_EQ(scalar("select max(SID) from pl_all where PNID = ?", {playing}), 11);
    EXPECT_EQ(scalar("select min(SID) from pl_all where PNID = ? and FID = ?", {playing, track}), 9);
    // A user with no permission gets 0 and nothing is written, even while a playlist plays.
    EXPECT_EQ(AddWish(*ctx, nobody, track), 0);
    EXPECT_EQ(entries(playing), 3);
}

TEST_F(WishesTest, TrackWithoutLengthIsNotAddedButTheCountIsRefreshed)
{
    // The list starts with a wrong count of 99 and sicherung off, so the refresh below can be
    // seen.
    const int list = fixture->addPlaylist("neu", -2, {{"anzahl", 99}, {"sicherung", false}});
    // silent is 0 ms long, so it is not added. An unknown name and a name holding quotes find no
    // track and are refused the same way.
    EXPECT_EQ(AddWish(*ctx, login, silent), 0);
    EXPECT_EQ(AddWish(*ctx, login, "no such track"), 0);
    EXPECT_EQ(AddWish(*ctx, login, "x' or '1'='1"), 0);
    EXPECT_EQ(entries(list), 0);
    EXPECT_FALSE(AddToPlaylist(*ctx, silent, list));
    EXPECT_EQ(scalar("select anzahl from pl_name where NID = ?", {list}), 0);
    // Even a refused add stores the real count of 0 and sets sicherung, which the database returns
    // as -1 for true.
    EXPECT_EQ(scalar("select sicherung from pl_name where NID = ?", {list}), -1);
    EXPECT_EQ(NextSid(*ctx, list), 1);
}

TEST_F(WishesTest, FailingWriteIsDroppedQuietly)
{
    // The settings now point at a database file that does not exist. The write fails, and
    // AddToPlaylist reports false instead of throwing.
    ctx->settings().DbName = test::freshDir() + "/missing.mdb";
    EXPECT_FALSE(AddToPlaylist(*ctx, track, 1));
}

TEST_F(WishesTest, TodoRowsAreUpdatedOrCreated)
{
    // SetTodo keeps one row per id: the second call for 1046 replaces its fid, and the quote in
    // "B'quote" is stored as written.
    SetTodo(*ctx, 1046, "A");
    SetTodo(*ctx, 1046, "B'quote");
    SetTodo(*ctx, 1047, "C");
    EXPECT_EQ(scalar("select count(*) from todo"), 2);
    EXPECT_EQ(scalar("select count(*) from todo where id = 1046 and fid = ?", {"B'quote"}), 1);
    EXPECT_EQ(scalar("select count(*) from todo where id = 1047 and fid = 'C'"), 1);
}

TEST(WishListName, FollowsTheTemplate)
{
    // Only the text before the first '#' is kept. The pattern up to the next '#' is filled from
    // the date and anything after it is dropped. An unclosed pattern, or letters that are no date
    // field such as b, add nothing. Single letters print without leading zeros: "#d.m.yy h:n:ss#"
    // gives "18.7.13 14:5:09".
    const QDateTime when(QDate(2013, 7, 18), QTime(14, 5, 9));
    struct Case {
        const char *templ, *name;
    };
    const Case cases[] = {
        {"Wunschliste #DD.MM.YY hh:nn#", "Wunschliste 18.07.13 14:05"},
        {"Liste #YYYY# Ende", "Liste 2013"},
        {"Liste # #", "Liste "},
        {"Liste #DD", "Liste "},
        {"a#b#c#d", "a"},
        {"Liste", "Liste"},
        {"#d.m.yy h:n:ss#", "18.7.13 14:5:09"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatWishListName(c.templ, when), QString(c.name)) << c.templ;
}

TEST_F(WishesTest, CreateWishListMakesTheNewestOne)
{
    // The name template is read from the Global key WishListFromat, and #YYYY# turns into the
    // current year.
    ctx->settings().WriteKeyValue("Global", "WishListFromat", QString("Wünsche #YYYY#"));
    const int before = fixture->addPlaylist("alt", -2);
    const QString name = CreateWishList(*ctx);
    EXPECT_EQ(name, "Wünsche " + QString::number(QDate::currentDate().year()));
    jet::Database db = fixture->open();
    jet::Recordset rs = db.OpenRecordset("select * from pl_name where GRID = -2 order by NID desc");
    EXPECT_GT(rs.Fields("NID").AsLong(), before);
    EXPECT_EQ(rs.Fields("Name").AsText(), name);
    // The list just created is now the newest wish list, so the next login wish lands in it.
    EXPECT_EQ(AddWish(*ctx, login, track), rs.Fields("NID").AsLong());

    // The catalogue text holds a backslash followed by n where a line break goes, and $1 where the
    // name goes. The message turns each into a real line break and the list's name.
    ctx->catalogue().NewItem("server.wish.create.message", QString(),
                             "Eine neue Wunschliste mit dem Namen:\\n$1\\nist angelegt worden.", "");
    EXPECT_EQ(WishListCreatedMessage(*ctx, name),
              "Eine neue Wunschliste mit dem Namen:\n" + name + "\nist angelegt worden.");
}

} // namespace
} // namespace tvl
