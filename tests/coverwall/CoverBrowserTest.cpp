// The cover browser's logic: zoom and sort values, hover texts, the album
// announcement reaching the library program, the selection message, and the
// skin colours turned by the hue shift.
#include "coverwall/CoverBrowser.h"
#include "coverwall/SkinColorHue.h"
#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "tests/coverwall/ArtgalleryFixture.h"
#include "tests/support/MisfitSettings.h"
#include "tests/support/StationDouble.h"
#include "tests/support/WaitUntil.h"

#include <QSignalSpy>

namespace tvl::test {
namespace {

class CoverBrowserTest : public ArtgalleryTest {
protected:
    std::unique_ptr<CoverBrowser> startBrowser(const QString &commandLine = {})
    {
        auto browser = std::make_unique<CoverBrowser>(context());
        browser->start(commandLine);
        browser->grid().setGridWidth(3 * browser->lColWidth + 5);
        return browser;
    }
    static bool filled(CoverBrowser &b)
    {
        return waitUntil([&] { return !b.grid().isFilling(); }, 10000);
    }
};

TEST_F(CoverBrowserTest, ZoomValuesAndButtons)
{
    SaveProgramSetting("ZoomPix", "400");
    auto browser = startBrowser();
    EXPECT_EQ(browser->lZoomPix, 150); // above 300 at start: 150
    EXPECT_EQ(browser->lLastZoomPix, 400);
    EXPECT_EQ(browser->lZoomTag, 10);
    EXPECT_EQ(browser->lColWidth, 160);
    EXPECT_EQ(browser->items().thumbPath, imageDir() + "thumb_150/");
    QSignalSpy cleared(&browser->grid(), &CoverGrid::gridCleared);

    // name clicked, then size, tag, saved "ZoomPix" and whether the grid was rebuilt
    struct Step {
        const char *button;
        int pix, tag;
        const char *saved;
        bool rebuilt;
    } steps[] = {
        {"button.zoom.mittel", 150, 15, "150", true}, // applies: the remembered size was 400
        {"button.zoom.mittel", 150, 15, "150", false}, {"Button.Zoom.Klein", 64, 10, "64", true},
        {"button.zoom.gross", 300, 15, "300", true},   {"button.klammern", 350, 15, "350", true},
        {"button.zoom.gross", 300, 15, "300", true}, // the size shown before +50 applies again
        {"Text.Album", 300, 15, "300", false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.button);
        const int before = cleared.count();
        browser->skinButtonClick(s.button);
        ASSERT_TRUE(filled(*browser));
        EXPECT_EQ(browser->lZoomPix, s.pix);
        EXPECT_EQ(browser->lZoomTag, s.tag);
        EXPECT_EQ(browser->lColWidth, s.pix + 10);
        EXPECT_EQ(GetProgramSetting("ZoomPix", ""), s.saved);
        EXPECT_EQ(cleared.count() > before, s.rebuilt);
    }
    EXPECT_EQ(GetProgramSetting("ZoomTag", ""), "15");
    EXPECT_EQ(browser->items().thumbPath, imageDir() + "thumb_300/");

    browser->skinButtonClick("button.klammern");
    EXPECT_EQ(GetProgramSetting("ZoomPix", ""), "350");
    browser->readZoomSettings(); // a new start reads 350 as 150
    EXPECT_EQ(browser->lZoomPix, 150);
    // Stored values that do not fit a size give the defaults, at every start.
    for (const QString &stored : test::misfitNumbers()) {
        SaveProgramSetting("ZoomPix", stored);
        SaveProgramSetting("ZoomTag", stored);
        CoverBrowser fresh(context());
        fresh.start(QString());
        EXPECT_EQ(fresh.lZoomPix, 150) << stored.toStdString();
        EXPECT_EQ(fresh.lLastZoomPix, 150) << stored.toStdString();
        EXPECT_EQ(fresh.lZoomTag, 10) << stored.toStdString();
        EXPECT_EQ(fresh.lColWidth, 160) << stored.toStdString();
    }
}

TEST_F(CoverBrowserTest, SortButtonsSaveAndAlwaysRebuild)
{
    addAlbumWithCover("Zappa", "Apostrophe");
    auto browser = startBrowser();
    QSignalSpy cleared(&browser->grid(), &CoverGrid::gridCleared);
    for (const char *button : {"button.sort.album", "button.sort.album", "button.sort.interpret"}) {
        const int before = cleared.count();
        browser->skinButtonClick(button);
        ASSERT_TRUE(filled(*browser));
        EXPECT_EQ(cleared.count(), before + 1) << button;
        EXPECT_EQ(GetProgramSetting("sort", ""), QString(button).mid(12));
        EXPECT_EQ(browser->grid().rows().front().text.left(1), QString(button).endsWith("album") ? "A" : "Z");
    }
}

TEST_F(CoverBrowserTest, HoverClickAndSelectionMessage)
{
    auto station = std::make_unique<StationDouble>(dataDir);
    ASSERT_TRUE(station->isPublished());
    addAlbumWithCover("Abba", "Gold", 3);
    addAlbumWithCover("Beatles", "Help");
    addAlbumWithCover("Cher", "Believe");
    addAlbumWithCover("Cher", "");
    auto browser = startBrowser("  Believe  ");
    QSignalSpy caption(browser.get(), &CoverBrowser::captionChanged);
    QSignalSpy scrolled(browser.get(), &CoverBrowser::scrollToCell);
    QSignalSpy raised(browser.get(), &CoverBrowser::raiseRequested);

    // The handle of this instance is published for a later start.
    const qint32 own = browser->message().MessageHandle();
    ASSERT_GT(own, 0);
    EXPECT_EQ(
        ini::GetPrivateProfileString("Global", "MessageHandle.Artgallery", "", dataDir + "/tavolier4.ini"),
        QString::number(own));

    // The first tick fills the grid, then selects the command line's entry.
    EXPECT_FALSE(browser->sizeTimerTick(true));
    EXPECT_TRUE(browser->grid().rows().empty());
    EXPECT_TRUE(browser->sizeTimerTick(false));
    ASSERT_TRUE(filled(*browser));
    ASSERT_EQ(caption.count(), 1);
    EXPECT_EQ(caption.first().at(0).toString(), "Believe");
    ASSERT_TRUE(waitUntil([&] { return scrolled.count() == 1; }, 20000));
    EXPECT_EQ(scrolled.first(), QVariantList({5, 0})); // A, Gold, B, Help, C, Believe

    // Hover: once per cell; headers and empty cells give nothing.
    const auto gold = browser->hover(1, 0);
    ASSERT_TRUE(gold);
    EXPECT_EQ(gold->interpret, "Abba");
    EXPECT_EQ(gold->album, "Gold");
    EXPECT_EQ(gold->count, "3");
    EXPECT_FALSE(browser->hover(1, 0));
    EXPECT_FALSE(browser->hover(0, 0));
    EXPECT_FALSE(browser->hover(1, 2));
    EXPECT_FALSE(browser->hover(-1, 0));
    EXPECT_TRUE(browser->hover(1, 0));

    // Clicks: a cover announces its album with 255 blanks; others send nothing.
    EXPECT_FALSE(browser->clickCell(0, 0));
    EXPECT_FALSE(browser->clickCell(1, 2));
    EXPECT_TRUE(browser->clickCell(3, 0));
    ASSERT_TRUE(station->waitForMessages(1));
    const ReceivedMessage sent = station->received().first();
    EXPECT_EQ(sent.role, StationRole::Library);
    EXPECT_TRUE(sent.isText);
    EXPECT_EQ(sent.message, 3077);
    EXPECT_EQ(sent.value1, 0);
    EXPECT_EQ(sent.text, "Help" + QString(255, ' '));

    // The library program started anew: the click finds its new handle.
    station.reset();
    station = std::make_unique<StationDouble>(dataDir);
    EXPECT_TRUE(browser->clickCell(1, 0));
    ASSERT_TRUE(station->waitForMessages(1));
    EXPECT_EQ(station->received().first().role, StationRole::Library);
    EXPECT_EQ(station->received().first().text, "Gold" + QString(255, ' '));

    // MsgSelectAlbum from anyone: caption, selection, front; other numbers nothing.
    const qsizetype captions = caption.count();
    station->sendText(StationRole::Library, own, 3078, 0, "Gold");
    station->sendText(StationRole::Library, own, 3077, 7, "Help");
    ASSERT_TRUE(
        waitUntil([&] { return raised.count() > 0 && caption.last().at(0).toString() == "Help"; }, 20000));
    // Messages are handled in the order sent: the other number came first and changed nothing.
    EXPECT_EQ(caption.count(), captions + 1);
    EXPECT_EQ(scrolled.last(), QVariantList({3, 0}));
    EXPECT_EQ(raised.count(), 1);
    browser->SelectCover("no such album");
    EXPECT_EQ(caption.last().at(0).toString(), "no such album");
    EXPECT_EQ(scrolled.count(), 2); // nothing matched: only the caption changed
    browser->SelectCover("");
    EXPECT_EQ(caption.last().at(0).toString(), "");
}

TEST(SkinColorHueTest, TurnsColoursByTheHueShift)
{
    // skin colour (red in bits 16..23), shift -> Windows colour (red in the low byte)
    struct Case {
        qint32 skin;
        int shift;
        quint32 win;
    } cases[] = {
        {0xFF0000, 0, 0x0000FF}, // no shift: red and blue swap places only
        {0x102030, 0, 0x302010},
        {0x808080, 120, 0x808080},        // grey never changes
        {0xFF0000, 120, 0x00FF00},        // red -> green
        {0x0000FF, 120, 0x0000FF},        // blue (240) + 120 = 360 -> red (Windows 0x0000FF)
        {0x00FF00, 120, 0xFF0000},        // green -> blue
        {0xFF0000, 800, 0x0000FF},        // still above 360 after one turn: unchanged
        {0x00FF00, 2147483647, 0x00FF00}, // any shift that large: unchanged, no overflow
        {0x00FF00, -2147483647 - 1, 0x00FF00},
    };
    for (const Case &c : cases)
        EXPECT_EQ(adjustSkinColorHue(c.skin, c.shift), c.win)
            << std::hex << c.skin << " " << std::dec << c.shift;
}

} // namespace
} // namespace tvl::test
