#include "platform/gxmplay/Id3v2Reader.h"

#include "platform/vbrt/Codec.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <id3v1genres.h>

#include <algorithm>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace tvl::gxmplay {

namespace {

const QString kEntrySeparator = QStringLiteral("<NEXTTAG>");
const QString kFieldSeparator = QString(QChar(0xFF)) + QChar(0xFE);

quint32 syncSafe(const unsigned char *p)
{
    return quint32(p[0] & 0x7F) << 21 | quint32(p[1] & 0x7F) << 14 | quint32(p[2] & 0x7F) << 7 |
           quint32(p[3] & 0x7F);
}

quint32 bigEndian(const unsigned char *p, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

bool isFrameName(const char *id, int length)
{
    for (int i = 0; i < length; ++i) {
        const char c = id[i];
        if ((c < 'A' || c > 'Z') && (c < '0' || c > '9'))
            return false;
    }
    return true;
}

// A regular file opened for reading; a pipe or a device is not opened, as
// reading it could block for ever.
class TagFile {
public:
    explicit TagFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        struct stat st {};
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_size = st.st_size;
    }
    ~TagFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TagFile(const TagFile &) = delete;
    TagFile &operator=(const TagFile &) = delete;

    int fd() const { return m_fd; }
    qint64 size() const { return m_size; }

private:
    int m_fd;
    qint64 m_size = 0;
};

// Undoes unsynchronisation: the 0 put in after each 0xFF is dropped. The
// state carries over from one piece to the next, so a 0xFF that ends one
// piece and the 0 that begins the next are seen together.
class Resynchroniser {
public:
    // Bytes of in (available of them) go into out (or are only counted
    // when out is null) at given, until wanted bytes were given; how many of
    // in were used.
    qint64 take(const char *in, qint64 available, char *out, qint64 wanted, qint64 &given)
    {
        qint64 i = 0;
        for (; i < available && given < wanted; ++i) {
            const auto c = static_cast<unsigned char>(in[i]);
            if (m_afterFF && c == 0) { // the 0 put in after 0xFF
                m_afterFF = false;
                continue;
            }
            m_afterFF = c == 0xFF;
            if (out)
                out[given] = char(c);
            ++given;
        }
        return i;
    }

private:
    bool m_afterFF = false;
};

QByteArray undoUnsynchronisation(const QByteArray &data)
{
    QByteArray out(data.size(), Qt::Uninitialized);
    qint64 given = 0;
    Resynchroniser().take(data.constData(), data.size(), out.data(), out.size(), given);
    out.truncate(given);
    return out;
}

// The bytes after the tag header, in order, through a buffer of its own;
// the unsynchronisation of an ID3v2.2 or ID3v2.3 tag (applied to the whole
// tag, frame headers included) is undone on the way.
class TagStream {
public:
    TagStream(int fd, qint64 begin, qint64 end, bool unsynchronised)
        : m_fd(fd), m_pos(begin), m_end(end), m_unsynchronised(unsynchronised),
          m_buffer(std::size_t(std::clamp<qint64>(end - begin, 1, kRun))) // most tags are small
    {
    }

    // Up to n bytes into out, or passed over when out is null; how many there were.
    qint64 take(char *out, qint64 n)
    {
        if (n <= 0)
            return 0;
        if (!out && !m_unsynchronised) {
            const qint64 k = qMin(n, left());
            m_pos += k;
            return k;
        }
        qint64 done = 0;
        while (done < n && (inBuffer() || fill())) {
            const char *data = m_buffer.data() + (m_pos - m_bufferStart);
            const qint64 ready = m_bufferStart + m_bufferLength - m_pos;
            if (!m_unsynchronised) {
                const qint64 k = qMin(n - done, ready);
                std::copy(data, data + k, out + done);
                done += k;
                m_pos += k;
                continue;
            }
            m_pos += m_resynchroniser.take(data, ready, out, n, done);
        }
        return done;
    }
    bool read(char *out, qint64 n) { return take(out, n) == n; }
    bool skip(qint64 n) { return take(nullptr, n) == n; }
    // Bytes of the file left in the tag: as many as take() can still give, or more.
    qint64 left() const { return m_end - m_pos; }
    // n bytes of the file at ahead bytes past the position, which stays.
    // Taken from the run read ahead where it holds them (a small frame's
    // next header), else read on their own.
    bool peek(qint64 ahead, char *out, qint64 n)
    {
        if (ahead < 0 || ahead + n > left())
            return false;
        const qint64 at = m_pos + ahead;
        if (!holds(at, n) && ahead + n <= qint64(m_buffer.size()) && !(fill() && holds(at, n)))
            return false;
        if (!holds(at, n))
            return ::pread(m_fd, out, size_t(n), off_t(at)) == n;
        const char *data = m_buffer.data() + (at - m_bufferStart);
        std::copy(data, data + n, out);
        return true;
    }

private:
    // Bytes of the file read at a time: a tag of many small frames is read
    // in runs of frames, not a read per frame.
    static constexpr qint64 kRun = 256 * 1024;

