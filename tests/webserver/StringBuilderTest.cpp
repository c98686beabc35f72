/*
 * Checks cStringBuilder, a text buffer that grows in whole chunks (8192 by default) and keeps its
 * spare capacity after removals until HeapMinimize. The tests read Capacity after appends, inserts
 * and removals to pin down the growth rule. They expect vbrt error number 9 for positions outside
 * the content. They also check that Find, with 1-based results and 0 for no match, looks only at
 * the content.
 */
#include "webserver/cStringBuilder.h"

#include "platform/vbrt/Error.h"
#include "tests/support/ErrorNumber.h"

#include <gtest/gtest.h>

using tvl::test::errorNumberOf;

using tvl::cStringBuilder;

namespace {

} // namespace

TEST(StringBuilder, GrowsByWholeChunks)
{
    cStringBuilder sb;
    EXPECT_EQ(sb.Length(), 0);
    EXPECT_EQ(sb.Capacity(), 0);
    EXPECT_EQ(sb.ChunkSize(), 8192);
    EXPECT_TRUE(sb.toString().isEmpty());

    sb.Append(QStringLiteral("0123456789"));
    EXPECT_EQ(sb.Capacity(), 8192);
    EXPECT_EQ(sb.toString(), QStringLiteral("0123456789"));

    cStringBuilder big;
    big.Append(QString(20000, QLatin1Char('x')));
    // 20000 characters need three chunks of 8192, hence 24576.
    EXPECT_EQ(big.Capacity(), 24576);
    EXPECT_EQ(big.Length(), 20000);

    sb.AppendNL(QStringLiteral("a"));
    // AppendNL adds CR LF after its text.
    EXPECT_EQ(sb.toString(), QStringLiteral("0123456789a\r\n"));
}

TEST(StringBuilder, InsertAndRemoveKeepContentAndRefuseBadPositions)
{
    cStringBuilder sb;
    sb.Append(QStringLiteral("acd"));
    sb.Insert(1, QStringLiteral("b"));
    sb.Insert(sb.Length(), QStringLiteral("e")); // at the end: appends
    EXPECT_EQ(sb.toString(), QStringLiteral("abcde"));

    // Valid insert positions are 0..Length(), so Length() + 1 and -1 fail; on a length of 5,
    // Remove(3, 3) would reach past the end. Each raises error 9 and leaves the text untouched.
    EXPECT_EQ(errorNumberOf<tvl::vbrt::Error>([&] { sb.Insert(sb.Length() + 1, QStringLiteral("x")); }), 9);
    EXPECT_EQ(errorNumberOf<tvl::vbrt::Error>([&] { sb.Insert(-1, QStringLiteral("x")); }), 9);
    EXPECT_EQ(errorNumberOf<tvl::vbrt::Error>([&] { sb.Remove(3, 3); }), 9);
    EXPECT_EQ(sb.toString(), QStringLiteral("abcde"));

    // Remove takes a 0-based start and a count: from "abcde", start 1 with count 2 drops "bc".
    sb.Remove(1, 2);
    EXPECT_EQ(sb.toString(), QStringLiteral("ade"));

    // An insert longer than a chunk into a full buffer grows as needed.
    cStringBuilder full;
    full.setChunkSize(4);
    full.Append(QStringLiteral("abcd"));
    full.Insert(2, QStringLiteral("0123456789"));
    EXPECT_EQ(full.toString(), QStringLiteral("ab0123456789cd"));
    // 14 characters need four chunks of 4, so capacity is 16 rather than the 8 a single extra
    // chunk would give.
    EXPECT_EQ(full.Capacity(), 16);
}

TEST(StringBuilder, RemoveAllThenHeapMinimizeKeepsOneChunk)
{
    cStringBuilder sb;
    sb.Append(QString(20000, QLatin1Char('x')));
    sb.Remove(0, sb.Length());
    EXPECT_EQ(sb.Length(), 0);
    // Removing everything keeps the 24576 already allocated.
    EXPECT_EQ(sb.Capacity(), 24576);
    sb.HeapMinimize();
    // HeapMinimize keeps one chunk even with no content.
    EXPECT_EQ(sb.Capacity(), 8192);

    sb.Append(QStringLiteral("abc"));
    sb.setTheString(QString());
    // Setting an empty string drops the allocation completely, unlike Remove.
    EXPECT_EQ(sb.Capacity(), 0);
    sb.setTheString(QStringLiteral("xyz"));
    EXPECT_EQ(sb.toString(), QStringLiteral("xyz"));

    sb.setChunkSize(0); // ignored: growing must end
    EXPECT_EQ(sb.ChunkSize(), 8192);
}

TEST(StringBuilder, FindSeesOnlyTheContentIncludingItsLastCharacter)
{
    cStringBuilder sb;
    sb.Append(QStringLiteral("abcx"));
    // Positions are 1-based: the "x" ending "abcx" is at 4.
    EXPECT_EQ(sb.Find(QStringLiteral("x"), 0), 4); // a match ending at the last character
    EXPECT_EQ(sb.Find(QStringLiteral("b"), 0), 2);
    // The third argument picks the comparison: with 0 case must match, with 1 "B" finds "b".
    EXPECT_EQ(sb.Find(QStringLiteral("B"), 0, 0), 0);
    EXPECT_EQ(sb.Find(QStringLiteral("B"), 0, 1), 2);
    // A start of 2 passes over the "a" at position 1, so nothing is found.
    EXPECT_EQ(sb.Find(QStringLiteral("a"), 2), 0);

    // Leftovers of removed text in the spare part are never found.
    sb.Remove(2, 2);
    // The content is now "ab", so neither the removed "x" nor any padding blank is found.
    EXPECT_EQ(sb.Find(QStringLiteral("x"), 0), 0);
    EXPECT_EQ(sb.Find(QStringLiteral(" "), 0), 0);
}
