/*
 * Checks pane sizing at two levels: PaneLayout, which shares an extent among keyed panes and the
 * bars between them, and ElasticOne, a widget over a QSplitter that takes and reports pane sizes
 * and bar positions in twips. A stretching pane absorbs each change of a neighbour or of the
 * extent, and a pane's position names a bar.
 */
#include "platform/widgets/ElasticOne.h"
#include "platform/widgets/Error.h"
#include "platform/widgets/Units.h"

#include <QApplication>
#include <QSplitter>
#include <QTest>
#include <gtest/gtest.h>

using namespace tvl::widgets;

TEST(PaneLayout, BarMovesAndTheNeighbourTakesUpTheDifference)
{
    PaneLayout layout;
    layout.setHandleWidth(4);
    // With a handle of 4 the starting sizes fill the extent exactly: 440 + 306 + 4 = 750.
    layout.addPane(1, 440, true);
    layout.addPane(5, 306, false);
    layout.setExtent(750);
    EXPECT_EQ(layout.size(1) + layout.size(5) + 4, 750);

    layout.setSize(5, 0); // the cue pane closed
    EXPECT_EQ(layout.size(5), 0);
    EXPECT_EQ(layout.size(1), 746);
    // For a pane after the first, the position is the bar before it, here just where pane 1 ends.
    EXPECT_EQ(layout.position(5), 746);

    layout.setSize(5, 210); // and opened again
    EXPECT_EQ(layout.size(5), 210);
    EXPECT_EQ(layout.position(5), 750 - 4 - 210);

    layout.setExtent(850); // a wider container: the stretching pane grows
    EXPECT_EQ(layout.size(5), 210);
    EXPECT_EQ(layout.size(1), 850 - 4 - 210);

    layout.setSize(5, 5000); // never more than the two panes share
    // Clamped to the extent less the bar, 850 - 4 = 846, which leaves the stretching pane nothing.
    EXPECT_EQ(layout.size(5), 846);
    EXPECT_EQ(layout.size(1), 0);
}

TEST(PaneLayout, FirstPaneOwnsTheBarAfterIt)
{
    PaneLayout layout;
    layout.addPane(4, 10, false); // a toolbar pane on top
    layout.addPane(2, 100, true);
    layout.addPane(3, 100, false);
    layout.setExtent(300);
    // For the first pane the position is the bar after it, so setting it also sets that pane's
    // size.
    layout.setPosition(4, 57);
    EXPECT_EQ(layout.size(4), 57);
    EXPECT_EQ(layout.position(4), 57);
    EXPECT_EQ(layout.size(3), 100);
    layout.setPosition(3, 200); // the bar before pane 3
    EXPECT_EQ(layout.size(2), 200 - 57);
    EXPECT_EQ(layout.size(3), 100);
    EXPECT_EQ(layout.position(3), 200);
    EXPECT_THROW(layout.size(9), Error);
}

TEST(ElasticOne, PaneValuesRoundTripInTwips)
{
    QWidget window;
    window.resize(746, 256);
    auto *sizer = new ElasticOne(Qt::Horizontal, &window);
    sizer->resize(746, 256);
    auto *monitor = new QWidget;
    monitor->resize(440, 256);
    auto *cues = new QWidget;
    cues->resize(306, 256);
    sizer->AddPane(1, monitor, true);
    sizer->AddPane(5, cues);
    int sizeChanges = 0;
    QObject::connect(sizer, &ElasticOne::SizeChanged, [&] { ++sizeChanges; });

    // Set while the window is still hidden; the value must survive the first layout when the
    // window shows.
    sizer->setPaneValue(5, ElasticOne::PaneSize, 0); // at load, before the window shows
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(sizer->PaneValue(5, ElasticOne::PaneSize), 0);
    EXPECT_EQ(cues->width(), 0);

    struct Case {
        int pixels;
    };
    for (const Case c : {Case{210}, Case{0}, Case{333}}) {
        // Sizes cross the interface in twips, so each pixel width is scaled on the way in and must
        // come back unchanged.
        sizer->setPaneValue(5, ElasticOne::PaneSize, c.pixels * TwipsPerPixelX);
        QApplication::processEvents();
        EXPECT_EQ(sizer->PaneValue(5, ElasticOne::PaneSize), c.pixels * TwipsPerPixelX);
        EXPECT_EQ(cues->width(), c.pixels);
        // The pane's bar stands where the monitor pane ends.
        EXPECT_EQ(sizer->PaneValue(5, ElasticOne::PanePosition), monitor->width() * TwipsPerPixelX);
    }

    window.resize(900, 256);
    sizer->resize(900, 256);
    QApplication::processEvents();
    EXPECT_GE(sizeChanges, 1);
    // The stretching monitor pane took the extra width, so the cue pane keeps its 333.
    EXPECT_EQ(cues->width(), 333);
    EXPECT_THROW(sizer->setPaneValue(7, ElasticOne::PaneSize, 0), Error);
    EXPECT_THROW(sizer->PaneValue(5, 2), Error);
}

TEST(ElasticOne, UserDragIsReadBack)
{
    ElasticOne sizer(Qt::Vertical);
    sizer.resize(200, 300);
    auto *toolbar = new QWidget;
    auto *views = new QWidget;
    sizer.AddPane(4, toolbar);
    sizer.AddPane(2, views, true);
    sizer.setPaneValue(4, ElasticOne::PanePosition, pixelsToTwipsY(57));
    sizer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sizer));
    EXPECT_EQ(toolbar->height(), 57);

    auto *splitter = sizer.findChild<QSplitter *>();
    ASSERT_NE(splitter, nullptr);
    const int handle = splitter->handleWidth();
    // setSizes alone is not a drag, so the test emits splitterMoved as a drag would, and the sizer
    // must read the new sizes back from it.
    splitter->setSizes({80, 300 - 80 - handle});
    emit splitter->splitterMoved(80, 1);
    EXPECT_EQ(sizer.PaneValue(4, ElasticOne::PanePosition), pixelsToTwipsY(80));
}
