// Keeping a window on top and releasing it, without moving it.
#include "foundation/SetWindowOrder.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(SetWindowOrder, TopmostAndBackWithoutMovingTheWindow)
{
    QWidget w;
    // The window is placed but not yet shown. Setting the order must show it and keep this inside
    // rectangle.
    w.setGeometry(40, 50, 300, 200);
    tvl::SetWindowOrder(&w, tvl::HWND_TOPMOST);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w.geometry(), QRect(40, 50, 300, 200));

    tvl::SetWindowOrder(&w, tvl::HWND_NOTOPMOST);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w.geometry(), QRect(40, 50, 300, 200));

    w.hide();
    // Even HWND_TOP, without topmost, shows a hidden window.
    tvl::SetWindowOrder(&w, tvl::HWND_TOP);
    EXPECT_TRUE(w.isVisible());
    tvl::SetWindowOrder(nullptr, tvl::HWND_TOPMOST); // no window: nothing happens
}

TEST(SetWindowOrder, AWindowNotShownYetOpensWhereItWasPlaced)
{
    // move() places the frame, setGeometry() the inside.
    QWidget moved;
    moved.resize(300, 200);
    moved.move(17, 17);
    tvl::SetWindowOrder(&moved, tvl::HWND_TOPMOST);
    // So the frame's corner is compared here, and the inside only by its size.
    EXPECT_EQ(moved.frameGeometry().topLeft(), QPoint(17, 17));
    EXPECT_EQ(moved.size(), QSize(300, 200));

    QWidget placed;
    placed.setGeometry(40, 50, 300, 200);
    tvl::SetWindowOrder(&placed, tvl::HWND_TOPMOST);
    EXPECT_EQ(placed.geometry(), QRect(40, 50, 300, 200));
}
