// The cover grid without a window: letter groups, album cells, covers that
// give no cell, the bound letter, and fills that never run inside each other.
#include "coverwall/CoverGrid.h"
#include "coverwall/CoverBrowser.h"
#include "foundation/Mod_API.h"
#include "tests/coverwall/ArtgalleryFixture.h"
#include "tests/support/WaitUntil.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

namespace tvl::test {
namespace {

// Fixture whose grids all use 160-pixel cells, so the column count depends only on the width given
// to setGridWidth.
class CoverGridTest : public ArtgalleryTest {
protected:
    void SetUp() override
    {
        ArtgalleryTest::SetUp();
        // Runs after the base SetUp so that registerCatalogue works on the context the base
        // fixture has already prepared.
        CoverBrowser::registerCatalogue(context());
    }

    // Two columns of 160 pixels.
    std::unique_ptr<CoverGrid> makeGrid(int cols = 2)
    {
        // The grid gets the fixture's items member, and the tests later ask that member through
        // findCoverItem what a fill placed at a given row and column.
        auto grid = std::make_unique<CoverGrid>(context(), items);
        grid->setColWidth(160);
        grid->setRowHeight(160);
        // The extra 10 pixels are not enough for another column: two columns give 330 pixels, well
        // short of the 480 that three columns need.
        grid->setGridWidth(cols * 160 + 10);
        return grid;
    }

    // FillGrid runs asynchronously, so this waits up to ten seconds for isFilling to clear. By
    // default the fill is forced, which rebuilds the grid even when the column count has not
    // changed.
    static bool fill(CoverGrid &grid, bool force = true)
    {
        grid.FillGrid(force);
        return waitUntil([&] { return !grid.isFilling(); }, 10000);
    }

    // "H:<header text>" or "R:<cell>|<cell>" per row.
    static QStringList render(const CoverGrid &grid)
    {
        QStringList out;
        for (int r = 0; r < int(grid.rows().size()); ++r) {
            const CoverGridRow &row = grid.rows()[size_t(r)];
            if (row.header) {
                out << QStringLiteral("H:") + row.text;
                continue;
            }
            // Each column adds one slot, so an empty cell shows as nothing between bars; with two
            // columns a lone album renders as "R:Forever Young.jpg|".
            QStringList cells;
            for (int c = 0; c < grid.colCount(); ++c)
                cells << grid.cellText(r, c);
            out << QStringLiteral("R:") + cells.join(QLatin1Char('|'));
        }
        return out;
    }

    // Starts with an empty image path; each test sets imagePath before it fills.
    CoverItems items{QString()};

