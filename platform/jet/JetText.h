#pragma once
// Text rules of the station database: Jet compares, groups and sorts text
// without regard to case, umlauts and "ß" included. Two texts are equal when
// their Unicode case folding is equal ("Straße" = "STRASSE", "Ä" = "ä", but
// "ä" <> "a"); the order sorts by the letters without accents first, so
// "Ärzte" sorts beside "Arzt" and not after "Z".
#include <QString>
#include <string>
#include <vector>

namespace tvl::jet {

// Name under which the collation is registered on every connection; every
// text column of the schema declares it.
inline constexpr const char *kTextCollation = "JETTEXT";

// Collation order of two UTF-8 texts (negative, zero, positive).
int compareText(const char *a, int lenA, const char *b, int lenB);
int compareText(const QString &a, const QString &b);
// The same order worked out byte by byte, without compareText's reading of
// eight ASCII bytes at a time; the yardstick that shortcut is tested against.
int compareTextBytewise(const char *a, int lenA, const char *b, int lenB);

// A stored UTF-8 text as it is, a leading U+FEFF included (QString::fromUtf8
// would drop it, and a value would not read back as it was written).
QString storedText(const char *utf8, qsizetype bytes);

// Case folding of a UTF-8 text into code points.
void foldText(const char *s, int len, std::u32string &out);

// A Jet LIKE pattern: "*" any text, "?" any one character, "#" one digit,
// "[abc]", "[a-z]" and "[!abc]" character lists; the rest matches itself
// without regard to case.
class LikePattern {
public:
    explicit LikePattern(const char *pattern, int len);
    bool matches(const char *text, int len) const;

private:
    struct Token {
        enum Kind { Literal, AnyText, AnyChar, Digit, List } kind;
        std::u32string chars;                              // Literal: folded text
        std::vector<std::pair<char32_t, char32_t>> ranges; // List
        bool negated = false;
    };
    bool matchFrom(size_t tok, const char32_t *s, size_t n) const;
    std::vector<Token> m_tokens;
    // Pattern "*literal*" (the usual search) runs as a substring search.
    bool m_substring = false;
    std::string m_byteNeedle; // folded UTF-8 needle when it is ASCII / Latin-1
};

} // namespace tvl::jet
