// The value rules of the jingle slots and panels.
#include "jingles/JingleValues.h"

#include <gtest/gtest.h>

using namespace tvl::jingles;

TEST(JingleValues, PercentTextAndRanges)
{
    // 8099 gives "80 %", so the percentage is cut off rather than rounded. 12000 is capped at "100
    // %".
    EXPECT_EQ(percentText(7500), QStringLiteral("75 %"));
    EXPECT_EQ(percentText(8099), QStringLiteral("80 %"));
    EXPECT_EQ(percentText(0), QStringLiteral("0 %"));
    EXPECT_EQ(percentText(12000), QStringLiteral("100 %"));
    EXPECT_EQ(clampVolume(-5), 0);
    EXPECT_EQ(clampVolume(10001), 10000);
    // Balance is clamped to 1..10000, so 0 and negatives become 1; volume is clamped to 0..10000.
    EXPECT_EQ(clampBalance(0), 1);
    EXPECT_EQ(clampBalance(-7), 1);
    EXPECT_EQ(clampBalance(20000), 10000);
}

TEST(JingleValues, PlayerBalanceRoundsHalvesToEvenWithinThePlayersRange)
{
    // The cases fit (balance - 5000) / divisor rounded half to even. For example, 5003/2 gives 1.5
    // and rounds to 2, while (1 - 5000)/2 gives -2499.5 and rounds to -2500.
    const struct {
        qint32 balance, divisor;
        std::optional<qint32> want;
    } cases[] = {
        {5000, 2, 0},
        {7000, 2, 1000},
        {1, 2, -2500}, // -2499.5 to the even -2500
        {10000, 2, 2500},
        {5003, 2, 2},
        {10000, 1, 5000},
        {1, -1, 4999},
        {7000, 0, std::nullopt}, // no divisor: no balance
        {10000, 0, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(playerBalance(c.balance, c.divisor), c.want) << c.balance << "/" << c.divisor;
}

TEST(JingleValues, CommandTextToleratesRepeatedKeysAndOddPieces)
{
    // The leading & is tolerated. Pieces without = ("junk") or with two ("a=b=c") are dropped.
    // Keys are case-sensitive, so loop and Loop both stay.
    const auto map = commandMap(QStringLiteral("&balance=7000&loop=3&balance=100&junk&a=b=c&Loop=8"));
    EXPECT_EQ(map.Keys(), (QList<QString>{"balance", "loop", "Loop"}));
    EXPECT_EQ(wholeValue(map, QStringLiteral("balance")), 7000); // the first counts
    EXPECT_EQ(wholeValue(map, QStringLiteral("loop")), 3);
    EXPECT_EQ(wholeValue(map, QStringLiteral("missing")), 0);
    EXPECT_EQ(commandMap(QString()).Count(), 0);
    // A fractional value is truncated (2.5 gives 2); a number too large for the result reads as 0.
    EXPECT_EQ(wholeValue(commandMap(QStringLiteral("loop=2.5")), QStringLiteral("loop")), 2);
    EXPECT_EQ(wholeValue(commandMap(QStringLiteral("loop=99999999999")), QStringLiteral("loop")), 0);
}

TEST(JingleValues, RightClickPutsBalanceToTheCentreAndVolumeToTheDefault)
{
    EXPECT_EQ(rightClickPosition(QStringLiteral("Slider.Balance"), 123, 7000), 5000);
    // Volume goes to 10000 minus the given default (7000 gives 3000, 8000 gives 2000). Other
    // sliders keep their current position, 123.
    EXPECT_EQ(rightClickPosition(QStringLiteral("Slider.Volume"), 123, 7000), 3000);
    EXPECT_EQ(rightClickPosition(QStringLiteral("Slider.Volume"), 123, 8000), 2000);
    EXPECT_EQ(rightClickPosition(QStringLiteral("Slider.Other"), 123, 8000), 123);
}