    void addLibrary()
    {
        addAlbumWithCover("Abba", "Gold", 2);
        addAlbumWithCover("Aha", "Hunting");
        addAlbumWithCover("Alphaville", "Forever Young");
        addAlbumWithCover("Beatles", "Help");
        addAlbumWithCover("Beatles", "Abbey Road");
        // A picture path with folders and another extension: its base name in the cover folder.
        writeCover("Believe.jpg");
        addAlbum("Cher", "Believe", "C:\\covers\\Believe.png");
        // A missing picture (Dido) and an empty one (Eels) still get a letter header, but their
        // row renders as "R:|" with no cell text.
        addAlbum("Dido", "Life", "Life.jpg"); // picture missing
        writeCover("Shootenanny.jpg");
        QFile::resize(imageDir() + "Shootenanny.jpg", 0); // picture empty
        addAlbum("Eels", "Shootenanny", "Shootenanny.jpg");
        // One album name of two artists: one cell.
        writeCover("Hits.jpg");
        addAlbum("Madonna", "Hits", "Hits.jpg");
        addAlbum("Marillion", "Hits", "Hits.jpg");
        // A picture name that is too short, or a missing album name, leaves no trace at all: the
        // expected output has no N or O header.
        addAlbum("Nena", "99", "x.jp");     // no picture (name too short)
        addAlbum("Oasis", "", "Oasis.jpg"); // no album name
    }
};

TEST_F(CoverGridTest, GroupsByArtistAndByAlbum)
{
    items.imagePath = imageDir();
    addLibrary();
    auto grid = makeGrid(2);
    ASSERT_TRUE(fill(*grid));
    EXPECT_EQ(render(*grid), QStringList({
                                 "H:A  Interpreten von 'Abba' bis 'Alphaville'",
                                 "R:Gold.jpg|Hunting.jpg",
                                 "R:Forever Young.jpg|",
                                 "H:B  Interpreten von 'Beatles' bis 'Beatles'",
                                 "R:Abbey Road.jpg|Help.jpg",
                                 "H:C  Interpreten von 'Cher' bis 'Cher'",
                                 "R:Believe.jpg|",
                                 "H:D  Interpreten von 'Dido' bis 'Dido'",
                                 "R:|",
                                 "H:E  Interpreten von 'Eels' bis 'Eels'",
                                 "R:|",
                                 "H:M  Interpreten von 'Madonna' bis 'Marillion'",
                                 "R:Hits.jpg|",
                             }));
    // Row 12 is the Hits row (headers and rows counted from 0: A=0, 1, 2, B=3, 4, C=5, 6, D=7, 8,
    // E=9, 10, M=11, 12). The two artists share this single cell, which names both artists and has
    // a count of 2.
    items.findCoverItem(12, 0);
    ASSERT_TRUE(items.isCover());
    EXPECT_EQ(items.Cover().Interpret, "Verschiedene Interpreten von 'Madonna' bis 'Marillion'");
    EXPECT_EQ(items.Cover().TitleCount, 2);
    items.findCoverItem(1, 0);
    EXPECT_EQ(items.Cover().Album, "Gold");
    EXPECT_EQ(items.Cover().Interpret, "Abba");
    EXPECT_EQ(items.Cover().TitleCount, 2);
    EXPECT_EQ(items.Cover().imageFilePath, imageDir() + "Gold.jpg");
    // Row 2, column 1 is the empty slot after "Forever Young", so it holds no cover.
    items.findCoverItem(2, 1);
    EXPECT_FALSE(items.isCover());

    // Sorting by album regroups the same cells by the album's first letter. "Hits" lands between
    // "Help" and "Hunting", and the albums with no picture keep their own empty groups.
    SaveProgramSetting("sort", "album");
    ASSERT_TRUE(fill(*grid));
    EXPECT_EQ(render(*grid), QStringList({
                                 "H:A  Alben von 'Abbey Road' bis 'Abbey Road'",
                                 "R:Abbey Road.jpg|",
                                 "H:B  Alben von 'Believe' bis 'Believe'",
                                 "R:Believe.jpg|",
                                 "H:F  Alben von 'Forever Young' bis 'Forever Young'",
                                 "R:Forever Young.jpg|",
                                 "H:G  Alben von 'Gold' bis 'Gold'",
                                 "R:Gold.jpg|",
                                 "H:H  Alben von 'Help' bis 'Hunting'",
                                 "R:Help.jpg|Hits.jpg",
                                 "R:Hunting.jpg|",
                                 "H:L  Alben von 'Life' bis 'Life'",
                                 "R:|",
                                 "H:S  Alben von 'Shootenanny' bis 'Shootenanny'",
                                 "R:|",
                             }));

    // The sort text compares with letter case: "Album" sorts by artist, and
    // the header text it finds is the album one.
    SaveProgramSetting("sort", "Album");
    ASSERT_TRUE(fill(*grid));
    EXPECT_EQ(render(*grid).first(), "H:A  Alben von 'Abba' bis 'Alphaville'");
}

// Under a header the albums follow the order its range names: the
// station's text order, where letter case and umlauts do not count ("Die
// Ärzte Band" before "DJ Weiß", "ärger" beside "Arger"), by artist and by album.
TEST_F(CoverGridTest, TheCellsUnderAHeaderFollowTheOrderItsRangeNames)
{
    items.imagePath = imageDir();
    addAlbumWithCover("DJ Weiß", "Dancefloor");
    addAlbumWithCover("Die Ärzte Band", "Bäckerei");
    addAlbumWithCover("Abba", "Baila");
    auto grid = makeGrid(2);
    // Letter case does not count, so "Die" sorts before "DJ" ('i' before 'j'), and both artists
    // share one D header.
    ASSERT_TRUE(fill(*grid));
    EXPECT_EQ(render(*grid), QStringList({
                                 QString::fromUtf8("H:A  Interpreten von 'Abba' bis 'Abba'"),
                                 QString::fromUtf8("R:Baila.jpg|"),
                                 QString::fromUtf8("H:D  Interpreten von 'Die Ärzte Band' bis 'DJ Weiß'"),
                                 QString::fromUtf8("R:Bäckerei.jpg|Dancefloor.jpg"),
                             }));
    // The umlaut counts as its base letter, so "Bäckerei" compares as "backerei" and comes before
    // "baila" ('c' before 'i').
    SaveProgramSetting("sort", "album");
    ASSERT_TRUE(fill(*grid));
    EXPECT_EQ(render(*grid), QStringList({
                                 QString::fromUtf8("H:B  Alben von 'Bäckerei' bis 'Baila'"),
                                 QString::fromUtf8("R:Bäckerei.jpg|Baila.jpg"),
                                 QString::fromUtf8("H:D  Alben von 'Dancefloor' bis 'Dancefloor'"),
                                 QString::fromUtf8("R:Dancefloor.jpg|"),
                             }));
}

TEST_F(CoverGridTest, FirstLettersThatMeanSomethingInPatternsMatchOnlyThemselves)
{
    items.imagePath = imageDir();
    // Each artist starts with a character that has a meaning in match patterns, either a quote or
    // a wildcard or class character, plus one plain name for comparison.
    const QStringList artists{"'t Hof", "%Prozent", "_Strich", "[Klammer", "*Stern", "#Raute", "Zappa"};
    for (const QString &artist : artists)
        addAlbumWithCover(artist, "Album of " + QString(artist).remove(QRegularExpression("[^A-Za-z]")));
    auto grid = makeGrid(3);
    ASSERT_TRUE(fill(*grid));
    const QStringList rows = render(*grid);
    // Exactly one header and one row per artist means no special first letter pulled in another
    // artist's album or lost its own.
    ASSERT_EQ(rows.size(), 2 * artists.size()) << rows.join("\n").toStdString();
    for (int i = 0; i < rows.size(); i += 2) {
        ASSERT_TRUE(rows[i].startsWith("H:")) << rows[i].toStdString();
        // The character right after "H:" is the group's letter, which must be the first character
        // of exactly one artist.
        const QChar letter = rows[i].at(2);
        const auto artist =
            std::find_if(artists.begin(), artists.end(), [&](const QString &a) { return a[0] == letter; });
        ASSERT_NE(artist, artists.end()) << rows[i].toStdString();
        // Three columns with one album give two empty slots, hence the trailing "||".
        EXPECT_EQ(rows[i + 1],
                  "R:Album of " + QString(*artist).remove(QRegularExpression("[^A-Za-z]")) + ".jpg||")
            << rows[i].toStdString();
    }
}

TEST_F(CoverGridTest, RebuildsOnlyWhenColumnsChangeOrForced)
{
    items.imagePath = imageDir();
    addAlbumWithCover("Abba", "Gold");
    auto grid = makeGrid(2);
    QSignalSpy cleared(grid.get(), &CoverGrid::gridCleared);
    // Even an unforced first fill clears the grid once, because no earlier column count exists
    // yet.
    ASSERT_TRUE(fill(*grid, false));
    EXPECT_EQ(cleared.count(), 1);
    // 420 pixels still fit only two 160-pixel columns, so the unforced fill leaves the grid as it
    // is.
    grid->setGridWidth(2 * 160 + 100); // still two columns
    ASSERT_TRUE(fill(*grid, false));
    EXPECT_EQ(cleared.count(), 1);
    grid->setGridWidth(3 * 160);
    ASSERT_TRUE(fill(*grid, false));
    EXPECT_EQ(cleared.count(), 2);
    EXPECT_EQ(grid->colCount(), 3);
    // A forced fill rebuilds the grid even though the width, and so the column count, is
    // unchanged.
    ASSERT_TRUE(fill(*grid, true));
    EXPECT_EQ(cleared.count(), 3);
    // Any width below one cell still yields a single column, never zero.
    grid->setGridWidth(20); // narrower than a cell: one column
    ASSERT_TRUE(fill(*grid, false));
    EXPECT_EQ(grid->colCount(), 1);
}

TEST_F(CoverGridTest, AFillRequestedDuringAFillRestartsItOnce)
{
    items.imagePath = imageDir();
    for (char letter = 'A'; letter <= 'H'; ++letter)
        addAlbumWithCover(QString(QChar(letter)) + "rtist", QString(QChar(letter)) + " album");
    // A grid filled without interruption gives the layout the interrupted fill must end up
    // matching.
    auto reference = makeGrid(2);
    ASSERT_TRUE(fill(*reference));
    const QStringList complete = render(*reference);

    auto grid = makeGrid(2);
    QSignalSpy cleared(grid.get(), &CoverGrid::gridCleared);
    QSignalSpy finished(grid.get(), &CoverGrid::fillFinished);
    // Fires when the first build has appended from row 2 onward, which is still in the middle of
    // that fill.
    QObject::connect(grid.get(), &CoverGrid::rowsAppended, grid.get(), [&](int first) {
        // Requests while the fill runs: none may run inside it.
        if (first == 2 && cleared.count() == 1) {
            grid->FillGrid(false);
            grid->FillGrid(true);
        }
    });
    grid->FillGrid(false);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 10000));
    ASSERT_TRUE(waitPastPostedEvents()); // a further step would have run by now
    // The two requests made mid-fill cause exactly one further clear, and only one fillFinished is
    // emitted after it.
    EXPECT_EQ(cleared.count(), 2);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(render(*grid), complete);
}

