/*
 * Scrambles passwords with a repeating key, each Windows-1252 byte becoming a hex number followed
 * by "%", and in the PS variants hides a position checksum inside the text so a wrong decode can
 * be told apart. It also builds outgoing "key=value&...$$$$" texts and parses incoming ones,
 * either such a text or the query of an HTTP request line, into pairs that Elem and AllElem find
 * by lower-cased name.
 */
#include "webserver/CGI.h"

#include "foundation/GlobalValues.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Strings.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <limits>

namespace tvl {

namespace {

// CgiSetData takes a text ending in this for a name-value text rather than an HTTP request.
const QString kEnd = QStringLiteral("$$$$");
const QString kAmpEscape = QStringLiteral("%38");
const QString kSplitMark = QStringLiteral("<CGISPLIT>");

} // namespace

QString CGI::DefaultScrambleKey()
{
    return QStringLiteral("rt83&2;vbäue472plxwn %mq=5=tzrt yghc91vneb%eö-öwöwlwelmtrwrrbtzbxvbrmdqq");
}

QString CGI::ScrambleKeySetting(GlobalValues &settings)
{
    return settings.GetKeyValue(QStringLiteral("Global"), QStringLiteral("CGI.ScrambleKey"),
                                DefaultScrambleKey());
}

CGI::CGI(const QString &scrambleKey)
    : m_key(vbrt::toWindows1252(scrambleKey.isEmpty() ? DefaultScrambleKey() : scrambleKey))
{
}

// Positions count from 1 and wrap around the key: with a key of 70 codes, k(1) and k(71) are both
// its first code.
int CGI::k(qsizetype j) const
{
    return quint8(m_key[(j - 1) % m_key.size()]);
}

QString CGI::PwdEncode(const QString &text) const
{
    const QByteArray codes = vbrt::toWindows1252(text);
    if (codes.size() < 2)
        return QString();
    QString out;
    for (qsizetype i = 1; i <= codes.size(); ++i) {
        // Two key codes ten places apart are added to each byte: a byte of 65 with key codes 100
        // and 120 gives 285, written "11D%". Sums reach at most 765, three hex digits.
        const int v = quint8(codes[i - 1]) + k(i) + k(i + 10);
        out += QString::number(v, 16).toUpper() + QLatin1Char('%');
    }
    return out;
}

QString CGI::PwdDecode(const QString &text) const
{
    const QStringList pieces = vbrt::Split(text, QStringLiteral("%"));
    // The trailing "%" leaves an empty last piece, so fewer than three pieces means fewer than two
    // numbers; the text then comes back unchanged.
    if (pieces.size() < 3)
        return text;
    QByteArray codes;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        const QString &piece = pieces[i];
        // Only ASCII hex digits, at most 8 of them, pass; anything else, or a result outside
        // 0..255, returns the input unchanged.
        bool ok = !piece.isEmpty() && piece.size() <= 8 &&
                  std::all_of(piece.cbegin(), piece.cend(),
                              [](QChar ch) { return std::isxdigit(ch.unicode()) && ch.unicode() < 128; });
        const qint64 value = ok ? piece.toLongLong(&ok, 16) : 0;
        const qint64 c = value - (k(i + 1) + k(i + 11));
        if (!ok || c < 0 || c > 255)
            return text;
        codes.append(char(c));
    }
    return vbrt::fromWindows1252(codes);
}

QString CGI::TextChecksum(const QString &text)
{
    const QByteArray codes = vbrt::toWindows1252(text);
    qint32 s = 0;
    for (qsizetype i = 1; i <= codes.size(); ++i) {
        const qint64 p = qint64(quint8(codes[i - 1])) * i;
        // Products above 32767 are left out, not cut down: "AB" gives 65*1 + 66*2 = 197.
        if (p <= 32767)
            s += qint32(p);
    }
    return QString::number(s);
}

QString CGI::PwdEncodePS(const QString &password) const
{
    const qsizetype n = password.size();
    // For two or more characters the split point falls between 1 and n - 1, so the checksum never
    // sits at either end: "abc" split at 1 becomes "a%%590%%bc", as 97 + 98*2 + 99*3 = 590.
    qsizetype r = qsizetype(QRandomGenerator::global()->generateDouble() * n);
    if (r == 0)
        r = 1;
    if (r == n)
        r = n - 1;
    r = std::max<qsizetype>(r, 0);
    const QString plain = password.left(r) + QStringLiteral("%%") + TextChecksum(password) +
                          QStringLiteral("%%") + password.mid(r);
    return PwdEncode(plain);
}

