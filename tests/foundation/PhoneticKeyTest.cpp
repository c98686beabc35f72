/*
 * Checks a phonetic key, which turns a text into blank-separated codes of at most four letters per
 * word, in two ways: against a literal step-by-step procedure on random texts, and against worked
 * examples. In the literal procedure, phoneticKey upper-cases and filters the text and glues
 * one-letter words to their neighbours. encodeWord then walks each word, trying letter groups from
 * four letters down to one. matchRule looks each group up in the parallel tables kGroups and
 * kCodes. The last tests call the helpers JoinShortWords, FilterChars and MatchRule directly on
 * small inputs.
 */
#include "foundation/PhoneticKey.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using tvl::PhoneticKey;

struct KeyCase {
    const char *text;
    const char *key;
};

void expectKeys(std::initializer_list<KeyCase> cases)
{
    for (const KeyCase &c : cases)
        EXPECT_EQ(PhoneticKey(QString::fromUtf8(c.text)), QString::fromUtf8(c.key)) << "text: " << c.text;
}

// The key procedure written out step by step, string by string, without any of
// the shortcuts the real implementation takes; both must agree on every text.
namespace literal {

// Each row lists comma-separated alternatives that share the code kCodes[row]. A caret marks
// context: "^H" is an H after a vowel, while "W^" and "Y^" are a W or Y before a vowel or at the
// end. Rows with an empty code, such as GH and CK, count as no match.
const QStringList kGroups = {
    "B",  "CIA,CH",     "CI,CE,CY", "SCH",     "C",  "DGE,DGY,DGI", "D", "F",  "GH", "GI,GE,GY", "G",
    "^H", "H",          "J",        "CK",      "K",  "L",           "M", "N",  "PH", "P",        "Q",
    "R",  "SH,SIO,SIA", "S",        "TIA,TIO", "TH", "T",           "V", "W^", "X",  "Y^",       "Z"};
const QStringList kCodes = {"B", "X", "S", "K", "K", "S", "T", "F", "",   "J", "K",
                            "",  "H", "J", "",  "K", "L", "M", "N", "F",  "P", "K",
                            "R", "X", "S", "X", "T", "T", "F", "W", "KS", "Y", "S"};

bool vowel(const QString &letter)
{
    // The empty check matters because any string contains the empty string, so a missing neighbour
    // would otherwise count as a vowel.
    return !letter.isEmpty() && QStringLiteral("AEIOU").contains(letter);
}

QString upper(const QString &text)
{
    QString out;
    // Each character is upper-cased on its own, so ß, which has no one-character upper case, stays
    // ß.
    for (QChar c : text)
        out += QChar(QChar::toUpper(c.unicode()));
    return out;
}

QString trimBlanks(QString text)
{
    while (text.startsWith(' '))
        text.remove(0, 1);
    while (text.endsWith(' '))
        text.chop(1);
    return text;
}

QString matchRule(const QString &group, const QString &previous, const QString &next, int &advance)
{
    for (int row = 0; row < kGroups.size(); ++row) {
        QString work = group;
        // Rows 11, 29 and 31 are the caret rows. The caret is added only when the neighbour
        // qualifies, so "W" before "R" finds no row and returns empty.
        if (row == 11 && vowel(previous))
            work = "^" + work;
        if ((row == 29 || row == 31) && (next.isEmpty() || vowel(next)))
            work += "^";
        // Wrapping both sides in commas matches whole alternatives only, so "C" never matches
        // inside "CIA,CH".
        if (("," + kGroups[row] + ",").contains("," + work + ",")) {
            // The count leaves out the group's first letter, which the caller's loop step
            // consumes. A caret adds one, so "W" before "A" gives 1 and skips the vowel.
            advance = int(work.size()) - 1;
            return kCodes[row];
        }
    }
    advance = 0;
    return {};
}

QString encodeWord(const QString &word)
{
    QString w = upper(trimBlanks(word));
    // A leading KN, GN, PN, AE or WR is dropped whole, so "Knie" becomes "IE". Otherwise a leading
    // X becomes S.
    if (QStringLiteral(",KN,GN,PN,AE,WR,").contains("," + w.left(2) + ",") && w.size() >= 2)
        w = w.mid(2);
    else if (w.left(1) == "X")
        w = "S" + w.mid(1);
    QString code;
    int i = 1;
    // A leading vowel is the only vowel kept, because later vowels have no row and add nothing.
    if (vowel(w.left(1))) {
        code = w.left(1);
        i = 2;
    }
    const int length = int(w.size());
    QString previousCode;
    for (; i <= length; ++i) {
        QString last;
        // Longer groups are tried first, so "SCH" wins over "S". A group whose row has an empty
        // code falls through to shorter groups, as GH does to G.
        for (int n = 4; n >= 1; --n) {
            const QString group = w.mid(i - 1, n);
            const QString previous = i == 1 ? QStringLiteral("-") : w.mid(i - 2, 1);
            const QString next = w.mid(i - 1 + n, 1);
            int advance = 0;
            last = matchRule(group, previous, next, advance);
            if (!last.isEmpty()) {
                // A code equal to the one just before it is dropped. In "ACK" the C gives K and
                // the following K gives K again, so the key is "AK".
                if (last != previousCode)
                    code += last;
                i += advance;
                break;
            }
        }
        // When nothing matched, last is empty, which resets the collapse. In "Anna" the two Ns
        // give N only once.
        previousCode = last;
    }
    // Only the first four characters are kept. For example, "Schwarz" walks SCH to K, W to W
    // (consuming A), R to R and Z to S, giving "KWRS".
    return trimBlanks(code.left(4));
}

QString phoneticKey(const QString &text)
{
    // Any other character, digits and punctuation included, becomes a blank and so separates
    // words.
    const QString allowed = upper(QString::fromUtf8("abcdefghijklmnopqrstuvwxyzäöüß "));
    QString filtered;
    for (QChar c : upper(text))
        filtered += allowed.contains(c) ? QString(c) : QStringLiteral(" ");
    QString joined;
    for (const QString &part : trimBlanks(filtered).split(' ')) {
        if (trimBlanks(part).isEmpty())
            continue;
        // A one-letter word drops the blanks before it and gets none after, so it joins both
        // neighbours: "HARD A DAY" becomes "HARDADAY ".
        if (part.size() == 1) {
            while (joined.endsWith(' '))
                joined.chop(1);
            joined += part;
        } else {
            joined += part + " ";
        }
    }
    QString key;
    // The trailing blank yields an empty last part with an empty code. A word that encodes to
    // nothing, like "KN", leaves two blanks, as in "RK  RL".
    for (const QString &part : joined.split(' '))
        key += trimBlanks(encodeWord(part)) + " ";
    return trimBlanks(key);
}

} // namespace literal

