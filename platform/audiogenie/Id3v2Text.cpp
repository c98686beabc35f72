/*
 * Reads and writes the text of ID3v2 frames in the four text encodings: 0 Latin-1, 1 UTF-16 with a
 * byte order mark, 2 UTF-16 big endian, and 3 UTF-8. Each reader splits a frame's content with
 * splitStrings at a terminator one or two bytes wide, then hands each piece to decodeString. The
 * order argument carries the byte order of a frame's first marked string on to its later unmarked
 * ones. The writing side (encodingFor, encode, terminator, unsynchronise) is the inverse, and
 * inflated undoes a compressed frame before any of this.
 */
#include "platform/audiogenie/Id3v2Text.h"

#include "platform/vbrt/Codec.h"

#include <taglib/id3v1genres.h>

#include <zlib.h>

namespace tvl::audiogenie::id3v2 {

namespace {

// Each byte pair becomes one code unit, the first byte high under 'B' and low otherwise: bytes 00
// 41 give U+0041 under 'B' and U+4100 under 'L'. A surrogate pair stays as two QChars.
QString fromUtf16(const QByteArray &bytes, char order)
{
    QString text;
    text.reserve(bytes.size() / 2 + 1);
    qsizetype i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        text += QChar(order == 'B' ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
    }
    if (i < bytes.size()) // a last byte alone: its high byte was left out
        text += QChar(char16_t(static_cast<unsigned char>(bytes[i])));
    return text;
}

// How badly a text reads: unpaired surrogates, non-characters, unassigned
// code points and control characters count against it.
int blemishes(const QString &text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A high and low surrogate in order make one valid character and are stepped over whole,
        // so only a lone surrogate is scored.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // Lone surrogates and U+FFFE/U+FFFF weigh 4, other oddities 2; NUL is not counted, since
        // decodeString cuts at it anyway.
        if (c.isSurrogate() || c.unicode() == 0xfffe || c.unicode() == 0xffff)
            n += 4;
        else if (c.category() == QChar::Other_NotAssigned || c.category() == QChar::Other_PrivateUse ||
                 (c.unicode() < 0x20 && c.unicode() != 0))
            n += 2;
    }
    return n;
}

// The tiebreak of guessOrder: how many characters fall below U+0100.
qsizetype narrowCount(const QString &text)
{
    qsizetype n = 0;
    for (const QChar c : text)
        if (c.unicode() < 0x100)
            ++n;
    return n;
}

// The byte order a UTF-16 text without a mark reads cleanly in; little
// endian, as Windows taggers write, when both read alike.
char guessOrder(const QByteArray &bytes)
{
    const QString little = fromUtf16(bytes, 'L');
    const QString big = fromUtf16(bytes, 'B');
    const int l = blemishes(little);
    const int b = blemishes(big);
    if (l != b)
        return l < b ? 'L' : 'B';
    // Bytes 41 00 42 00 read "AB" little endian and U+4100 U+4200 big endian, both without
    // blemish; narrowCount gives 2 against 0, so 'L'.
    return narrowCount(big) > narrowCount(little) ? 'B' : 'L';
}

} // namespace

// Lower case, blanks and NUL fail; a length of 0 passes.
bool isFrameName(const char *id, int length)
{
    for (int i = 0; i < length; ++i) {
        const char c = id[i];
        if ((c < 'A' || c > 'Z') && (c < '0' || c > '9'))
            return false;
    }
    return true;
}

quint32 syncSafe(const unsigned char *p)
{
    // Only the low 7 bits of each byte count, giving 28 bits: 00 00 02 01 is 2*128+1 = 257.
    return quint32(p[0] & 0x7F) << 21 | quint32(p[1] & 0x7F) << 14 | quint32(p[2] & 0x7F) << 7 |
           quint32(p[3] & 0x7F);
}

