#include "foundation/PhoneticKey.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

namespace tvl {
namespace phonetic {

namespace {

// One row of the rule table: comma-separated letter groups and the code they
// give. "^" in a group stands for a vowel next to the letter (see MatchRule).
struct Rule {
    std::u16string_view groups;
    std::u16string_view code;
};

// Tried in this order; the first matching row decides.
constexpr std::array<Rule, 33> kRules = {{
    {u"B", u"B"},           // 0
    {u"CIA,CH", u"X"},      // 1
    {u"CI,CE,CY", u"S"},    // 2
    {u"SCH", u"K"},         // 3
    {u"C", u"K"},           // 4
    {u"DGE,DGY,DGI", u"S"}, // 5
    {u"D", u"T"},           // 6
    {u"F", u"F"},           // 7
    {u"GH", u""},           // 8
    {u"GI,GE,GY", u"J"},    // 9
    {u"G", u"K"},           // 10
    {u"^H", u""},           // 11: H after a vowel
    {u"H", u"H"},           // 12
    {u"J", u"J"},           // 13
    {u"CK", u""},           // 14
    {u"K", u"K"},           // 15
    {u"L", u"L"},           // 16
    {u"M", u"M"},           // 17
    {u"N", u"N"},           // 18
    {u"PH", u"F"},          // 19
    {u"P", u"P"},           // 20
    {u"Q", u"K"},           // 21
    {u"R", u"R"},           // 22
    {u"SH,SIO,SIA", u"X"},  // 23
    {u"S", u"S"},           // 24
    {u"TIA,TIO", u"X"},     // 25
    {u"TH", u"T"},          // 26
    {u"T", u"T"},           // 27
    {u"V", u"F"},           // 28
    {u"W^", u"W"},          // 29: W before a vowel
    {u"X", u"KS"},          // 30
    {u"Y^", u"Y"},          // 31: Y before a vowel
    {u"Z", u"S"},           // 32
}};
constexpr int kRowVowelBefore = 11;
constexpr int kRowW = 29;
constexpr int kRowY = 31;

// Initial letter pairs that are removed whole.
constexpr std::u16string_view kSilentStarts = u",KN,GN,PN,AE,WR,";

bool isVowel(char16_t c)
{
    switch (c) {
    case u'A':
    case u'E':
    case u'I':
    case u'O':
    case u'U':
        return true;
    default:
        return false;
    }
}

// Upper case as the key format knows it: one character for one, so "ß" stays.
char16_t upper(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    return QChar::toUpper(c);
}

// The rule table split into its single groups once, plus for each first
// character the rows having a group that starts with it. Rows outside that
// mask cannot match, so skipping them keeps the first-match-in-table-order rule
// while trying only a handful of rows.
struct RuleIndex {
    struct Group {
        std::u16string_view text;
        int row = 0;
    };
    std::array<Group, 48> groups{};
    std::array<int, kRules.size() + 1> firstGroup{}; // groups of row r: [firstGroup[r], firstGroup[r+1])
    std::array<std::uint64_t, 128> rowsByFirst{};
    std::uint64_t rowsOther = 0; // rows with a group starting beyond ASCII
    std::size_t longestGroup = 0;