TEST(PhoneticKey, AgreesWithTheStepByStepProcedure)
{
    const QStringList pieces = {"sch", "ch",  "cia", "ci", "ce", "cy", "ck", "c",  "dge", "dgy", "dgi",
                                "d",   "gh",  "gi",  "ge", "gy", "g",  "h",  "ph", "sh",  "sio", "sia",
                                "tia", "tio", "th",  "w",  "y",  "x",  "kn", "gn", "pn",  "ae",  "wr",
                                "a",   "e",   "i",   "o",  "u",  "ä",  "ö",  "ü",  "ß",   "b",   "f",
                                "j",   "k",   "l",   "m",  "n",  "p",  "q",  "r",  "s",   "t",   "v",
                                "z",   " ",   " ",   "  ", "-",  "1",  "é",  "'"};
    // The fixed seed makes every run check the same 20000 texts.
    QRandomGenerator random(20261212);
    for (int i = 0; i < 20000; ++i) {
        QString text;
        const int count = 1 + int(random.bounded(10));
        for (int p = 0; p < count; ++p) {
            QString piece = pieces[random.bounded(pieces.size())];
            if (random.bounded(4) == 0)
                piece = piece.toUpper();
            text += piece;
        }
        // ASSERT stops at the first text on which both keys differ.
        ASSERT_EQ(PhoneticKey(text), literal::phoneticKey(text)) << "text: " << text.toStdString();
    }
}

TEST(PhoneticKey, WorkedExamplesOfTheKeyFormat)
{
    expectKeys({
        {"Nacht", "NXT"},
        {"Schwarz", "KWRS"},
        {"Back to black", "BK T BLK"},
        {"a new day", "ANW TY"},
        {"Ghost", "KHST"},
        {"Knie", "I"},
        {"Rock & Roll", "RK RL"},
        {"Die Ärzte", "T RST"},
        {"AC/DC", "AK TK"},
        {"Xylophon", "SLFN"},
        {"rock kn roll", "RK  RL"},
        {"Hard a day", "HRTT"},
    });
}

TEST(PhoneticKey, TextsWithoutLettersGiveTheEmptyKey)
{
    expectKeys({{"", ""}, {"   ", ""}, {"1999", ""}, {"!?.,;:-_/&%()\"'", ""}, {"42 - 17 / 3", ""}});
}

