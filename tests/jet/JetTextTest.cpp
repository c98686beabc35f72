// The text order's eight-bytes-at-a-time shortcut against the same order
// worked out byte by byte: every index built with the collation depends on
// both giving the same answer for every pair of texts.
#include "platform/jet/JetText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace tvl::jet;

namespace {

int sign(int v)
{
    return (v > 0) - (v < 0);
}

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// Both ways, both orders of the pair; the expected sign when one is given.
void expectSameOrder(const std::string &a, const std::string &b, const int *expected = nullptr)
{
    const int fast = sign(compareText(a.data(), int(a.size()), b.data(), int(b.size())));
    const int slow = sign(compareTextBytewise(a.data(), int(a.size()), b.data(), int(b.size())));
    const int back = sign(compareText(b.data(), int(b.size()), a.data(), int(a.size())));
    const int backSlow = sign(compareTextBytewise(b.data(), int(b.size()), a.data(), int(a.size())));
    EXPECT_EQ(fast, slow) << "a: " << hex(a) << "\nb: " << hex(b);
    EXPECT_EQ(back, backSlow) << "a: " << hex(b) << "\nb: " << hex(a);
    if (expected) {
        EXPECT_EQ(fast, *expected) << "a: " << a << "\nb: " << b;
        EXPECT_EQ(back, -*expected) << "a: " << b << "\nb: " << a;
    }
}

} // namespace

TEST(JetTextOrder, TableOfPairs)
{
    using namespace std::string_literals;
    const struct {
        std::string a, b;
        int order;
    } cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"Straße", "STRASSE", 0},
        {"Ärzte", "Arzt", 1},
        {"Ärzte", "Azur", -1},
        {"abcdefgh", "ABCDEFGH", 0},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", 0},
        {"Interpret 1234 ABCDEF", "interpret 1234 abcdeg", -1},
        {"abcdefgh1", "ABCDEFGH2", -1},
        {"abcdefg[", "abcdefgA", -1}, // '[' follows 'Z', comes before 'a'
        {"abcdefg@", "abcdefgA", -1}, // '@' precedes 'A'
        {"abcdefg`", "abcdefgA", -1}, // '`' precedes 'a'
        {"abcdefg{", "abcdefgZ", 1},
        {"abcdefZh", "abcdefzi", -1},
        {"Abcdefgh", "aBCDEFGH", 0},
        {"axcdefgh", "bxcdefga", -1}, // the first pair that differs decides
        {"abcdefgh", "abcdefgh\0"s, -1},
        {"abcdefg\0h"s, "abcdefg\0H"s, 0},
        {"abcdefgha", "abcdefghä", -1},
        {"abcdefghä", "ABCDEFGHÄ", 0},
        {"abcdefgäx", "abcdefgay", -1}, // the letters decide before the accent
        {"abcdefgäa", "abcdefgaa", 1},
        {"abcdefgßx", "abcdefgssx", 0},
        {"12345678", "123456789", -1},
        {"0000000123456", "0000000123457", -1},
        {"/srv/musik/12/3456/Datei 1.mp3", "/SRV/Musik/12/3456/datei 1.MP3", 0},
        {"/srv/musik/12/3456/", "/srv/musik/12/3457/", -1},
        {"abcdefgh\xc3", "abcdefgh\xc3\xa4", -1},
        {"abcdefg\x80zz", "abcdefg\x80zz", 0},
        {std::string(300, 'x') + "a", std::string(300, 'X') + "B", -1},
        {std::string(300, 'x') + "Ü", std::string(300, 'X') + "ü", 0},
    };
    for (const auto &c : cases)
        expectSameOrder(c.a, c.b, &c.order);
}

// Texts that share a front (ASCII letters in either case, digits,
// punctuation, NUL) and then go on with umlauts, accents, ß, other scripts,
// invalid UTF-8 or another length; the bytes where they part fall before,
// on and after every eight-byte boundary.
TEST(JetTextOrder, RandomPairsGiveTheSameOrderBothWays)
{
    using namespace std::string_literals;
    const std::vector<std::string> pieces = {
        "a",        "A",
        "z",        "Z",
        "m",        "M",
        "0",        "9",
        " ",        "-",
        "_",        "@",
        "[",        "`",
        "{",        "~",
        "\x7f",     "\0"s,
        "ä",        "Ä",
        "ö",        "Ö",
        "ü",        "Ü",
        "ß",        "ẞ",
        "é",        "É",
        "è",        "ç",
        "ñ",        "ø",
        "Å",        "æ",
        "œ",        "Œ",
        "İ",        "ı",
        "Ω",        "я",
        "\xc3",     "\x80",
        "\xff",     "\xc3(",
        "\xe2\x82", "\xf0\x9f\x98\x80",
        "ss",       "SS",
    };
    std::mt19937 random(20261213);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const auto piece = [&](bool asciiOnly) {
        const std::string &p = pieces[size_t(pick(asciiOnly ? 18 : int(pieces.size())))];
        return p;
    };
    // The same letter in the other case, now and then.
    const auto recase = [&](std::string s) {
        for (char &c : s)
            if (pick(3) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                c = char(c ^ 0x20);
        return s;
    };
    for (int round = 0; round < 200000; ++round) {
        std::string front;
        const int frontPieces = pick(5) == 0 ? pick(120) : pick(20);
        const bool asciiFront = pick(4) != 0;
        for (int i = 0; i < frontPieces; ++i)
            front += piece(asciiFront);
        std::string a = front, b = recase(front);
        for (int i = pick(4); i > 0; --i)
            a += piece(pick(2) == 0);
        for (int i = pick(4); i > 0; --i)
            b += piece(pick(2) == 0);
        expectSameOrder(a, b);
        if (HasFailure())
            break;
    }
}