quint32 bigEndian(const unsigned char *p, int bytes)
{
    quint32 value = 0;
    // Most significant byte first; past four bytes the earliest are shifted out of the 32 bits.
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

int alignmentOf(char encoding)
{
    // Encodings 1 and 2 are UTF-16; 0, 3 and any other byte are one byte wide.
    return encoding == 1 || encoding == 2 ? 2 : 1;
}

QList<QByteArray> splitStrings(const QByteArray &v, int align, int max)
{
    QList<QByteArray> parts;
    qsizetype previous = 0;
    // Stepping by align finds a UTF-16 terminator only on a character boundary: in 41 00 00 42 the
    // 00 00 spans two characters and does not split.
    for (qsizetype i = 0; i + align <= v.size(); i += align) {
        // With max parts the loop stops once max-1 are out, and the rest, terminators and all,
        // becomes the last part: max 2 on "a\0b\0c" gives "a" and "b\0c".
        if (max != 0 && max <= parts.size() + 1)
            break;
        if (v[i] != 0 || (align == 2 && v[i + 1] != 0))
            continue;
        // Two terminators in a row give an empty part.
        parts << v.mid(previous, i - previous);
        previous = i + align;
    }
    // A terminator at the very end leaves previous equal to the size, so no empty part follows; an
    // odd trailing byte in UTF-16 stays in the last part.
    if (previous < v.size())
        parts << v.mid(previous);
    return parts;
}

QString decodeString(QByteArray bytes, char encoding, bool cut, char &order)
{
    QString text;
    if (encoding == 3) {
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        if (cut)
            bytes.chop(vbrt::utf8CutTailLength(bytes));
        text = QString::fromUtf8(bytes);
    } else if (encoding == 1 || encoding == 2) {
        // Encoding 2 is always big endian, whatever mark or order it meets.
        char byteOrder = encoding == 2 ? 'B' : 0;
        if (encoding == 1) {
            const QByteArray mark = bytes.left(2);
            if (mark == "\xFF\xFE" || mark == "\xFE\xFF") {
                byteOrder = mark == "\xFF\xFE" ? 'L' : 'B';
                bytes.remove(0, 2);
                // Only the frame's first mark sets order; a later marked string follows its own
                // mark without changing it.
                if (!order)
                    order = byteOrder;
            } else {
                // A guess is not stored in order, so each unmarked string of a frame with no mark
                // at all is guessed on its own.
                byteOrder = order ? order : guessOrder(bytes);
            }
        }
        // Without cut an odd last byte is kept, and fromUtf16 reads it as a character.
        if (cut && bytes.size() % 2 != 0)
            bytes.chop(1);
        text = fromUtf16(bytes, byteOrder);
        // A high surrogate at the end lost its partner to the cut.
        if (cut && !text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    } else if (encoding == 0) {
        // Any other encoding byte gives an empty text.
        text = QString::fromLatin1(bytes);
    }
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

QStringList textStrings(const QByteArray &content, bool cut)
{
    // Fewer than two bytes: an encoding byte with no text after it.
    if (content.size() < 2)
        return {};
    const char encoding = content[0];
    const int align = alignmentOf(encoding);
    qsizetype last = content.size() - 1; // trailing NULs go, to a whole character
    while (last > 0 && content[last] == 0)
        --last;
    // last becomes the count of text bytes taken from index 1: UTF-16 content 01 41 00 00 00 ends
    // the first loop at 1 and rounds up to 2, so mid(1, 2) is 41 00.
    while (last % align != 0)
        ++last;
    const QList<QByteArray> parts = splitStrings(content.mid(1, last), align, 0);
    QStringList strings;
    char order = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        // Only the last string can end inside a character; all share one order.
        strings << decodeString(parts[i], encoding, cut && i == parts.size() - 1, order);
    }
    return strings;
}

QString genreName(int n)
{
    return n >= 0 && n <= 255 ? QString::fromStdWString(TagLib::ID3v1::genre(n).toWString()) : QString();
}

PictureValue pictureValue(const QByteArray &data, bool v22)
{
    PictureValue p;
    if (data.size() < 2)
        return p;
    const char encoding = data[0];
    qsizetype at = 1;
    if (v22) {
        const QByteArray format = data.mid(1, 3).toUpper();
        // Any format other than PNG is taken for JPEG.
        p.mime = format == "PNG" ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
        at = 4;
    } else {
        const qsizetype end = data.indexOf('\0', at);
        // The mime type is Latin-1 up to its own NUL, whatever the text encoding; with no NUL it
        // takes the rest and the frame ends there.
        p.mime = QString::fromLatin1(data.mid(at, (end < 0 ? data.size() : end) - at));
        at = end < 0 ? data.size() : end + 1;
    }
    // No byte left for the picture type: the mime only, with type kept at 3.
    if (at >= data.size())
        return p;
    p.type = quint8(data[at++]);
    const int align = alignmentOf(encoding);
    // max 2 keeps a NUL inside the picture data from splitting the description off short; only the
    // first part is used.
    const QList<QByteArray> parts = splitStrings(data.mid(at), align, 2);
    char order = 0;
    p.description = parts.isEmpty() ? QString() : decodeString(parts[0], encoding, false, order);
    // The data begins after the description's first aligned terminator, found again here; with
    // none the data stays empty.
    for (qsizetype i = at; i + align <= data.size(); i += align) {
        if (data[i] == 0 && (align == 1 || data[i + 1] == 0)) {
            p.data = data.mid(i + align);
            break;
        }
    }
    return p;
}

QStringList genreStrings(const QStringList &strings)
{
    QStringList genres;
    for (QString s : strings) {
        qsizetype end = 0;
        // Leading references are peeled off one by one: "(17)Rock" drops the 17, whose name
        // repeats the rest, and keeps "Rock"; "(17)" alone keeps "17"; "(300)", "(abc)" and "()"
        // leave nothing.
        while (s.startsWith(u'(') && (end = s.indexOf(u')', 1)) > 0) {
            const QString code = s.mid(1, end - 1);
            s = s.mid(end + 1);
            bool number = false;
            const int n = code.toInt(&number);
            const QString name = number ? genreName(n) : QString();
            const bool byte = number && n >= 0 && n <= 255;
            if (byte && name.isEmpty())
                genres << u'(' + code + u')'; // a genre no list names: kept as written
            else if ((byte && name != s) || code == u"RX" || code == u"CR")
                genres << code;
        }
        // What follows the references, or a string that had none.
        if (!s.isEmpty())
            genres << s;
    }
    return genres;
}

CommentText commentText(const QByteArray &content, bool cut, bool descriptionAlone)
{
    CommentText c;
    // Fewer than 5 bytes leaves no room for a string after the language.
    if (content.size() < 5)
        return c;
    const char encoding = content[0];
    c.language = content.mid(1, 3);
    const QByteArray strings = content.mid(4);
    const int align = alignmentOf(encoding);
    const QList<QByteArray> parts = splitStrings(strings, align, 2);
    // A byte order mark of the description holds for a text without one.
    char order = 0;
    // Two parts only when something follows the description's terminator, since a terminator at
    // the end yields no empty part.
    if (parts.size() == 2) {
        c.description = decodeString(parts[0], encoding, false, order);
        c.text = decodeString(parts[1], encoding, cut, order);
    } else if (descriptionAlone && parts.size() == 1 && strings.endsWith(terminator(encoding)) &&
               strings.size() % align == 0) {
        // Reached only when the strings end on a terminator and on a character boundary; a
        // description with no terminator gives nothing.
        c.description = decodeString(parts[0], encoding, false, order); // a description, no text
    }
    return c;
}

UserTextValue userTextValue(const QByteArray &content, bool cut)
{
    QStringList strings = textStrings(content, cut);
    UserTextValue u;
    u.description = strings.isEmpty() ? QString() : strings.takeFirst();
    // Further values are joined by a blank: "A" and "B" give "A B".
    u.text = strings.join(u' ');
    return u;
}

QString textValue(const QByteArray &id, const QByteArray &content, bool cut)
{
    const QStringList strings = textStrings(content, cut);
    return (id == "TCON" ? genreStrings(strings) : strings).join(u' ');
}

// Any character above U+00FF asks for encoding 1; an empty text gets 0.
char encodingFor(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return 1;
    return 0;
}

QByteArray encode(const QString &text, char encoding)
{
    switch (encoding) {
    case 0:
        return text.toLatin1();
    case 3:
        return text.toUtf8();
    default:
        break;
    }
    QByteArray out;
    out.reserve(text.size() * 2 + 2);
    // Only encoding 1 gets a mark, FF FE, matching the little endian bytes written below; encoding
    // 2 is big endian with no mark.
    if (encoding == 1)
        out.append("\xFF\xFE", 2);
    // Code units go out one by one, so a surrogate pair stays two units in order.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (encoding == 2)
            out.append(char(u >> 8)).append(char(u & 0xff));
        else
            out.append(char(u & 0xff)).append(char(u >> 8));
    }
    return out;
}

QByteArray terminator(char encoding)
{
    return QByteArray(alignmentOf(encoding), '\0');
}

QByteArray undoUnsynchronisation(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size());
    // afterFF is whether the last byte kept was 0xFF; a dropped 0 clears it, so FF 00 00 becomes
    // FF 00.
    bool afterFF = false;
    for (const char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        if (afterFF && c == 0) {
            afterFF = false;
            continue;
        }
        afterFF = c == 0xFF;
        out.append(ch);
    }
    return out;
}