QString CGI::PwdDecodePS(const QString &text) const
{
    // The plain text is: start of the password, "%%", checksum digits, "%%",
    // rest of the password. A password may itself hold "%", so every way of
    // finding the digits between two "%%" is tried until the checksum fits.
    const QString s = PwdDecode(text);
    const QString mark = QStringLiteral("%%");
    // Stepping one past each match lets overlapping marks such as "%%%" be tried at both offsets.
    for (qsizetype i = s.indexOf(mark); i >= 0; i = s.indexOf(mark, i + 1)) {
        qsizetype j = i + 2;
        while (j < s.size() && s.at(j).isDigit() && s.at(j).unicode() < 128)
            ++j;
        if (j == i + 2 || !QStringView(s).mid(j).startsWith(mark))
            continue;
        const QString p = s.left(i) + s.mid(j + 2);
        if (TextChecksum(p) == s.mid(i + 2, j - i - 2))
            return p;
    }
    // Returned when no placement of the checksum fits, also when PwdDecode gave its input back.
    return QStringLiteral("error");
}

void CGI::SendDataAdd(const QString &name, const QString &value)
{
    CgiPair pair;
    pair.PairIndex = qint16(SendCount);
    pair.PairKey = name;
    pair.PairValue = QString(value).replace(QLatin1Char('&'), kAmpEscape);
    SendItems.append(pair);
    ++SendCount;
}

QString CGI::SendDataMake() const
{
    QString out;
    for (int i = 0; i < SendCount; ++i) {
        if (i > 0)
            out += QLatin1Char('&');
        out += SendItems[i].PairKey + QLatin1Char('=') + SendItems[i].PairValue;
    }
    // Adding "a" = "1&2" and "b" = "x" gives "a=1%382&b=x$$$$", the "&" inside the value
    // travelling as "%38".
    return out + kEnd;
}

void CGI::CgiSetData(const QString &text)
{
    QString t = text;
    if (t.endsWith(kEnd)) {
        HttpFlag = false;
    } else {
        HttpFlag = true;
        const qsizetype q = t.indexOf(QLatin1Char('?'));
        if (q < 0)
            return;
        // The text from "?" up to and including the first blank is kept, so "GET /p?a=1&b=2
        // HTTP/1.0" leaves "?a=1&b=2 "; without a "?" the pairs from before stay.
        t = t.mid(q);
        const qsizetype blank = t.indexOf(QLatin1Char(' '));
        t = blank < 0 ? QString() : t.left(blank + 1);
    }
    t.remove(kEnd);
    const QStringList pieces = vbrt::Split(t, QStringLiteral("&"));
    // Pairs are kept one after the other, so a piece without "=" between two
    // pairs does not hide the pairs after it from the lookups.
    // The count is a 16-bit number: pairs beyond what it can hold are left out.
    ReceivedItems = QList<CgiPair>(pieces.size() + 1);
    qint16 count = 0;
    for (const QString &piece : pieces) {
        if (count == std::numeric_limits<qint16>::max())
            break;
        const QStringList parts = vbrt::Split(piece, QStringLiteral("="));
        // Only the text between the first and second "=" becomes the value.
        if (parts.size() < 2)
            continue;
        CgiPair &entry = ReceivedItems[count];
        entry.PairKey = parts[0].toLower();
        entry.PairValue = parts[1];
        entry.PairIndex = 0;
        ++count;
    }
    // The count lives in the first entry, which exists even with no pieces because the list has
    // one slot more than pieces.
    ReceivedItems[0].PairCount = count;
}

int CGI::ElemCount() const
{
    return ReceivedItems.isEmpty() ? 0 : ReceivedItems[0].PairCount;
}

QString CGI::Elem(const QString &name) const
{
    const QString key = name.toLower();
    // The first pair with the key wins; a missing key and an empty value both give an empty text.
    for (int i = 0; i < ElemCount(); ++i)
        if (ReceivedItems[i].PairKey == key)
            return QString(ReceivedItems[i].PairValue).replace(kAmpEscape, QStringLiteral("&"));
    return QString();
}

QString CGI::AllElem(const QString &name) const
{
    const QString key = name.toLower();
    QString out;
    // Each match gets the split mark in front: "a=1&a=2" gives "<CGISPLIT>1<CGISPLIT>2", and no
    // match gives an empty text.
    for (int i = 0; i < ElemCount(); ++i)
        if (ReceivedItems[i].PairKey == key)
            out += kSplitMark + QString(ReceivedItems[i].PairValue).replace(kAmpEscape, QStringLiteral("&"));
    return out;
}

} // namespace tvl