    constexpr RuleIndex()
    {
        int count = 0;
        for (std::size_t row = 0; row < kRules.size(); ++row) {
            firstGroup[row] = count;
            const std::u16string_view all = kRules[row].groups;
            std::size_t pos = 0;
            while (pos <= all.size()) {
                std::size_t comma = all.find(u',', pos);
                if (comma == std::u16string_view::npos)
                    comma = all.size();
                const std::u16string_view text = all.substr(pos, comma - pos);
                groups[std::size_t(count++)] = {text, int(row)};
                if (!text.empty()) {
                    if (text[0] < 128)
                        rowsByFirst[text[0]] |= std::uint64_t(1) << row;
                    else
                        rowsOther |= std::uint64_t(1) << row;
                }
                if (text.size() > longestGroup)
                    longestGroup = text.size();
                pos = comma + 1;
            }
        }
        firstGroup[kRules.size()] = count;
    }
    constexpr std::uint64_t rowsStartingWith(char16_t first) const
    {
        return first < 128 ? rowsByFirst[first] : rowsOther;
    }
};
constexpr RuleIndex kIndex;

// True when prefix + group + suffix (prefix and suffix 0 for none) equals one
// of the row's groups exactly.
bool rowHas(int row, char16_t prefix, std::u16string_view group, char16_t suffix)
{
    const std::size_t workLength = group.size() + (prefix ? 1 : 0) + (suffix ? 1 : 0);
    for (int g = kIndex.firstGroup[std::size_t(row)]; g < kIndex.firstGroup[std::size_t(row) + 1]; ++g) {
        const std::u16string_view candidate = kIndex.groups[std::size_t(g)].text;
        if (candidate.size() != workLength)
            continue;
        std::size_t at = 0;
        if (prefix && candidate[at++] != prefix)
            continue;
        if (candidate.substr(at, group.size()) != group)
            continue;
        if (suffix && candidate[at + group.size()] != suffix)
            continue;
        return true;
    }
    return false;
}

std::u16string_view matchRule(std::u16string_view group, char16_t previous, bool nextVowelOrEnd, int &advance)
{
    advance = 0;
    // A work text is never shorter than its group, so a group longer than every
    // group of the table matches no row.
    if (group.empty() || group.size() > kIndex.longestGroup)
        return {};
    const bool vowelBefore = isVowel(previous);
    std::uint64_t rows = kIndex.rowsStartingWith(group[0]);
    if (vowelBefore)
        rows |= kIndex.rowsStartingWith(u'^');
    while (rows != 0) {
        const int row = std::countr_zero(rows); // lowest row first: table order
        rows &= rows - 1;
        const char16_t prefix = (row == kRowVowelBefore && vowelBefore) ? u'^' : 0;
        const char16_t suffix = ((row == kRowW || row == kRowY) && nextVowelOrEnd) ? u'^' : 0;
        if (rowHas(row, prefix, group, suffix)) {
            advance = int(group.size()) + (prefix ? 1 : 0) + (suffix ? 1 : 0) - 1;
            return kRules[std::size_t(row)].code;
        }
    }
    return {};
}

using WordBuffer = QVarLengthArray<char16_t, 64>;

// Without blanks (only U+0020) at either end.
QStringView trimBlanks(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == u' ')
        ++from;
    while (to > from && text[to - 1] == u' ')
        --to;
    return text.sliced(from, to - from);
}

// Encodes one word into code (at most four characters); returns its length.
int encodeWord(QStringView word, char16_t (&code)[4])
{
    const QStringView trimmed = trimBlanks(word);
    WordBuffer w;
    w.reserve(trimmed.size());
    for (QChar c : trimmed)
        w.append(upper(c.unicode()));

    qsizetype start = 0;
    const char16_t pair[4] = {u',', w.value(0), w.value(1), u','};
    if (w.size() >= 2 && kSilentStarts.find(std::u16string_view(pair, 4)) != std::u16string_view::npos)
        start = 2;
    else if (!w.isEmpty() && w[0] == u'X')
        w[0] = u'S';
    const std::u16string_view letters(w.constData() + start, std::size_t(w.size() - start));
    const int length = int(letters.size());

    int codeLength = 0;
    int i = 0;
    if (length > 0 && isVowel(letters[0])) {
        code[codeLength++] = letters[0];
        i = 1;
    }

    std::u16string_view previousCode;
    for (; i < length && codeLength < 4; ++i) {
        std::u16string_view found;
        // Near the end of the word the longer lengths give the same group and
        // the same (missing) next letter as the remaining length does, so
        // starting there tries exactly the same matches.
        for (int n = std::min(4, length - i); n >= 1; --n) {
            const std::u16string_view group = letters.substr(std::size_t(i), std::size_t(n));
            const char16_t previous = i > 0 ? letters[std::size_t(i - 1)] : u'-';
            const bool nextVowelOrEnd = i + n >= length || isVowel(letters[std::size_t(i + n)]);
            int advance = 0;
            const std::u16string_view rowCode = matchRule(group, previous, nextVowelOrEnd, advance);
            if (!rowCode.empty()) {
                if (rowCode != previousCode) {
                    for (char16_t c : rowCode)
                        if (codeLength < 4)
                            code[codeLength++] = c;
                }
                i += advance;
                found = rowCode;
                break;
            }
        }
        previousCode = found;
    }
    return codeLength;
}

} // namespace

QString FilterChars(const QString &text, const QString &allowed, const QString &replacement)
{
    // Upper-cased allowed characters: a bit table for Latin-1, a scan beyond.
    QString allowedUpper(allowed.size(), Qt::Uninitialized);
    std::array<std::uint64_t, 4> latin1{};
    for (qsizetype i = 0; i < allowed.size(); ++i) {
        const char16_t c = upper(allowed[i].unicode());
        allowedUpper[i] = QChar(c);
        if (c < 256)
            latin1[c >> 6] |= std::uint64_t(1) << (c & 63);
    }
    const auto isAllowed = [&](char16_t c) {
        if (c < 256)
            return (latin1[c >> 6] >> (c & 63)) & 1;
        return std::uint64_t(allowedUpper.contains(QChar(c)) ? 1 : 0);
    };

    QString result;
    result.reserve(text.size());
    for (QChar ch : text) {
        const char16_t c = upper(ch.unicode());
        if (isAllowed(c))
            result.append(QChar(c));
        else
            result.append(replacement);
    }
    const QStringView trimmed = trimBlanks(result);
    if (trimmed.size() != result.size())
        result = trimmed.toString();
    return result;
}

QString JoinShortWords(const QString &text)
{
    QString result;
    result.reserve(text.size() + 1);
    for (QStringView part : QStringView(text).tokenize(u' ')) {
        if (part.isEmpty()) // parts hold no blanks: empty after trimming means empty
            continue;
        if (part.size() == 1) {
            while (result.endsWith(u' '))
                result.chop(1);
            result.append(part);
        } else {
            result.append(part);
            result.append(u' ');
        }
    }
    return result;
}

QString EncodeWord(QStringView word)
{
    char16_t code[4];
    const int length = encodeWord(word, code);
    return QString(reinterpret_cast<const QChar *>(code), length);
}

QString MatchRule(QStringView group, QChar previous, QStringView next, int &advance)
{
    const bool nextVowelOrEnd = next.isEmpty() || isVowel(next[0].unicode());
    const std::u16string_view code = matchRule(std::u16string_view(group.utf16(), std::size_t(group.size())),
                                               previous.unicode(), nextVowelOrEnd, advance);
    return QString(reinterpret_cast<const QChar *>(code.data()), qsizetype(code.size()));
}

} // namespace phonetic

QString PhoneticKey(const QString &text)
{
    static const QString allowed = QString::fromUtf16(phonetic::kAllowedChars);
    static const QString blank = QStringLiteral(" ");
    const QString joined = phonetic::JoinShortWords(phonetic::FilterChars(text, allowed, blank));

    // Every part, empty ones included, adds its code and one blank; the final
    // trim removes the blanks at both ends only.
    QString key;
    key.reserve(joined.size() + 1);
    for (QStringView part : QStringView(joined).tokenize(u' ')) {
        char16_t code[4];
        const int length = phonetic::encodeWord(part, code);
        key.append(reinterpret_cast<const QChar *>(code), length);
        key.append(u' ');
    }
    return phonetic::trimBlanks(key).toString();
}

} // namespace tvl
