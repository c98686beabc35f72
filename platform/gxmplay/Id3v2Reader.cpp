#include "platform/gxmplay/Id3v2Reader.h"

#include "platform/audiogenie/Id3v2Text.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <algorithm>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tvl::gxmplay {

namespace {

const QString kEntrySeparator = QStringLiteral("<NEXTTAG>");
const QString kFieldSeparator = QString(QChar(0xFF)) + QChar(0xFE);

using audiogenie::id3v2::bigEndian;
using audiogenie::id3v2::isFrameName;
using audiogenie::id3v2::syncSafe;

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
            return audiogenie::id3v2::inflated(
                m_frame.unsynchronised ? audiogenie::id3v2::undoUnsynchronisation(packed) : packed, limit,
                cut);
        }
        const qint64 n = qMin(length, limit);
        QByteArray data(n, Qt::Uninitialized);
        if (!m_stream.read(data.data(), n))
            return {};
        m_stream.skip(length - n);
        cut = length > n;
        return m_frame.unsynchronised ? audiogenie::id3v2::undoUnsynchronisation(data) : data;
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

// "language ÿþ description ÿþ text"
QString commentEntry(const QByteArray &data, bool cut)
{
    const audiogenie::id3v2::CommentText c = audiogenie::id3v2::commentText(data, cut);
    return QString::fromLatin1(c.language) + kFieldSeparator + c.description + kFieldSeparator + c.text;
}

// "ÿþ description ÿþ text"
QString userTextEntry(const QByteArray &data, bool cut)
{
    const audiogenie::id3v2::UserTextValue u = audiogenie::id3v2::userTextValue(data, cut);
    return kFieldSeparator + u.description + kFieldSeparator + u.text;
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
    const int align = audiogenie::id3v2::alignmentOf(encoding);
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
            const QStringList strings = audiogenie::id3v2::textStrings(data, cut);
            *field = (id == "TCON" ? audiogenie::id3v2::genreStrings(strings) : strings).join(u' ');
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