TEST_F(CoverGridTest, EmptyLibraryAndUnreadableDatabase)
{
    items.imagePath = imageDir();
    auto grid = makeGrid(2);
    ASSERT_TRUE(fill(*grid));
    EXPECT_TRUE(grid->rows().empty());

    // A library with no albums fills to zero rows without reporting a failure.
    addAlbumWithCover("Abba", "Gold");
    // The window's info bar names the database and, in German, why.
    writeFile(dataDir + "/junk.mdb", QByteArray(8192, 'x'));
    const struct {
        QString db;
        const char *why;
    } cases[] = {{dataDir + "/missing.mdb", ""}, {dataDir + "/junk.mdb", "keine Datenbank"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.db.toStdString());
        context().settings().DbName = c.db;
        QSignalSpy failed(grid.get(), &CoverGrid::fillFailed);
        ASSERT_TRUE(fill(*grid));
        ASSERT_EQ(failed.count(), 1);
        const QString said = failed[0][0].toString();
        EXPECT_TRUE(said.startsWith("Die Stationsdatenbank " + c.db + " kann nicht gelesen werden: "))
            << said.toStdString();
        EXPECT_TRUE(said.contains(c.why)) << said.toStdString();
        EXPECT_TRUE(grid->rows().empty());
        // A failed fill resets the remembered column count to -1, so a later unforced fill still
        // rebuilds the grid.
        EXPECT_EQ(grid->lLastColCount(), -1); // the next fill tries again
    }
}

} // namespace
} // namespace tvl::test