TEST(PhoneticKey, DigitsAndPunctuationSeparateWords)
{
    expectKeys({
        {"2Pac", "PK"},
        {"Take 5 now", "TK NW"},
        {"Sum 41", "SM"},
        {"Rock'n'Roll", "RKNR"}, // the lone N glues ROCK and ROLL into one word
        {"Blink-182", "BLNK"},
        {"Tom\tPetty", "TM PTY"},
    });
}

TEST(PhoneticKey, UmlautsAndSharpS)
{
    // Umlauts are upper-cased but are no vowels and have no row; "ß" stays one
    // letter without a row (it never becomes SS).
    expectKeys({
        {"Mädchen", "MTXN"},
        {"MÄDCHEN", "MTXN"},
        {"über", "BR"},
        {"Straße", "STR"},
        {"Strasse", "STRS"},
        {"STRAßE", "STR"},
        {"Öl", "L"},
    });
}

TEST(PhoneticKey, LetterGroupRules)
{
    expectKeys({
        {"Ahorn", "ARN"}, // H after a vowel has no code
        {"Bach", "BX"},
        {"Yes", "YS"},       // Y before a vowel consumes it
        {"Wyoming", "YMNK"}, // W before a consonant has no code
        {"Knight", "IKHT"},  // GH: G alone, then H on its own
        {"Philip", "FLP"},
        {"Thomas", "TMS"},
        {"Nation", "NXN"},
        {"Edge", "ES"},
        {"Cindy", "SNTY"},
        {"Xaver", "SFR"},      // initial X becomes S
        {"Wrack", "AK"},       // WR removed, K collapses with the C's K
        {"Aerosmith", "RSMT"}, // AE removed
        {"Kiss", "KS"},
        {"Anna", "AN"},
        {"Max", "MKS"},
    });
}

TEST(PhoneticKey, OneLetterWordsJoinBothNeighbours)
{
    EXPECT_EQ(tvl::phonetic::JoinShortWords(QStringLiteral("HARD A DAY")), QStringLiteral("HARDADAY "));
    EXPECT_EQ(tvl::phonetic::JoinShortWords(QStringLiteral("A NEW DAY")), QStringLiteral("ANEW DAY "));
    // Empty parts between doubled blanks are skipped, so one blank remains.
    EXPECT_EQ(tvl::phonetic::JoinShortWords(QStringLiteral("ROCK  ROLL")), QStringLiteral("ROCK ROLL "));
    expectKeys({{"U 2", "U"}, {"B B King", "BKNK"}});
}

TEST(PhoneticKey, FilterKeepsOnlyLettersUmlautsSharpSAndBlanks)
{
    using tvl::phonetic::FilterChars;
    const QString allowed = QString::fromUtf16(tvl::phonetic::kAllowedChars);
    EXPECT_EQ(FilterChars(QString::fromUtf8(" ab,ü ß-é9 "), allowed, QStringLiteral(" ")),
              QString::fromUtf8("AB Ü ß"));
    // Each disallowed character is replaced by the whole replacement string, so "1" becomes "xy".
    EXPECT_EQ(FilterChars(QStringLiteral("a1b"), allowed, QStringLiteral("xy")), QStringLiteral("AxyB"));
}

TEST(PhoneticKey, MatchRuleReportsTheConsumedLetters)
{
    using tvl::phonetic::MatchRule;
    int advance = -1;
    // SCH consumes two letters beyond its first, so advance is 2.
    EXPECT_EQ(MatchRule(u"SCH", u'-', u"W", advance), QStringLiteral("K"));
    EXPECT_EQ(advance, 2);
    EXPECT_EQ(MatchRule(u"W", u'H', u"A", advance), QStringLiteral("W"));
    EXPECT_EQ(advance, 1);
    EXPECT_EQ(MatchRule(u"W", u'H', u"", advance), QStringLiteral("W"));
    // Before a consonant the W row does not apply, and a plain W has no row.
    EXPECT_EQ(MatchRule(u"W", u'H', u"R", advance), QString());
    EXPECT_EQ(MatchRule(u"H", u'A', u"R", advance), QString());
    // After a consonant, H keeps its code and consumes nothing further.
    EXPECT_EQ(MatchRule(u"H", u'G', u"O", advance), QStringLiteral("H"));
    EXPECT_EQ(advance, 0);
    // The CK row's code is empty, so the caller falls back to C alone.
    EXPECT_EQ(MatchRule(u"CK", u'A', u"", advance), QString());
    EXPECT_EQ(MatchRule(u"X", u'A', u"", advance), QStringLiteral("KS"));
}

} // namespace
