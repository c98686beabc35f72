#include "foundation/Mod_MilliSecToMin.h"

#include <gtest/gtest.h>

#include <limits>

using tvl::FormatMilliseconds;
using tvl::PadNumber;

namespace {

struct TimeCase {
    qint32 ms;
    qint16 mode;
    const char *text;
};

constexpr qint32 Min = std::numeric_limits<qint32>::min();
constexpr qint32 Max = std::numeric_limits<qint32>::max();

const TimeCase timeCases[] = {
    // zero and below: the zero text of each mode
    {0, 2, "00:00"},
    {0, 4, "00:00"},
    {0, 3, "00:00:00"},
    {0, 7, "00:00:000"},
    {-1, 2, "00:00"},
    {-12345, 3, "00:00:00"},
    {-999, 7, "00:00:000"},
    {Min, 4, "00:00"},
    // minute boundary
    {59999, 2, "00:59"},
    {60000, 2, "01:00"},
    // 62 minutes, 3 s, 456 ms in every mode (any unknown mode writes minutes and seconds)
    {3723456, 2, "62:03"},
    {3723456, 3, "62:03:45"},
    {3723456, 7, "62:03:456"},
    {3723456, 4, "1h 02:03"},
    {3723456, 0, "62:03"},
    {3723456, -1, "62:03"},
    // hundredths round down
    {1009, 3, "00:01:00"},
    {245670, 3, "04:05:67"},
    {1009, 7, "00:01:009"},
    // 100 minutes and more keep every digit of the total minutes
    {7500000, 2, "125:00"},
    {7500000, 3, "125:00:00"},
    {7500000, 4, "2h 05:00"},
    {5999999, 2, "99:59"},
    {6000000, 2, "100:00"},
    {Max, 2, "35791:23"},
    {Max, 7, "35791:23:647"},
    {Max, 4, "596h 31:23"},
};

} // namespace

TEST(MilliSecToMin, FormatMillisecondsTable)
{
    for (const TimeCase &c : timeCases)
        EXPECT_EQ(FormatMilliseconds(c.ms, c.mode), QString::fromLatin1(c.text))
            << c.ms << " mode " << c.mode;
}

TEST(MilliSecToMin, PadNumberKeepsTheLastDigitsBehindAtMostThreeZeros)
{
    const struct {
        qint32 number;
        qint16 width;
        const char *text;
    } cases[] = {
        {5, 2, "05"}, {5, 5, "0005"}, {-3, 2, "00"},    {123, 2, "23"},  {7, 3, "007"},
        {0, 1, "0"},  {42, 0, ""},    {Max, 4, "3647"}, {Min, 3, "000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PadNumber(c.number, c.width), QString::fromLatin1(c.text))
            << c.number << " width " << c.width;
}