QByteArray unsynchronise(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 16);
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        if (static_cast<unsigned char>(data[i]) != 0xFF)
            continue;
        const bool last = i + 1 == data.size();
        const auto next = last ? 0 : static_cast<unsigned char>(data[i + 1]);
        // A 0 goes in where the next byte is 0 or from 0xE0 on, or after a last 0xFF: FF E0
        // becomes FF 00 E0, FF 00 becomes FF 00 00, FF 41 stays.
        if (last || next == 0 || next >= 0xE0)
            out.append('\0');
    }
    return out;
}

QByteArray inflated(const QByteArray &packed, qint64 limit, bool &cut)
{
    cut = false;
    // Zeroed, so zlib takes its own allocator.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = uInt(packed.size());
    // The room grows with what comes out, up to one byte past the limit
    // (which tells a frame that holds more): a small frame costs little.
    QByteArray out;
    int rc = Z_OK;
    for (;;) {
        // Doubling from 64 KiB, capped at limit+1: with limit 100000 the room is 65536, then
        // 100001, then the loop ends.
        const qint64 room = qMin<qint64>(limit + 1, qMax<qint64>(2 * out.size(), 64 * 1024));
        if (room <= out.size())
            break;
        out.resize(room);
        // Output resumes after what total_out already holds, at the buffer's address after the
        // resize.
        z.next_out = reinterpret_cast<Bytef *>(out.data()) + z.total_out;
        z.avail_out = uInt(room - qint64(z.total_out));
        rc = inflate(&z, Z_FINISH);
        // Z_BUF_ERROR with the output full asks for more room; with room left the input ran out.
        if (rc != Z_BUF_ERROR || z.avail_out != 0)
            break; // the end, damage, or input that ends early
    }
    const qint64 produced = qint64(z.total_out);
    inflateEnd(&z);
    // Z_BUF_ERROR is accepted, so input that ends early still yields what came out.
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return {};
    // More than the limit came out only when the extra byte was filled.
    cut = produced > limit;
    out.truncate(qMin(produced, limit));
    return out;
}

} // namespace tvl::audiogenie::id3v2