    bool inBuffer() const { return m_pos >= m_bufferStart && m_pos < m_bufferStart + m_bufferLength; }
    bool holds(qint64 at, qint64 n) const
    {
        return at >= m_bufferStart && at + n <= m_bufferStart + m_bufferLength;
    }
    // Reads the run from the position on.
    bool fill()
    {
        if (m_pos >= m_end)
            return false;
        const qint64 want = qMin(qint64(m_buffer.size()), m_end - m_pos);
        const ssize_t got = ::pread(m_fd, m_buffer.data(), size_t(want), off_t(m_pos));
        if (got <= 0)
            return false;
        m_bufferStart = m_pos;
        m_bufferLength = got;
        return true;
    }

    int m_fd;
    qint64 m_pos;
    qint64 m_end;
    bool m_unsynchronised;
    Resynchroniser m_resynchroniser;
    std::vector<char> m_buffer;
    qint64 m_bufferStart = 0;
    qint64 m_bufferLength = 0;
};

// Inflates up to limit bytes; cut: the frame held more.
QByteArray inflated(const QByteArray &packed, qint64 limit, bool &cut)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    QByteArray out(limit + 1, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const qint64 produced = out.size() - qint64(z.avail_out);
    inflateEnd(&z);
    if (rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return {};
    cut = produced > limit;
    out.truncate(qMin(produced, limit));
    return out;
}

// ID3v2.2 names of the frames read here, as TagLib renames them.
QByteArray renamed(const QByteArray &id, int version)
{
    if (id.size() == 3) {
        static const QHash<QByteArray, QByteArray> v22{{"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TP1", "TPE1"},
                                                       {"TAL", "TALB"}, {"TYE", "TDRC"}, {"TCO", "TCON"},
                                                       {"TBP", "TBPM"}, {"TRK", "TRCK"}, {"COM", "COMM"},
                                                       {"TXX", "TXXX"}, {"PIC", "APIC"}};
        return v22.value(id);
    }
    if (version == 3 && id == "TYER")
        return "TDRC";
    if (version >= 4 && id == "TRDC") // a misspelling of old writers
        return "TDRC";
    return id;
}

struct Frame {
    QByteArray id; // the ID3v2.4 name; empty for an ID3v2.2 frame not read here
    bool v22Picture = false;
    qint64 size = 0;   // the bytes after the frame header
    int flagBytes = 0; // of those, the flag data before the content
    bool compressed = false;
    bool encrypted = false;
    bool unsynchronised = false; // the frame's own (ID3v2.4)
};

// The next frame header; false at the padding, at the end of the tag or at
// a header that cannot be one (TagLib stops there too).
bool nextFrame(TagStream &s, int version, bool tagUnsynchronised, Frame &frame)
{
    const int headerSize = version == 2 ? 6 : 10;
    unsigned char h[10];
    if (s.left() < headerSize || !s.read(reinterpret_cast<char *>(h), headerSize) || h[0] == 0)
        return false;
    frame = Frame();
    int nameLength = version == 2 ? 3 : 4;
    if (version == 3 && h[3] == 0)
        nameLength = 3; // an ID3v2.2 name in an ID3v2.3 tag, as iTunes writes them
    if (!isFrameName(reinterpret_cast<const char *>(h), nameLength))
        return false;
    const QByteArray id(reinterpret_cast<const char *>(h), nameLength);
    frame.v22Picture = id == "PIC";
    frame.id = renamed(id, version);
    if (version == 2) {
        frame.size = bigEndian(h + 3, 3);
    } else if (version == 3) {
        frame.size = bigEndian(h + 4, 4);
        frame.compressed = h[9] & 0x80;
        frame.encrypted = h[9] & 0x40;
        frame.flagBytes = (frame.compressed ? 4 : 0) + (frame.encrypted ? 1 : 0) + (h[9] & 0x20 ? 1 : 0);
    } else {
        frame.size = syncSafe(h + 4);
        if (frame.size > 127) {
            // Some writers put plain sizes into ID3v2.4 tags: the size that
            // lands on the next frame's name is the one meant.
            char next[4];
            if (!(s.peek(frame.size, next, 4) && isFrameName(next, 4))) {
                const qint64 plain = bigEndian(h + 4, 4);
                if (s.peek(plain, next, 4) && isFrameName(next, 4))
                    frame.size = plain;
            }
        }
        frame.compressed = h[9] & 0x08;
        frame.encrypted = h[9] & 0x04;
        frame.unsynchronised = tagUnsynchronised || (h[9] & 0x02);
        frame.flagBytes = (h[9] & 0x40 ? 1 : 0) + (frame.encrypted ? 1 : 0) + (h[9] & 0x01 ? 4 : 0);
    }
    return frame.size > 0 && frame.size <= s.left();
}

// One frame's content while the walk stands on it.
class FrameBody {
public:
    FrameBody(TagStream &s, const Frame &frame) : m_stream(s), m_frame(frame) {}
    const Frame &frame() const { return m_frame; }

    // Up to limit bytes of the content, inflated and with the frame's
    // unsynchronisation undone; cut: the content holds more than that.
    QByteArray read(qint64 limit, bool &cut)
    {
        cut = false;
        m_read = true;
        const qint64 length = m_frame.size - m_frame.flagBytes;
        if (length <= 0 || m_frame.encrypted) {
            m_stream.skip(m_frame.size);
            return {};
        }
        if (!m_stream.skip(m_frame.flagBytes))
            return {};
        if (m_frame.compressed) {
            // Read whole before it is inflated, so never above the picture limit.
            if (length > kPictureLimitBytes) {
                m_stream.skip(length);
                cut = true;
                return {};
            }
            QByteArray packed(length, Qt::Uninitialized);
            if (!m_stream.read(packed.data(), length))
                return {};
            return inflated(m_frame.unsynchronised ? undoUnsynchronisation(packed) : packed, limit, cut);
        }
        const qint64 n = qMin(length, limit);
        QByteArray data(n, Qt::Uninitialized);
        if (!m_stream.read(data.data(), n))
            return {};
        m_stream.skip(length - n);
        cut = length > n;
        return m_frame.unsynchronised ? undoUnsynchronisation(data) : data;
    }
    // Passes over what was not read.
    void finish()
    {
        if (!m_read)
            m_stream.skip(m_frame.size);
    }

private:
    TagStream &m_stream;
    const Frame &m_frame;
    bool m_read = false;
};

// Walks the frames of the tag at the start of the file; visit returns false to stop.
void walkFrames(const TagFile &file, const std::function<bool(FrameBody &)> &visit)
{
    unsigned char h[10];
    if (file.fd() < 0 || file.size() < 10 || ::pread(file.fd(), h, 10, 0) != 10 || h[0] != 'I' ||
        h[1] != 'D' || h[2] != '3' || ((h[6] | h[7] | h[8] | h[9]) & 0x80))
        return;
    const int version = h[3] <= 2 ? 2 : qMin(int(h[3]), 4);
    const bool unsynchronised = h[5] & 0x80;
    TagStream s(file.fd(), 10, qMin(file.size(), 10 + qint64(syncSafe(h + 6))),
                unsynchronised && version <= 3);
    if (version >= 3 && (h[5] & 0x40)) {
        unsigned char e[4];
        if (!s.read(reinterpret_cast<char *>(e), 4))
            return;
        // ID3v2.3 counts the extended header without its size, ID3v2.4 with it.
        const qint64 rest = version == 3 ? qint64(bigEndian(e, 4)) : qint64(syncSafe(e)) - 4;
        if (rest < 0 || !s.skip(rest))
            return;
    }
    Frame frame;
    while (nextFrame(s, version, unsynchronised && version >= 4, frame)) {
        FrameBody body(s, frame);
        const bool more = visit(body);
        body.finish();
        if (!more)
            return;
    }
}

int alignmentOf(char encoding)
{
    return encoding == 1 || encoding == 2 ? 2 : 1;
}

// Splits at the encoding's terminator, as TagLib does: at most max parts (0:
// no limit), and a terminator at the very end gives no empty last part.
QList<QByteArray> splitStrings(const QByteArray &v, int align, int max)
{
    QList<QByteArray> parts;
    qsizetype previous = 0;
    for (qsizetype i = 0; i + align <= v.size(); i += align) {
        if (max != 0 && max <= parts.size() + 1)
            break;
        if (v[i] != 0 || (align == 2 && v[i + 1] != 0))
            continue;
        parts << v.mid(previous, i - previous);
        previous = i + align;
    }
    if (previous < v.size())
        parts << v.mid(previous);
    return parts;
}

// One string of a frame, up to its first NUL. UTF-16 goes by its byte order
// mark or, lacking one, by the order an earlier string of the frame set in
// order (0 when none did: TagLib reads nothing then). cut: the bytes may
// end inside a character, which is dropped.
QString decodeString(QByteArray bytes, char encoding, bool cut, char &order)
{
    QString text;
    if (encoding == 0) {
        text = QString::fromLatin1(bytes);
    } else if (encoding == 3) {
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        if (cut)
            bytes.chop(vbrt::utf8CutTailLength(bytes));
        text = QString::fromUtf8(bytes);
    } else if (encoding == 1 || encoding == 2) {
        char byteOrder = encoding == 2 ? 'B' : 0;
        if (encoding == 1) {
            const QByteArray mark = bytes.left(2);
            if (mark == "\xFF\xFE" || mark == "\xFE\xFF") {
                byteOrder = mark == "\xFF\xFE" ? 'L' : 'B';
                bytes.remove(0, 2);
                if (!order)
                    order = byteOrder;
            } else {
                byteOrder = order;
            }
            if (!byteOrder)
                return QString();
        }
        text.reserve(bytes.size() / 2);
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]);
            const auto b = static_cast<unsigned char>(bytes[i + 1]);
            text += QChar(byteOrder == 'B' ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
        }
        if (cut && !text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

// The strings of a text frame (of a TXXX frame its description first).
// Empty strings are dropped, as TagLib 1.13 drops them, an empty TXXX
// description included: its first value is then taken for the description.
QStringList textStrings(const QByteArray &data, bool cut)
{
    if (data.size() < 2)
        return {};
    const char encoding = data[0];
    const int align = alignmentOf(encoding);
    qsizetype last = data.size() - 1; // trailing NULs go, to a whole character
    while (last > 0 && data[last] == 0)
        --last;
    while (last % align != 0)
        ++last;
    const QList<QByteArray> parts = splitStrings(data.mid(1, last), align, 0);
    QStringList strings;
    char order = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            continue;
        strings << decodeString(parts[i], encoding, cut && i == parts.size() - 1, order);
    }
    return strings;
}

// "(17)Rock(RX)" as TagLib takes a genre apart: a reference that only
// repeats the name after it goes, other numbers and RX, CR stay.
QStringList genreStrings(const QStringList &strings)
{
    QStringList genres;
    for (QString s : strings) {
        qsizetype end = 0;
        while (s.startsWith(u'(') && (end = s.indexOf(u')', 1)) > 0) {
            const QString code = s.mid(1, end - 1);
            s = s.mid(end + 1);
            bool number = false;
            const int n = code.toInt(&number);
            if ((number && n >= 0 && n <= 255 &&
                 QString::fromStdWString(TagLib::ID3v1::genre(n).toWString()) != s) ||
                code == u"RX" || code == u"CR")
                genres << code;
        }
        if (!s.isEmpty())
            genres << s;
    }
    return genres;
}

// "language ÿþ description ÿþ text"
QString commentEntry(const QByteArray &data, bool cut)
{
    if (data.size() < 5)
        return kFieldSeparator + kFieldSeparator;
    const char encoding = data[0];
    QString description;
    QString text;
    const QList<QByteArray> parts = splitStrings(data.mid(4), alignmentOf(encoding), 2);
    if (parts.size() == 2) {
        char order = 0;
        description = decodeString(parts[0], encoding, false, order);
        order = 0;
        text = decodeString(parts[1], encoding, cut, order);
    }
    return QString::fromLatin1(data.mid(1, 3)) + kFieldSeparator + description + kFieldSeparator + text;
}

// "ÿþ description ÿþ text"
QString userTextEntry(const QByteArray &data, bool cut)
{
    QStringList strings = textStrings(data, cut);
    const QString description = strings.isEmpty() ? QString() : strings.takeFirst();
    return kFieldSeparator + description + kFieldSeparator + strings.join(u' ');
}

QString *textField(FileTags &tags, const QByteArray &id)
{
    static const QHash<QByteArray, QString FileTags::*> fields{
        {"TIT2", &FileTags::v2Title}, {"TPE1", &FileTags::v2Artist}, {"TALB", &FileTags::v2Album},
        {"TDRC", &FileTags::v2Year},  {"TCON", &FileTags::v2Genre},  {"TIT1", &FileTags::v2Category},
        {"TBPM", &FileTags::v2Bpm},   {"TRCK", &FileTags::v2Track}};
    const auto it = fields.constFind(id);
    return it == fields.constEnd() ? nullptr : &(tags.*(*it));
}

// The picture's bytes after its frame's mime type (ID3v2.2: image format),
// picture type and description.
QByteArray pictureData(const QByteArray &data, bool v22)
{
    if (data.isEmpty())
        return {};
    const char encoding = data[0];
    qsizetype pos = 1;
    if (v22) {
        pos += 3;
    } else {
        const qsizetype end = data.indexOf('\0', pos);
        if (end < 0)
            return {};
        pos = end + 1;
    }
    if (pos + 1 >= data.size())
        return {};
    ++pos; // the picture type
    const int align = alignmentOf(encoding);
    for (qsizetype i = pos; i + align <= data.size(); i += align) {
        if (data[i] == 0 && (align == 1 || data[i + 1] == 0))
            return data.mid(i + align);
    }
    return {};
}

} // namespace

void readId3v2Tag(const QString &path, FileTags &tags)
{
    const TagFile file(path);
    QSet<QByteArray> taken; // of each text frame the first counts
    QStringList comments;
    QStringList userTexts;
    walkFrames(file, [&](FrameBody &body) {
        const QByteArray &id = body.frame().id;
        bool cut = false; // set by body.read(): the frame held more than was read
        if (id == "APIC") {
            if (body.frame().size > kPictureLimitBytes) {
                tags.largestSkippedPicture = qMax(tags.largestSkippedPicture, body.frame().size);
            } else {
                ++tags.pictureCount;
            }
        } else if (id == "COMM") {
            if (comments.size() < kListEntries) {
                const QByteArray data = body.read(kTextFrameBytes, cut);
                comments << commentEntry(data, cut);
            }
        } else if (id == "TXXX") {
            if (userTexts.size() < kListEntries) {
                const QByteArray data = body.read(kTextFrameBytes, cut);
                userTexts << userTextEntry(data, cut);
            }
        } else if (QString *field = textField(tags, id); field && !taken.contains(id)) {
            taken.insert(id);
            const QByteArray data = body.read(kTextFrameBytes, cut);
            const QStringList strings = textStrings(data, cut);
            *field = (id == "TCON" ? genreStrings(strings) : strings).join(u' ');
        }
        return true;
    });
    // "7/12" is track 7.
    tags.v2Track = tags.v2Track.section(QLatin1Char('/'), 0, 0).trimmed();
    tags.v2Comments = comments.join(kEntrySeparator);
    tags.v2UserTexts = userTexts.join(kEntrySeparator);
}

QByteArray firstPicture(const QString &path)
{
    const TagFile file(path);
    QByteArray picture;
    walkFrames(file, [&](FrameBody &body) {
        if (body.frame().id != "APIC" || body.frame().size > kPictureLimitBytes)
            return true;
        bool cut = false;
        const QByteArray data = body.read(kPictureLimitBytes, cut);
        if (!cut)
            picture = pictureData(data, body.frame().v22Picture);
        return picture.isEmpty();
    });
    return picture;
}

} // namespace tvl::gxmplay
