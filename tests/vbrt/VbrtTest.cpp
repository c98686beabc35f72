// VB run-time rules: number reading and rounding, the code page, strings,
// the keyed containers, Variant texts, print zones and Line Input.
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Collection.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Dictionary.h"
#include "platform/vbrt/LineInput.h"
#include "platform/vbrt/Print.h"
#include "platform/vbrt/Strings.h"
#include "platform/vbrt/Variant.h"
#include "tests/support/ErrorNumber.h"

#include <QStringDecoder>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using tvl::test::errorNumberOf;

using namespace tvl::vbrt;

namespace {
} // namespace

// Blanks, tabs and line feeds inside the number are skipped ("1 2" gives 12, "\t-\n4" gives -4, "7
// e 2" gives 700), while a comma, a second point or a carriage return ends it.
TEST(Val, ReadsTheLeadingNumber)
{
    const struct {
        const char *text;
        double expected;
    } cases[] = {
        {"12abc", 12},      {"&H10", 16},  {"1 2", 12},        {"1,5", 1},     {"abc", 0},
        {" 7", 7},          {"", 0},       {"-3.5e2x", -350},  {"1.2.3", 1.2}, {"\t-\n4", -4},
        {"1e", 1},          {"1D2", 100},  {"+.5", 0.5},       {"- 5", -5},    {"&HFFFF", -1},
        {"&h10000", 65536}, {"&O17", 15},  {"&HFFFFFFFF", -1}, {"&Hzz", 0},    {"--5", 0},
        {"1234.5", 1234.5}, {"12\r3", 12}, {"1e+3", 1000},     {"7 e 2", 700}, {".", 0},
    };
    // "&HFFFF" gives -1 as a 16-bit value, "&h10000" no longer fits 16 bits and gives 65536, and
    // "&HFFFFFFFF" gives -1 at 32 bits; "D" marks an exponent like "E"; an exponent without digits
    // is dropped ("1e" is 1); "--5" reads nothing and gives 0.
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(Val(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// Val itself gives infinity for an exponent past the double range; only CLng raises, with the
// overflow number.
TEST(Val, HugeExponentOverflowsInCLng)
{
    EXPECT_TRUE(std::isinf(Val("1e999")));
    EXPECT_EQ(errorNumberOf<Error>([] { CLng(Val("1e999")); }), errOverflow);
}

// Halves go to the even neighbour in both directions: 2.5 gives 2, 3.5 gives 4, -0.5 gives 0.
TEST(CLng, RoundsHalvesToEvenAndChecksTheRange)
{
    const struct {
        double value;
        qint32 expected;
    } cases[] = {{2.5, 2},
                 {3.5, 4},
                 {-2.5, -2},
                 {-3.5, -4},
                 {1234.5, 1234},
                 {1235.5, 1236},
                 {0.4999, 0},
                 {-0.5, 0},
                 {2147483647.4, 2147483647},
                 {-2147483648.5, -2147483648LL}};
    for (const auto &c : cases)
        EXPECT_EQ(CLng(c.value), c.expected) << c.value;

    // 2147483647.5 rounds to the even 2147483648, one past the Long range, so it overflows, while
    // -2147483648.5 rounds to the even -2147483648 and fits; NaN overflows too.
    for (const double bad : {2147483647.5, -2147483649.0, 1e10, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(errorNumberOf<Error>([&] { CLng(bad); }), errOverflow) << bad;
    // CInt keeps the 16-bit range: 32767.5 rounds to the even 32768 and overflows.
    EXPECT_EQ(CInt(32767.4), 32767);
    EXPECT_EQ(errorNumberOf<Error>([] { CInt(32767.5); }), errOverflow);
}

// SettingLong rounds as CLng does, then checks the result against low and high inclusive; a result
// outside, infinity or NaN gives the default and raises nothing.
TEST(SettingLong, ANumberThatDoesNotFitGivesTheDefaultAndNothingRaises)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double number;
        qint32 low, high, expected; // default 7
    } cases[] = {
        {1234.5, 0, 10000, 1234}, // rounded as CLng rounds
        {10000.4, 0, 10000, 10000},
        {10000.6, 0, 10000, 7},
        {-1, 0, 10000, 7},
        {-0.5, 0, 10000, 0},
        {0, 1, 300, 7},
        {-1, -1, 5, -1},
        {2147483647.4, 0, 2147483647, 2147483647},
        {2147483647.5, 0, 2147483647, 7},
        {1e10, -2147483647 - 1, 2147483647, 7},
        {-1e10, -2147483647 - 1, 2147483647, 7},
        {inf, -2147483647 - 1, 2147483647, 7},
        {-inf, -2147483647 - 1, 2147483647, 7},
        {nan, -2147483647 - 1, 2147483647, 7},
    };
    // Example: 10000.6 rounds to 10001, above the high of 10000, so the default 7 comes back; -0.5
    // rounds to 0, which lies inside.
    for (const auto &c : cases)
        EXPECT_EQ(SettingLong(c.number, 7, c.low, c.high), c.expected) << c.number << " " << c.low;
    // With only a default given, these texts give the default rather than raising overflow.
    EXPECT_EQ(SettingLong(Val("99999999999"), 7), 7);
    EXPECT_EQ(SettingLong(Val("&H1FFFFFFFF"), 7), 7);
    EXPECT_EQ(SettingLong(Val("abc"), 7), 0); // no number reads as 0, as the run time reads it
}

// The 256 bytes decode to 256 characters and encode back unchanged; in the range 0x80 to 0x9F
// bytes stand for characters such as the euro sign, U+20AC.
TEST(Windows1252, EveryByteRoundTripsAndTheHighRangeMapsToItsCharacters)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const QString text = fromWindows1252(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(toWindows1252(text), all);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_EQ(text[0x9F], QChar(0x0178));
    EXPECT_EQ(text[0xE4], QChar(u'ä'));

    // A character the code page lacks becomes "?" on encoding, while "ö", "ß" and "€" each get
    // their single byte.
    EXPECT_EQ(toWindows1252(QStringLiteral("Größe €5 ✓")), QByteArray("Gr\xF6\xDF"
                                                                      "e \x80"
                                                                      "5 ?"));
    // One character without a byte is enough to make the text not fit.
    EXPECT_FALSE(fitsWindows1252(QStringLiteral("✓")));
    EXPECT_TRUE(fitsWindows1252(QStringLiteral("Müller €")));
}

// Texts are converted several characters at a time: a character of each
// kind (its own byte, one of the high range, one the code page lacks) at
// every place of ASCII texts of every short length comes out as it does
// alone.
TEST(Windows1252, EachCharacterConvertsAsAloneWhereverItStands)
{
    // Each case holds the character, the byte it must become and whether it fits; U+0081 keeps its
    // byte 0x81, U+0080 has none because 0x80 stands for the euro sign, and U+0100 lies above the
    // single-byte range.
    const struct {
        char16_t c;
        char byte;
        bool fits;
    } cases[] = {{u'a', 'a', true},         {u'ä', '\xE4', true},    {u'\u20AC', '\x80', true},
                 {u'\u0081', '\x81', true}, {u'\u0080', '?', false}, {u'\u2713', '?', false},
                 {u'\u00FF', '\xFF', true}, {u'\u0100', '?', false}};
    for (const auto &one : cases) {
        // Lengths 1 to 13 with the character at every position, so each place within a group
        // converted at once is tried.
        for (int length = 1; length <= 13; ++length) {
            for (int at = 0; at < length; ++at) {
                QString text(length, QLatin1Char('x'));
                text[at] = QChar(one.c);
                QByteArray expected(length, 'x');
                expected[at] = one.byte;
                SCOPED_TRACE(QString::number(one.c, 16).toStdString() + " at " + std::to_string(at) + " of " +
                             std::to_string(length));
                EXPECT_EQ(toWindows1252(text), expected);
                EXPECT_EQ(fitsWindows1252(text), one.fits);
            }
        }
    }
    // An empty text encodes to empty bytes and counts as fitting.
    EXPECT_EQ(toWindows1252(QString()), QByteArray());
    EXPECT_TRUE(fitsWindows1252(QString()));
}

// Valid UTF-8 is read as such and reported through the flag; other bytes are read as Windows-1252;
// a leading UTF-8 byte order mark is dropped and still counts as UTF-8.
TEST(Windows1252, DecodeTextPrefersUtf8AndFallsBack)
{
    bool utf8 = false;
    EXPECT_EQ(decodeText(QByteArray("M\xC3\xBCller"), &utf8), QStringLiteral("Müller"));
    EXPECT_TRUE(utf8);
    EXPECT_EQ(decodeText(QByteArray("M\xFCller"), &utf8), QStringLiteral("Müller"));
    EXPECT_FALSE(utf8);
    EXPECT_EQ(decodeText(QByteArray("\xEF\xBB\xBFx=1"), &utf8), QStringLiteral("x=1"));
    EXPECT_TRUE(utf8);
}

// Every lead and second byte, the rest of the sequence filled with
// continuation bytes: a sequence counts as well-formed exactly when a strict
// decoder takes it as one character.
TEST(Utf8, SequenceLengthAcceptsExactlyTheWellFormedSequences)
{
    // 65536 pairs of lead and second byte, each followed by three continuation bytes so that any
    // claimed length up to four has bytes to check.
    for (int lead = 0; lead < 256; ++lead) {
        for (int second = 0; second < 256; ++second) {
            QByteArray bytes;
            bytes += char(lead);
            bytes += char(second);
            bytes += "\x80\x80\x80";
            const int claimed = utf8LeadLength(uchar(lead));
            // The claimed bytes count as well-formed only when the strict decoder reports no
            // error, yields one code point and re-encoding gives the same bytes back.
            QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString one = claimed > 0 ? strict.decode(bytes.left(claimed)) : QString();
            const bool wellFormed = claimed > 0 && !strict.hasError() && one.toUcs4().size() == 1 &&
                                    one.toUtf8() == bytes.left(claimed);
            // utf8SequenceLength must give the claimed length for a well-formed sequence and 0
            // otherwise, also whenever utf8LeadLength claims no length.
            ASSERT_EQ(utf8SequenceLength(bytes, 0), wellFormed ? claimed : 0) << lead << ' ' << second;
            // Cut short by the end of the bytes, no sequence is well-formed.
            if (claimed > 1)
                ASSERT_EQ(utf8SequenceLength(bytes.left(claimed - 1), 0), 0) << lead << ' ' << second;
        }
    }
}

// utf8CutTailLength counts the bytes at the end that start a character without finishing it; 0
// when the last character is whole or no lead is in reach.
TEST(Utf8, CutTailLengthCountsTheBytesOfACharacterTheEndCutsInTwo)
{
    const struct {
        const char *bytes;
        qsizetype cut;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"M\xC3\xBC", 0},        // ü whole
        {"M\xC3", 1},            // ü cut after its lead
        {"\xE2\x82", 2},         // € cut after two of three
        {"x\xF0\x9F\x98", 3},    // an emoji cut after three of four
        {"\xF0\x9F\x98\x80", 0}, // the emoji whole
        {"\x80\x80\x80\x80", 0}, // continuation bytes only: no lead in reach
        {"\xC0", 1},             // a lead counts by its high bits alone
        {"\xC3\xBC\xBC", 0},     // one continuation byte too many cuts nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(utf8CutTailLength(QByteArray(c.bytes)), c.cut) << c.bytes;
}

// Without a delimiter the text splits at blanks; an empty text gives no items, an empty delimiter
// the whole text as one item.
TEST(Strings, SplitFollowsTheVbRules)
{
    EXPECT_TRUE(Split("").isEmpty());
    EXPECT_EQ(Split("a b"), QStringList({"a", "b"}));
    // Empty fields are kept, a trailing delimiter's too: "a,,b," gives four items.
    EXPECT_EQ(Split("a,,b,", ","), QStringList({"a", "", "b", ""}));
    EXPECT_EQ(Split("a,b", ""), QStringList({"a,b"}));
    // A limit of 2 stops after the first split and leaves the rest whole; a limit of 0 gives no
    // items.
    EXPECT_EQ(Split("a,b,c,d", ",", 2), QStringList({"a", "b,c,d"}));
    EXPECT_TRUE(Split("a,b", ",", 0).isEmpty());
    // Binary compare is the default and matches case exactly, so "X" does not split; Text compare
    // splits at both.
    EXPECT_EQ(Split("aXbxc", "x"), QStringList({"aXb", "c"}));
    EXPECT_EQ(Split("aXbxc", "x", -1, CompareMethod::Text), QStringList({"a", "b", "c"}));
}

// Only blanks go: tabs and line feeds stay, and a tab at either edge shields the blanks behind it.
TEST(Strings, TrimRemovesBlanksOnly)
{
    EXPECT_EQ(Trim("  a b  "), "a b");
    EXPECT_EQ(Trim("\t a \n"), "\t a \n");
    EXPECT_EQ(LTrim("  a  "), "a  ");
    EXPECT_EQ(RTrim("  a  "), "  a");
}

// Add takes item, key, before and after, with positions counting from 1.
TEST(Collection, KeysIgnoreCaseAndErrorsCarryVbNumbers)
{
    Collection<int> c;
    c.Add(1, "One");
    c.Add(3, "three");
    // Before position 2 puts 2 between 1 and 3; after position 3 puts 0 at the end, giving 1, 2,
    // 3, 0.
    c.Add(2, "Two", 2);                   // before position 2
    c.Add(0, QString(), std::nullopt, 3); // after position 3, no key
    ASSERT_EQ(c.Count(), 4);
    QList<int> order;
    for (int v : c)
        order << v;
    EXPECT_EQ(order, QList<int>({1, 2, 3, 0}));
    EXPECT_EQ(c.Item("ONE"), 1);
    EXPECT_EQ(c.Item(3), 3);
    EXPECT_TRUE(c.Contains("tWo"));

    // A key differing only in case counts as taken; a missing key and an index of 0 or past Count
    // raise different errors.
    EXPECT_EQ(errorNumberOf<Error>([&] { c.Add(9, "one"); }), errKeyAlreadyAssociated);
    EXPECT_EQ(errorNumberOf<Error>([&] { c.Item("missing"); }), errInvalidProcedureCall);
    EXPECT_EQ(errorNumberOf<Error>([&] { c.Item(5); }), errSubscriptOutOfRange);
    EXPECT_EQ(errorNumberOf<Error>([&] { c.Item(0); }), errSubscriptOutOfRange);

    c.Remove("TWO");
    // After removing "Two" the items are 1, 3, 0; removing position 1 leaves 3, 0, so item 1 is
    // now 3.
    c.Remove(1);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.Item(1), 3);
    EXPECT_FALSE(c.Contains("one"));
    c.Add(7, "one"); // the key is free again
    EXPECT_EQ(c.Item("One"), 7);
}

// Keys stay in insertion order and, compared in binary by default, "b" and "B" are two keys.
TEST(Dictionary, KeepsOrderComparesExactlyAndAddsOnRead)
{
    Dictionary<> d;
    d.Add("b", 1);
    d.Add("a", 2);
    d.Add("B", 3);
    EXPECT_EQ(d.Keys(), QStringList({"b", "a", "B"}));
    EXPECT_EQ(errorNumberOf<Error>([&] { d.Add("a", 9); }), errKeyAlreadyAssociated);
    EXPECT_EQ(d.Item("a").toLong(), 2);

    EXPECT_FALSE(d.Exists("c"));
    // Item on a missing key adds it with an empty value, so Count rises to 4.
    EXPECT_TRUE(d.Item("c").isEmpty()); // reading adds the key
    EXPECT_TRUE(d.Exists("c"));
    EXPECT_EQ(d.Count(), 4);
    EXPECT_TRUE(d.value("z").isEmpty());
    EXPECT_FALSE(d.Exists("z")); // value() reads without adding

    // Assigning through [] replaces the value of an existing key; its place in Keys stays.
    d["a"] = QStringLiteral("x");
    d.Remove("b");
    EXPECT_EQ(d.Keys(), QStringList({"a", "B", "c"}));
    EXPECT_EQ(d.Item("a").toString(), "x");
    // Removing a key that is gone raises element not found.
    EXPECT_EQ(errorNumberOf<Error>([&] { d.Remove("b"); }), errElementNotFound);

    // With Text compare "KEY" clashes with "Key", and "kEy" finds it.
    Dictionary<int> text(DictionaryCompare::Text);
    text.Add("Key", 1);
    EXPECT_EQ(errorNumberOf<Error>([&] { text.Add("KEY", 2); }), errKeyAlreadyAssociated);
    EXPECT_EQ(text.Item("kEy"), 1);
}

// Empty gives "" and 0, True gives -1 as a number, and doubles print with at most 15 significant
// digits, large ones in E notation.
TEST(Variant, ConvertsAsTheRunTimeDoes)
{
    EXPECT_EQ(Variant().toString(), "");
    EXPECT_EQ(Variant().toDouble(), 0);
    EXPECT_EQ(Variant(true).toString(), "True");
    EXPECT_EQ(Variant(true).toDouble(), -1);
    EXPECT_EQ(Variant(0.1).toString(), "0.1");
    EXPECT_EQ(Variant(2.0).toString(), "2");
    EXPECT_EQ(Variant(1.0 / 3).toString(), "0.333333333333333");
    EXPECT_EQ(Variant(1e20).toString(), "1E+20");
    EXPECT_EQ(Variant(-7).toString(), "-7");
    // " 2.5 " reads as 2.5 and rounds to the even 2.
    EXPECT_EQ(Variant(QStringLiteral(" 2.5 ")).toLong(), 2);
    // A 64-bit integer past the Long range is kept as a Double.
    EXPECT_EQ(Variant(5000000000LL).type(), Variant::Type::Double);
    // Null raises invalid use of Null when read as text; a text that is no number raises type
    // mismatch when read as a Double.
    EXPECT_EQ(errorNumberOf<Error>([] { Variant::Null().toString(); }), errInvalidUseOfNull);
    EXPECT_EQ(errorNumberOf<Error>([] { Variant("abc").toDouble(); }), errTypeMismatch);
    EXPECT_TRUE(Variant("12").isNumeric());
    EXPECT_FALSE(Variant("12a").isNumeric());
    // Null survives the trip through QVariant, and a QVariant int compares equal to the same
    // Variant.
    EXPECT_TRUE(Variant::fromQVariant(Variant::Null().toQVariant()).isNull());
    EXPECT_EQ(Variant::fromQVariant(QVariant(42)), Variant(42));
}

// Zones are 14 columns wide: each item starts at the first multiple of 14 beyond the end of the
// one before, so after "ab" (end 2) comes 14, after 16 characters 28, after exactly 14 also 28.
TEST(Print, ItemsStartAtTheNextZone)
{
    EXPECT_EQ(printZones({"ab", "cd"}), "ab            cd");
    // Longer than its zone: the next item goes to the zone after its end.
    EXPECT_EQ(printZones({"0123456789ABCDEF", "x"}), "0123456789ABCDEF            x");
    // Exactly one zone wide: the next item still moves on by a zone.
    EXPECT_EQ(printZones({"0123456789ABCD", "x"}).indexOf('x'), 28);
    // Numbers: a blank for the sign and one after.
    EXPECT_EQ(printZones({"Job", 5, "Fehler"}), "Job            5            Fehler");
    // A number gets a leading blank for its sign, replaced by "-" when negative, and a trailing
    // blank, which is why "5" stands at column 15 after "Job".
    EXPECT_EQ(printItem(-5), "-5 ");
    // Null prints as its name instead of raising.
    EXPECT_EQ(printItem(Variant::Null()), "Null");
}

// CR LF, CR and LF each end one line; a final line end adds no empty line, so "\r\n\r" gives two
// empty lines and an empty text none.
TEST(LineInput, AcceptsEveryLineEnd)
{
    EXPECT_EQ(splitLines("a\r\nb\rc\nd"), QList<QByteArray>({"a", "b", "c", "d"}));
    EXPECT_EQ(splitLines("a\n\nb\r\n"), QList<QByteArray>({"a", "", "b"}));
    EXPECT_EQ(splitLines("\r\n\r"), QList<QByteArray>({"", ""}));
    EXPECT_TRUE(splitLines("").isEmpty());
}
