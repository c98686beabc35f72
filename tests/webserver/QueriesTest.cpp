// The library queries of the web interface, in the exact shape of the reply.
#include "WebDataFixture.h"
#include "tests/support/WaitUntil.h"

#include "foundation/ConfigObjects.h"
#include "platform/jet/DBEngine.h"
#include "webserver/WerbserverDatenbankAbfragen.h"

namespace tvl {
namespace {

// Builds on the WebDataTest fixture, which provides the track database (fixture), the server
// context (ctx) and scalar(). The helpers read a reply map, where "table" is a list of row maps
// and "cols" is a list of column names.
class QueriesTest : public test::WebDataTest {
protected:
    static QStringList column(const std::shared_ptr<JsonMap> &dict, const QString &key)
    {
        QStringList out;
        // Text values are taken as they are and other values as their number text, so every column
        // compares as a list of strings.
        for (const JsonValue &row : *(*dict)["table"].list()) {
            const JsonValue v = (*row.map())[key];
            out << (v.isText() ? v.toText() : JsonNumberText(v));
        }
        return out;
    }
    static QString colNames(const std::shared_ptr<JsonMap> &dict)
    {
        QStringList cols;
        for (const JsonValue &c : *(*dict)["cols"].list())
            cols << c.toText();
        return cols.join(',');
    }
    static QString json(const std::shared_ptr<JsonMap> &dict) { return ToJsonText(dict); }
};

TEST_F(QueriesTest, SearchReplyHasTheExactShape)
{
    const QString fid = fixture->addTrack("Die Ärzte", "Westerland",
                                          {{"Album", "Das ist nicht die ganze Wahrheit"},
                                           {"Jahr", "1988"},
                                           {"Genre", "Punk"},
                                           {"Image", "aerzte.jpg"},
                                           {"DTimeMsec", 185400}});
    fixture->addTrack("Abba", "Waterloo");
    auto dict = newJsonMap();
    dict->Add("command", "suche");
    // The search ignores case and umlauts, so "ärzte" finds the first track and not the second.
    // The reply is added to the map it is given, after its "command" member.
    SearchTracks(*ctx, "ärzte", dict);
    EXPECT_EQ(
        json(dict),
        QString(
            "{\"command\":\"suche\","
            "\"cols\":[\"FID\",\"Interpret\",\"Titel\",\"Album\",\"DTime\",\"DTimeMsec\",\"Jahr\",\"Genre\","
            "\"Image\"],"
            "\"table\":[{\"rowid\":\"1\",\"fid\":\"%1\",\"interpret\":\"Die \\u00C4rzte\","
            "\"titel\":\"Westerland\",\"album\":\"Das ist nicht die ganze Wahrheit\",\"dtime\":\"03:05:00\","
            "\"time\":\"03:05\",\"dtimemsec\":185400,\"jahr\":\"1988\",\"genre\":\"Punk\","
            "\"image\":\"aerzte.jpg\"}]}")
            .arg(fid));
}

TEST_F(QueriesTest, SearchTextIsTakenLiterally)
{
    struct Track {
        const char *interpret, *titel;
    };
    // Each artist or title holds a character that a search pattern, or a quoted query text, could
    // treat as something other than itself.
    const Track tracks[] = {
        {"50% Band", "Half"},
        {"500 Miles", "Far"},
        {"Fifty", "Up 50% now"},
        {"a_b", "one"},
        {"axb", "two"},
        {"O'Brien", "Rock'n'Roll"},
        {"Star*Light", "three"},
        {"Starlight", "four"},
        {"Hash", "#1 Hit"},
        {"Nine", "91 Hit"},
        {"Bracket", "[live]"},
        {"Plain", "live"},
        {"Böhse Onkelz", "Nichts"},
        {"BOEHSE", "x"},
        {"Trick", "x' or '1'='1"},
        {"Semi", "a; drop table db_all"},
    };
    for (const Track &t : tracks)
        fixture->addTrack(t.interpret, t.titel);

    struct Case {
        const char *search;
        QStringList interprets; // in the reply's order (artist, album, title)
    };
    // Each special character must match only itself. "50%" does not find "500 Miles", "a_b" does
    // not find "axb", "*" does not find "Starlight" and "#1" does not find "91 Hit". "BÖHSE" finds
    // "Böhse" but not "BOEHSE".
    const Case cases[] = {
        {"50%", {"50% Band", "Fifty"}}, {"a_b", {"a_b"}},
        {"O'Brien", {"O'Brien"}},       {"'n'", {"O'Brien"}},
        {"*", {"Star*Light"}},          {"#1", {"Hash"}},
        {"[live]", {"Bracket"}},        {"BÖHSE", {"Böhse Onkelz"}},
        {"x' or '1'='1", {"Trick"}},    {"; drop table db_all", {"Semi"}},
        {"%", {"50% Band", "Fifty"}},   {"nothing like it", {}},
    };
    for (const Case &c : cases) {
        auto dict = SearchTracks(*ctx, c.search, newJsonMap());
        EXPECT_EQ(column(dict, "interpret"), c.interprets) << c.search;
        // The column list has nine names in every reply, even when no row matches.
        EXPECT_EQ((*dict)["cols"].list()->size(), 9);
    }
    // The texts with quotes and semicolons left the table whole: all 16 tracks are still there.
    EXPECT_EQ(scalar("select count(*) from db_all"), 16);
    // The empty text finds every track, sorted by artist.
    const QStringList all = column(SearchTracks(*ctx, "", newJsonMap()), "interpret");
    // "Trick" sorts last among the 16 artists, after "Star*Light" and "Semi".
    EXPECT_EQ(all.size(), 16);
    EXPECT_EQ(all.first(), "50% Band");
    EXPECT_EQ(all.last(), "Trick");
}

TEST_F(QueriesTest, SearchGivesTheSameRowsWhetherItWalksTheIndexOrScans)
{
    for (const char *artist : {"zulu", "Ärger", "beta", "Alpha", "alpha", "BETA", "Zebra", "ärmel"})
        for (const char *album : {"B", "a"})
            fixture->addTrack(artist, QString("Song of ") + artist, {{"Album", album}});
    for (const char *text : {"", "a", "ÄR", "song of", "e"}) {
        // The fourth argument is the budget: 0 and 1000 must give byte-identical replies for every
        // text, including the empty one.
        const QString scanned = json(SearchTracks(*ctx, text, newJsonMap(), 0));
        const QString walked = json(SearchTracks(*ctx, text, newJsonMap(), 1000));
        EXPECT_EQ(scanned, walked) << text;
    }
    // Of the 8 artists, each with 2 albums, only "Ärger", "ärmel" and "Zebra" contain an r, which
    // gives 6 rows.
    const QStringList order = column(SearchTracks(*ctx, "r", newJsonMap(), 0), "interpret");
    // Sorted without regard to case or umlauts, then by album.
    EXPECT_EQ(order.mid(0, 4), QStringList({"Ärger", "Ärger", "ärmel", "ärmel"}));
    EXPECT_EQ(order.mid(4), QStringList({"Zebra", "Zebra"}));
}

TEST_F(QueriesTest, SearchFindsTracksInADatabaseCompactedUnderIt)
{
    fixture->addTrack("Alpha", "First");
    EXPECT_EQ(column(SearchTracks(*ctx, "alpha", newJsonMap()), "interpret"), QStringList({"Alpha"}));
    // A compaction works on the very file the server's connection has open.
    jet::CompactInPlace(fixture->path());
    fixture->addTrack("Alphaville", "Second");
    for (qint64 budget : {0, 1000})
        EXPECT_EQ(column(SearchTracks(*ctx, "alpha", newJsonMap(), budget), "interpret"),
                  QStringList({"Alpha", "Alphaville"}))
            << budget;
}

TEST_F(QueriesTest, TheServersSearchCopyGivesTheSameRowsAndFollowsChanges)
{
    for (const char *artist : {"zulu", "Ärger", "beta", "Alpha", "alpha", "BETA", "Zebra", "ärmel",
                               "50% Band", "a_b", "O'Brien", "Star*Light", "Böhse Onkelz", "BOEHSE"})
        for (const char *album : {"B", "a"})
            fixture->addTrack(artist, QString("Song of ") + artist, {{"Album", album}});
    // The search object is kept across calls so that its copy of the database can be made and
    // reused. lastFromCopy tells whether the latest answer came from that copy.
    TrackSearch search(*ctx);
    // Just written: the database answers until it has been still for a
    // second, and until the copy is made beside it.
    search.search("a", newJsonMap());
    EXPECT_FALSE(search.lastFromCopy());
    // Repeats the search for up to 10 seconds until the copy answers, then checks that it did.
    const auto fromCopy = [&](const char *text) {
        std::shared_ptr<JsonMap> dict;
        test::waitUntil(
            [&] {
                dict = search.search(text, newJsonMap());
                return search.lastFromCopy();
            },
            10000);
        EXPECT_TRUE(search.lastFromCopy()) << text;
        return dict;
    };
    for (const char *text :
         {"a", "ÄR", "song of", "e", "50%", "a_b", "'b", "*", "BÖHSE", "nothing like it", "oe"})
        EXPECT_EQ(json(fromCopy(text)), json(SearchTracks(*ctx, text, newJsonMap()))) << text;
    // A track added later is found at once, and by the copy made again.
    fixture->addTrack("Quokka", "Newcomer");
    // The new track is found at once, from the database, because the copy no longer matches it.
    // fromCopy then waits for a fresh copy that includes it.
    EXPECT_EQ(column(search.search("quokk", newJsonMap()), "interpret"), QStringList{"Quokka"});
    EXPECT_EQ(column(fromCopy("quokk"), "interpret"), QStringList{"Quokka"});
}

TEST_F(QueriesTest, SearchLimitComesFromTheSetting)
{
    // Names are padded to two digits, "Band 00" to "Band 32", so text sorting matches number
    // order.
    for (int i = 0; i < 33; ++i)
        fixture->addTrack(QString("Band %1").arg(i, 2, 10, QLatin1Char('0')), "Song");
    struct Case {
        const char *setting;
        int rows;
    };
    for (const Case &c :
         {Case{"2", 2}, Case{"32", 32}, Case{"0", 30}, Case{"-4", 30}, Case{"many", 30}, Case{"", 30}}) {
        // The catalogue is reset each time so that only one server.max.rows item exists.
        ctx->catalogue() = ConfigObjects();
        ctx->catalogue().NewItem("server.max.rows", QString(c.setting), "rows", "");
        EXPECT_EQ(column(SearchTracks(*ctx, "band", newJsonMap()), "rowid").size(), c.rows) << c.setting;
    }
    // The setting left over from the loop is empty, so 30 rows come back, numbered 1 to 30 in
    // reply order.
    const QStringList rowids = column(SearchTracks(*ctx, "band", newJsonMap()), "rowid");
    EXPECT_EQ(rowids.first(), "1");
    EXPECT_EQ(rowids.last(), "30");
}

class PlaylistQueriesTest : public QueriesTest {
protected:
    void SetUp() override
    {
        QueriesTest::SetUp();
        // Four tracks: one marked deleted, one with neither duration nor start. The playing
        // playlist gets entries for b, the deleted track, a, then the one without values, which
        // gives them SIDs 1 to 4. The idle list holds a only.
        a = fixture->addTrack("Abba", "Waterloo",
                              {{"FrameStart", 100}, {"FrameStop", 7000}, {"DTimeMsec", 182000}});
        b = fixture->addTrack("Blur", "Song 2", {{"DTimeMsec", 122000}});
        gone = fixture->addTrack("Cher", "Believe", {{"DEL", true}});
        nulls = fixture->addTrack("Nena", "99 Luftballons",
                                  {{"DTimeMsec", QVariant()}, {"FrameStart", QVariant()}});
        const int grid = fixture->addGroup("Rock");
        playing = fixture->addPlaylist("Heute", grid, {{"IsPlay", true}});
        idle = fixture->addPlaylist("Morgen", grid);
        entryB = fixture->addEntry(playing, b, {{"FrameStart", 50}});
        fixture->addEntry(playing, gone);
        entryA = fixture->addEntry(playing, a, {{"FrameStart", 10}});
        fixture->addEntry(playing, nulls, {{"FrameStart", QVariant()}});
        fixture->addEntry(idle, a);
    }
    QString a, b, gone, nulls;
    int playing = 0, idle = 0, entryA = 0, entryB = 0;
};

TEST_F(PlaylistQueriesTest, CurrentPlaylistShowsThePlayingEntriesInOrder)
{
    auto dict = GetCurrentPlaylist(*ctx, newJsonMap());
    // The deleted track's entry (SID 2) is left out, and the others follow SID order.
    EXPECT_EQ(column(dict, "fid"), QStringList({b, a, nulls}));
    EXPECT_EQ(column(dict, "sid"), QStringList({"1", "3", "4"}));
    EXPECT_EQ(column(dict, "time"), QStringList({"02:02", "03:02", ""}));
    EXPECT_EQ(colNames(dict), "FID,Titel,Interpret,Album,Jahr,Genre,SID,Image,DTime,DTimeMsec");
    // A missing duration is written as JSON null, and its time text is empty.
    EXPECT_TRUE((*(*dict)["table"].list()->last().map())["dtimemsec"].isNull());

    EXPECT_EQ(GetActivePlaylistNid(*ctx), QString::number(playing));
    // Sum of PLID x SID over the entries whose tracks are not deleted.
    jet::Database db = fixture->open();
    // The checksum is worked out directly in the database and must match the one the server
    // builds.
    const qint64 expected =
        db.OpenRecordset("select sum(PLID*SID) from pl_all where PNID = ? and FID <> ?", {playing, gone})
            .Fields(0)
            .AsLong();
    EXPECT_EQ(GetPlaylistChecksum(*ctx), QString::number(expected));

    // With no playlist playing, the table is empty, the checksum is empty and the active id is
    // "0".
    db.Execute("update pl_name set IsPlay = False");
    EXPECT_TRUE((*GetCurrentPlaylist(*ctx, newJsonMap()))["table"].list()->isEmpty());
    EXPECT_EQ(GetPlaylistChecksum(*ctx), "");
    EXPECT_EQ(GetActivePlaylistNid(*ctx), "0");
}

TEST_F(PlaylistQueriesTest, NowPlayingCoversTheThreeCases)
{
    // Neither track from a playlist: both from the library, SID 1 and 2.
    auto both = GetNowPlaying(*ctx, newJsonMap(), "-1", "-1", a, b);
    EXPECT_EQ(json(both),
              QString("{\"cols\":[\"FrameStart\",\"FrameStop\",\"FID\",\"Titel\",\"Interpret\",\"Album\","
                      "\"Jahr\",\"Genre\",\"SID\",\"Image\",\"DTime\",\"DTimeMsec\"],\"table\":["
                      "{\"rowid\":\"1\",\"framestart\":\"00:02\",\"framestop\":\"03:02\",\"fid\":\"%1\","
                      "\"titel\":\"Waterloo\",\"interpret\":\"Abba\",\"album\":\"\",\"jahr\":null,"
                      "\"genre\":null,\"sid\":1,\"image\":null,\"dtime\":\"03:02:00\",\"time\":\"03:02\","
                      "\"dtimemsec\":182000},"
                      "{\"rowid\":\"2\",\"framestart\":\"00:00\",\"framestop\":\"00:00\",\"fid\":\"%2\","
                      "\"titel\":\"Song 2\",\"interpret\":\"Blur\",\"album\":\"\",\"jahr\":null,"
                      "\"genre\":null,\"sid\":2,\"image\":null,\"dtime\":\"02:02:00\",\"time\":\"02:02\","
                      "\"dtimemsec\":122000}]}")
                  .arg(a, b));
    EXPECT_EQ(column(both, "fid"), QStringList({a, b}));
    EXPECT_EQ(column(both, "sid"), QStringList({"1", "2"}));
    // 100 frames are 2612.245 ms; 7000 frames 182857 ms.
    EXPECT_EQ(column(both, "framestart"), QStringList({"00:02", "00:00"}));
    EXPECT_EQ(column(both, "framestop"), QStringList({"03:02", "00:00"}));

    // The current track from the library, the next one an entry.
    auto next = GetNowPlaying(*ctx, newJsonMap(), "-1", QString::number(entryA), b, a);
    EXPECT_EQ(column(next, "fid"), QStringList({b, a}));
    // The current track from the library gets SID -1, while the next one keeps its entry's SID 3.
    EXPECT_EQ(column(next, "sid"), QStringList({"-1", "3"}));

    // Both entries; the next track also from the library with SID 99999.
    auto entries = GetNowPlaying(*ctx, newJsonMap(), QString::number(entryB), QString::number(entryA), b, a);
    EXPECT_EQ(column(entries, "fid"), QStringList({b, a, a}));
    EXPECT_EQ(column(entries, "sid"), QStringList({"1", "3", "99999"}));
    // The frame starts come from the entries, 50 and 10, and from the library track, 100. At 100
    // frames per 2612.245 ms, 50 gives 1306 ms ("00:01") and 10 gives 261 ms ("00:00").
    EXPECT_EQ(column(entries, "framestart"), QStringList({"00:01", "00:00", "00:02"}));

    // Texts that are no entry ids or FIDs find nothing and break nothing.
    EXPECT_TRUE(
        (*GetNowPlaying(*ctx, newJsonMap(), "", "x'y", "'", "a' or 1=1 --"))["table"].list()->isEmpty());
    // An unknown FID gives no row, so only one row remains. Its null start and null duration come
    // out as empty texts.
    auto nullRow = GetNowPlaying(*ctx, newJsonMap(), "-1", "-1", nulls, "none");
    EXPECT_EQ(column(nullRow, "framestart"), QStringList({""}));
    EXPECT_EQ(column(nullRow, "time"), QStringList({""}));
}

TEST_F(PlaylistQueriesTest, WishListShowsTheNewestOne)
{
    // Before any wish list exists, the table is empty.
    EXPECT_TRUE((*GetWishList(*ctx, newJsonMap()))["table"].list()->isEmpty());
    const int older = fixture->addPlaylist("Wünsche alt", -2);
    const int newest = fixture->addPlaylist("Wünsche", -2);
    fixture->addEntry(older, b);
    fixture->addEntry(newest, a);
    fixture->addEntry(newest, gone);
    fixture->addEntry(newest, b);
    // Only the list added last is shown. The deleted track's entry is skipped, and row ids are
    // numbered 1 and 2 again, with no gap.
    auto dict = GetWishList(*ctx, newJsonMap());
    EXPECT_EQ(colNames(dict), "FID,Titel,Interpret,Album,Jahr,Genre,SID,Image,DTime,DTimeMsec");
    EXPECT_EQ(column(dict, "fid"), QStringList({a, b}));
    EXPECT_EQ(column(dict, "rowid"), QStringList({"1", "2"}));
}

} // namespace
} // namespace tvl
