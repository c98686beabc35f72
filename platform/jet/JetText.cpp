#include "platform/jet/JetText.h"

#include <QChar>
#include <QStringDecoder>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tvl::jet {

namespace {

// Decodes one UTF-8 code point; malformed bytes read as themselves.
inline char32_t nextCodePoint(const unsigned char *&p, const unsigned char *end)
{
    const unsigned c = *p++;
    if (c < 0x80)
        return c;
    int extra = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else
        return c;
    for (int i = 0; i < extra; ++i) {
        if (p >= end || (*p & 0xC0) != 0x80)
            return c;
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp;
}

// Folding of the Latin letters, looked up instead of asked of Qt.
struct FoldTable {
    char32_t fold[0x250];
    FoldTable()
    {
        for (char32_t i = 0; i < 0x250; ++i)
            fold[i] = QChar::toCaseFolded(i);
    }
};

// Full case folding of one code point, appended to out.
inline void foldCodePoint(char32_t c, std::u32string &out)
{
    if (c < 0x80) {
        out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return;
    }
    if (c == 0x00DF || c == 0x1E9E) { // ß and capital ẞ fold to "ss"
        out.push_back('s');
        out.push_back('s');
        return;
    }
    static const FoldTable table;
    out.push_back(c < 0x250 ? table.fold[c] : QChar::toCaseFolded(c));
}

// The base letter of a folded code point: its canonical decomposition's
// first character, folded again ("ä" -> "a").
char32_t computeBase(char32_t c)
{
    char32_t base = c;
    for (int depth = 0; depth < 4; ++depth) {
        if (QChar::decompositionTag(base) != QChar::Canonical)
            break;
        const QString d = QChar::decomposition(base);
        if (d.isEmpty())
            break;
        base = d.size() > 1 && d.at(0).isHighSurrogate() ? QChar::surrogateToUcs4(d.at(0), d.at(1))
                                                         : d.at(0).unicode();
    }
    return QChar::toCaseFolded(base);
}

struct BaseTable {
    char32_t base[0x2000];
    BaseTable()
    {
        for (char32_t i = 0; i < 0x2000; ++i)
            base[i] = i < 0x80 ? i : computeBase(i);
    }
};

inline char32_t baseLetter(char32_t c)
{
    static const BaseTable table;
    return c < 0x2000 ? table.base[c] : computeBase(c);
}

inline bool isAscii(const char *s, int len)
{
    for (int i = 0; i < len; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80)
            return false;
    return true;
}

inline unsigned char lowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

thread_local std::u32string tlFoldA, tlFoldB;

// Folds UTF-8 text whose letters are ASCII or Latin-1 (German text, as a
// rule) byte by byte, keeping its length; false for any other text, which
// then takes the general way.
inline bool byteFold(const char *s, int len, char *out)
{
    for (int i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out[i] = char(lowerAscii(c));
        } else if (c == 0xC3 && i + 1 < len) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d == 0x9F) // ß folds to two letters
                return false;
            out[i] = char(c);
            out[i + 1] = char(d >= 0x80 && d <= 0x9E && d != 0x97 ? d + 0x20 : d);
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

void foldText(const char *s, int len, std::u32string &out)
{
    out.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    const auto *end = p + len;
    while (p < end)
        foldCodePoint(nextCodePoint(p, end), out);
}

namespace {

// One code point of ASCII / Latin-1 text; false for anything else and for ß,
// which folds to two letters.
inline bool nextLatin(const unsigned char *s, int len, int &i, char32_t &c)
{
    const unsigned char x = s[i];
    if (x < 0x80) {
        c = x >= 'A' && x <= 'Z' ? x + 32 : x;
        ++i;
        return true;
    }
    if (x != 0xC3 || i + 1 >= len || s[i + 1] == 0x9F)
        return false;
    const unsigned char d = s[i + 1];
    c = 0xC0 + (d & 0x3F);
    if (c <= 0xDE && c != 0xD7)
        c += 0x20;
    i += 2;
    return true;
}

// The collation order for ASCII / Latin-1 text without building folded
// copies; 2 when the text needs the general way.
int compareLatin(const unsigned char *a, int la, const unsigned char *b, int lb)
{
    int i = 0, j = 0, tie = 0;
    while (i < la && j < lb) {
        char32_t x, y;
        if (!nextLatin(a, la, i, x) || !nextLatin(b, lb, j, y))
            return 2;
        if (x == y)
            continue;
        const char32_t bx = baseLetter(x), by = baseLetter(y);
        if (bx != by)
            return bx < by ? -1 : 1;
        if (!tie)
            tie = x < y ? -1 : 1;
    }
    if (i < la || j < lb) {
        // One text goes on: the shorter sorts first, unless what follows
        // needs the general way (it cannot fold to nothing, so the order
        // stands either way).
        return i < la ? 1 : -1;
    }
    return tie;
}

} // namespace

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load8(const unsigned char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Eight ASCII bytes (none above 0x7F) with their capitals in lower case.
inline std::uint64_t lowerAscii8(std::uint64_t w)
{
    const std::uint64_t atLeastA = (w + kEveryByte * (0x80 - 'A')) & kHighBits;
    const std::uint64_t beyondZ = (w + kEveryByte * (0x80 - 'Z' - 1)) & kHighBits;
    return w | ((atLeastA & ~beyondZ) >> 2);
}

// The ASCII front of two texts eight bytes at a time: how many bytes are
// equal without regard to case, or, in diff, the order of the first pair
// that differs (then the result is true). Stops before a group of eight
// that holds anything beyond ASCII; the byte-wise loop goes on from there.
inline bool compareAsciiWords(const unsigned char *x, const unsigned char *y, int n, int &k, int &diff)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    for (; k + 8 <= n; k += 8) {
        const std::uint64_t wx = load8(x + k), wy = load8(y + k);
        if ((wx | wy) & kHighBits)
            return false;
        if (wx == wy)
            continue;
        const std::uint64_t lx = lowerAscii8(wx), ly = lowerAscii8(wy);
        if (lx != ly) {
            const int at = k + std::countr_zero(lx ^ ly) / 8;
            diff = int(lowerAscii(x[at])) - int(lowerAscii(y[at]));
            return true;
        }
    }
    return false;
}

// The ASCII front byte by byte from k on: true, with the order in result,
// when it decides on its own; an equal front leaves no tie to remember.
inline bool compareAsciiBytes(const unsigned char *x, int lenA, const unsigned char *y, int lenB, int &k,
                              int &result)
{
    const int n = std::min(lenA, lenB);
    while (k < n && x[k] < 0x80 && y[k] < 0x80) {
        const int d = int(lowerAscii(x[k])) - int(lowerAscii(y[k]));
        if (d) {
            result = d;
            return true;
        }
        ++k;
    }
    if (k == n && (k == lenA || x[k] < 0x80) && (k == lenB || y[k] < 0x80)) {
        result = lenA - lenB;
        return true;
    }
    return false;
}

// The order of two texts whose first k bytes are ASCII and equal without
// regard to case, and which the ASCII front did not decide.
int compareRest(const char *a, int lenA, const char *b, int lenB, int k)
{
    {
        const auto *x = reinterpret_cast<const unsigned char *>(a);
        const auto *y = reinterpret_cast<const unsigned char *>(b);
        const int r = compareLatin(x + k, lenA - k, y + k, lenB - k);
        if (r != 2)
            return r;
    }
    if (isAscii(a, lenA) && isAscii(b, lenB)) {
        const int n = std::min(lenA, lenB);
        for (int i = 0; i < n; ++i) {
            const int d = int(lowerAscii(a[i])) - int(lowerAscii(b[i]));
            if (d)
                return d;
        }
        return lenA - lenB;
    }
    foldText(a, lenA, tlFoldA);
    foldText(b, lenB, tlFoldB);
    // First the letters without accents, then the folded letters themselves.
    const size_t n = std::min(tlFoldA.size(), tlFoldB.size());
    for (size_t i = 0; i < n; ++i) {
        const char32_t x = baseLetter(tlFoldA[i]), y = baseLetter(tlFoldB[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (tlFoldA.size() != tlFoldB.size())
        return tlFoldA.size() < tlFoldB.size() ? -1 : 1;
    for (size_t i = 0; i < n; ++i)
        if (tlFoldA[i] != tlFoldB[i])
            return tlFoldA[i] < tlFoldB[i] ? -1 : 1;
    return 0;
}

} // namespace

int compareText(const char *a, int lenA, const char *b, int lenB)
{
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    int k = 0, result = 0;
    if (compareAsciiWords(x, y, std::min(lenA, lenB), k, result) ||
        compareAsciiBytes(x, lenA, y, lenB, k, result))
        return result;
    return compareRest(a, lenA, b, lenB, k);
}

int compareTextBytewise(const char *a, int lenA, const char *b, int lenB)
{
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    int k = 0, result = 0;
    if (compareAsciiBytes(x, lenA, y, lenB, k, result))
        return result;
    return compareRest(a, lenA, b, lenB, k);
}

int compareText(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    return compareText(x.constData(), int(x.size()), y.constData(), int(y.size()));
}

QString storedText(const char *utf8, qsizetype bytes)
{
    if (bytes < 3 || std::memcmp(utf8, "\xEF\xBB\xBF", 3) != 0)
        return QString::fromUtf8(utf8, bytes);
    QStringDecoder decode(QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(utf8, bytes));
}

LikePattern::LikePattern(const char *pattern, int len)
{
    std::u32string p;
    {
        const auto *s = reinterpret_cast<const unsigned char *>(pattern);
        const auto *end = s + len;
        while (s < end)
            p.push_back(nextCodePoint(s, end));
    }
    for (size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        if (c == '*') {
            if (m_tokens.empty() || m_tokens.back().kind != Token::AnyText)
                m_tokens.push_back({Token::AnyText, {}, {}, false});
        } else if (c == '?') {
            m_tokens.push_back({Token::AnyChar, {}, {}, false});
        } else if (c == '#') {
            m_tokens.push_back({Token::Digit, {}, {}, false});
        } else if (c == '[' && p.find(']', i + 1) != std::u32string::npos) {
            const size_t close = p.find(']', i + 1);
            Token t{Token::List, {}, {}, false};
            size_t j = i + 1;
            if (j < close && p[j] == '!') {
                t.negated = true;
                ++j;
            }
            if (j == close && !t.negated) { // "[]" matches nothing special: an empty literal
                i = close;
                continue;
            }
            for (; j < close; ++j) {
                std::u32string f;
                foldCodePoint(p[j], f);
                char32_t lo = f[0], hi = f[0];
                if (j + 2 < close && p[j + 1] == '-') {
                    std::u32string g;
                    foldCodePoint(p[j + 2], g);
                    hi = g[0];
                    j += 2;
                }
                t.ranges.emplace_back(lo, hi);
            }
            m_tokens.push_back(std::move(t));
            i = close;
        } else {
            std::u32string f;
            foldCodePoint(c, f);
            if (m_tokens.empty() || m_tokens.back().kind != Token::Literal)
                m_tokens.push_back({Token::Literal, {}, {}, false});
            m_tokens.back().chars += f;
        }
    }
    if (m_tokens.size() == 3 && m_tokens[0].kind == Token::AnyText && m_tokens[1].kind == Token::Literal &&
        m_tokens[2].kind == Token::AnyText) {
        m_substring = true;
        // The needle in byte-folded form, when it has one.
        bool latin = true;
        for (char32_t c : m_tokens[1].chars) {
            if (c < 0x80) {
                m_byteNeedle.push_back(char(c));
            } else if (c >= 0xC0 && c <= 0xFF) {
                m_byteNeedle.push_back(char(0xC3));
                m_byteNeedle.push_back(char(0x80 | (c & 0x3F)));
            } else {
                latin = false;
            }
        }
        if (!latin)
            m_byteNeedle.clear();
    }
}

bool LikePattern::matches(const char *text, int len) const
{
    if (m_substring && !m_byteNeedle.empty()) {
        const int n = int(m_byteNeedle.size());
        if (len < n)
            return false;
        char local[512];
        thread_local std::string big;
        char *buf = local;
        if (len > int(sizeof local)) {
            big.resize(size_t(len));
            buf = big.data();
        }
        if (byteFold(text, len, buf)) {
            const char first = m_byteNeedle[0];
            const char *rest = m_byteNeedle.data() + 1;
            for (const char *p = buf, *last = buf + (len - n); p <= last; ++p) {
                p = static_cast<const char *>(std::memchr(p, first, size_t(last - p + 1)));
                if (!p)
                    return false;
                if (std::memcmp(p + 1, rest, size_t(n - 1)) == 0)
                    return true;
            }
            return false;
        }
    }
    thread_local std::u32string folded;
    foldText(text, len, folded);
    if (m_substring)
        return folded.find(m_tokens[1].chars) != std::u32string::npos;
    return matchFrom(0, folded.data(), folded.size());
}

bool LikePattern::matchFrom(size_t tok, const char32_t *s, size_t n) const
{
    while (tok < m_tokens.size()) {
        const Token &t = m_tokens[tok];
        switch (t.kind) {
        case Token::Literal:
            if (n < t.chars.size() || std::memcmp(s, t.chars.data(), t.chars.size() * sizeof(char32_t)) != 0)
                return false;
            s += t.chars.size();
            n -= t.chars.size();
            break;
        case Token::AnyChar:
            if (n == 0)
                return false;
            ++s;
            --n;
            break;
        case Token::Digit:
            if (n == 0 || *s < '0' || *s > '9')
                return false;
            ++s;
            --n;
            break;
        case Token::List: {
            if (n == 0)
                return false;
            bool in = false;
            for (const auto &r : t.ranges)
                in = in || (*s >= r.first && *s <= r.second);
            if (in == t.negated)
                return false;
            ++s;
            --n;
            break;
        }
        case Token::AnyText:
            if (tok + 1 == m_tokens.size())
                return true;
            for (size_t skip = 0; skip <= n; ++skip)
                if (matchFrom(tok + 1, s + skip, n - skip))
                    return true;
            return false;
        }
        ++tok;
    }
    return n == 0;
}

} // namespace tvl::jet
