/*
 * Checks ImageList, a keyed store of icons scaled to one size with a mask colour made transparent,
 * and Toolbar, whose keyed buttons take their pictures by key from an attached list. Both count
 * indices from 1, refuse duplicate keys and unknown images with distinct error numbers, and keep
 * their contents as they were when they refuse. Clicking a button raises ButtonClick with that
 * button.
 */
#include "platform/widgets/Toolbar.h"
#include "platform/widgets/Error.h"
#include "tests/support/ErrorNumber.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using tvl::test::errorNumberOf;

using namespace tvl::widgets;

namespace {

// An icon template as the skin renders it: a coloured square on the mask colour.
QImage iconOn(const QColor &mask, const QColor &ink, int size = 16)
{
    // An RGB32 image has no alpha, so any transparency in the list's picture can only come from
    // the mask colour.
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(mask);
    // Ink covers 4 to size - 5 in each direction, so on a 16-pixel icon (0, 0) stays mask colour
    // and (8, 8) is ink.
    for (int y = 4; y < size - 4; ++y)
        for (int x = 4; x < size - 4; ++x)
            image.setPixelColor(x, y, ink);
    return image;
}

} // namespace

TEST(ImageList, KeyedImagesWithMaskAndSize)
{
    ImageList list;
    list.setImageWidth(16);
    list.setImageHeight(16);
    list.setMaskColor(QColor(255, 0, 255));
    list.Add(QStringLiteral("ALL.NEWDOC"), iconOn(QColor(255, 0, 255), Qt::green));
    list.Add(QStringLiteral("ALL.DELETE"), iconOn(QColor(255, 0, 255), Qt::red, 32)); // scaled to 16
    EXPECT_EQ(list.Count(), 2);
    // Indices count from 1: the second image added has index 2.
    EXPECT_EQ(list.Item(QStringLiteral("ALL.DELETE")).Index, 2);
    EXPECT_EQ(list.Item(2).Key, "ALL.DELETE");

    const QImage newdoc = list.Item(QStringLiteral("ALL.NEWDOC")).Picture.toImage();
    EXPECT_EQ(newdoc.size(), QSize(16, 16));
    // The corner pixel was filled with the mask colour, so it must come out fully transparent.
    EXPECT_EQ(qAlpha(newdoc.pixel(0, 0)), 0); // the mask colour is transparent
    EXPECT_EQ(newdoc.pixelColor(8, 8), QColor(Qt::green));
    EXPECT_EQ(list.Item(QStringLiteral("ALL.DELETE")).Picture.size(), QSize(16, 16));

    // The key decides, not the picture: a different image under a key already in use is refused.
    EXPECT_EQ(
        errorNumberOf<Error>([&] { list.Add(QStringLiteral("ALL.NEWDOC"), iconOn(Qt::white, Qt::blue)); }),
        Error::KeyNotUnique);
    EXPECT_EQ(errorNumberOf<Error>([&] { list.Add(QStringLiteral("EMPTY"), QImage()); }),
              Error::InvalidPropertyValue);
    EXPECT_EQ(errorNumberOf<Error>([&] { list.Item(QStringLiteral("MISSING")); }), Error::ElementNotFound);
    EXPECT_EQ(list.Count(), 2);
}

TEST(Toolbar, KeyedButtonsTakeTheirIconsFromTheList)
{
    ImageList list;
    list.setMaskColor(QColor(255, 0, 255));
    Toolbar bar;
    // The list is attached while still empty; a button looks its image up when it is added, so
    // only the order of the two Add loops matters.
    bar.setImageList(&list);
    for (const char *key : {"ALL.NEWDOC", "ALL.DELETE", "ALL.ACTIVATE", "RANGE.1", "RANGE.2"})
        list.Add(QString::fromLatin1(key), iconOn(QColor(255, 0, 255), Qt::darkBlue));
    for (const char *key : {"ALL.NEWDOC", "ALL.DELETE", "ALL.ACTIVATE"}) {
        // The first argument is the button's key, the second the key of its image in the list.
        ToolbarButton &b = bar.Add(QString::fromLatin1(key), QString::fromLatin1(key));
        b.setToolTipText(QStringLiteral("tip of ") + QString::fromLatin1(key));
    }
    EXPECT_EQ(bar.Count(), 3);
    EXPECT_EQ(bar.Item(2).Key(), "ALL.DELETE");
    EXPECT_FALSE(bar.Item(QStringLiteral("ALL.NEWDOC")).action()->icon().isNull());
    EXPECT_EQ(bar.Item(QStringLiteral("ALL.ACTIVATE")).action()->toolTip(), "tip of ALL.ACTIVATE");

    // A second button with a key in use, and a button whose image the list lacks, are refused.
    EXPECT_EQ(
        errorNumberOf<Error>([&] { bar.Add(QStringLiteral("ALL.NEWDOC"), QStringLiteral("ALL.NEWDOC")); }),
        Error::KeyNotUnique);
    EXPECT_EQ(
        errorNumberOf<Error>([&] { bar.Add(QStringLiteral("ALL.MISSING"), QStringLiteral("ALL.MISSING")); }),
        Error::ElementNotFound);
    EXPECT_EQ(bar.Count(), 3);
    EXPECT_FALSE(bar.Exists(QStringLiteral("ALL.MISSING")));

    // Switching a button among a series of icons; an unknown one leaves it as it was.
    ToolbarButton &range = bar.Add(QStringLiteral("RANGE"), QStringLiteral("RANGE.1"));
    range.setImage(QStringLiteral("RANGE.2"));
    EXPECT_EQ(range.Image(), "RANGE.2");
    EXPECT_EQ(errorNumberOf<Error>([&] { range.setImage(QStringLiteral("RANGE.6")); }),
              Error::ElementNotFound);
    EXPECT_EQ(range.Image(), "RANGE.2");

    bar.Remove(QStringLiteral("ALL.DELETE"));
    // Four buttons were on the bar once RANGE was added, so removing one leaves three.
    EXPECT_EQ(bar.Count(), 3);
    // Removal closes up the indices: ALL.ACTIVATE moves from 3 to 2.
    EXPECT_EQ(bar.Item(QStringLiteral("ALL.ACTIVATE")).Index(), 2);
    EXPECT_EQ(errorNumberOf<Error>([&] { bar.Remove(QStringLiteral("ALL.DELETE")); }),
              Error::ElementNotFound);
}

TEST(Toolbar, ClickRaisesButtonClickWithTheButton)
{
    ImageList list;
    list.Add(QStringLiteral("ALL.NEWDOC"), iconOn(Qt::white, Qt::black));
    list.Add(QStringLiteral("ALL.DELETE"), iconOn(Qt::white, Qt::black));
    Toolbar bar;
    bar.setImageList(&list);
    bar.Add(QStringLiteral("ALL.NEWDOC"), QStringLiteral("ALL.NEWDOC"));
    bar.Add(QStringLiteral("ALL.DELETE"), QStringLiteral("ALL.DELETE"));
    QStringList clicked;
    QObject::connect(&bar, &Toolbar::ButtonClick, [&](ToolbarButton &b) { clicked << b.Key(); });
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));

    // Each button is shown as a QToolButton for its action; clicking that widget is how a user's
    // click reaches ButtonClick.
    auto *button =
        qobject_cast<QToolButton *>(bar.widgetForAction(bar.Item(QStringLiteral("ALL.DELETE")).action()));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked, QStringList{QStringLiteral("ALL.DELETE")});
}
