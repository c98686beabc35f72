#include "platform/audiogenie/Id3v2Layout.h"

#include "platform/audiogenie/Id3v2Text.h"
#include "platform/audiogenie/MpegHeader.h"

#include <QHash>

#include <algorithm>

namespace tvl::audiogenie::id3v2 {

namespace {

// The longest MPEG audio frame (layer II, MPEG-2.5 at 8 kHz, 160 kbit/s)
// with room to spare: the next frame's header lies within it.
constexpr qint64 kLongestMpegFrame = 4096;
// Bytes of the file read at a time: a tag of many small frames is read in
// runs of frames, not a read per frame.
constexpr qint64 kRun = 256 * 1024;
// The largest frame content inflated to be read.
constexpr qint64 kInflateLimit = 64 * 1024 * 1024;

// The length of the MPEG audio frame whose header starts b; 0 when it is
// none (reserved or free-format values).
int mpegFrameLength(const unsigned char *b)
{
    mpeg::FrameHeader h;
    return mpeg::parseFrameHeader(b, h) ? h.length : 0;
}

quint32 headerBits(const unsigned char *b)
{
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// An MPEG audio frame at at among the leading bytes lead: a sound header
// whose successor starts where its length says, of the same version, layer
// and sample rate. A successor beyond lead cannot be told: with beyondCounts
// the frame may be audio all the same (other readers look there, into bytes
// a save may change).
bool mpegFrameAt(const QByteArray &lead, qsizetype at, bool beyondCounts)
{
    if (at + 4 > lead.size())
        return false;
    const auto *b = reinterpret_cast<const unsigned char *>(lead.constData()) + at;
    const int length = mpegFrameLength(b);
    if (length <= 0)
        return false;
    if (at + length + 4 > lead.size())
        return beyondCounts;
    constexpr quint32 kSame = 0xFFFE0C00;
    return (headerBits(b) & kSame) == (headerBits(b + length) & kSame);
}

QByteArray readBytes(const ReadAt &read, qint64 offset, qint64 n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    const qint64 got = n > 0 ? read(offset, bytes.data(), n) : 0;
    bytes.truncate(qMax<qint64>(got, 0));
    return bytes;
}

} // namespace

qint64 findTag(const ReadAt &read, qint64 size)
{
    if (size < 10)
        return -1;
    // Most files start with their tag or their audio: a few bytes tell.
    QByteArray head = readBytes(read, 0, qMin(size, 10 + kLongestMpegFrame));
    TagHeader header;
    if (head.size() < 10)
        return -1;
    // The first "ID3" decides: one whose header is damaged is no tag to any
    // reader of the suite, and no later one is taken in its place (other
    // readers may take the damaged one for the tag).
    if (head.startsWith("ID3"))
        return parseTagHeader(head.constData(), header) ? 0 : -1;
    // Audio at once: the common file without a tag.
    if (head.indexOf("ID3") < 0 && mpegFrameAt(head, 0, false))
        return -1;
    head = readBytes(read, 0, qMin(size, kLeadingBytes + 10));
    const qsizetype at = head.indexOf("ID3", 1);
    if (at < 0 || at > kLeadingBytes || at + 10 > head.size() ||
        !parseTagHeader(head.constData() + at, header))
        return -1;
    // Audio among the leading bytes means no tag after them; what lies
    // behind them (a tag this suite may rewrite) never decides it.
    const QByteArray lead = head.left(at);
    for (qsizetype i = 0; i < lead.size(); ++i)
        if (lead[i] == '\xFF' && mpegFrameAt(lead, i, true))
            return -1;
    return at;
}

qint64 findAudio(const ReadAt &read, qint64 size, qint64 tagEnd)
{
    qint64 from = qBound<qint64>(0, tagEnd, size);
    // A second tag right after the first is skipped as the decoder skips it.
    for (int tags = 0; tags < 4 && size - from >= 10; ++tags) {
        const QByteArray head = readBytes(read, from, 10);
        TagHeader header;
        if (head.size() < 10 || !parseTagHeader(head.constData(), header))
            break;
        from = qMin(size, from + header.storedSize());
    }
    // One read: the search and the longest frame after it, whose successor
    // proves a header found near the search's end.
    const QByteArray window = readBytes(read, from, qMin(size - from, kAudioSearch + 2 * kLongestMpegFrame));
    // A frame whose successor would lie beyond the file's end is audio only
    // when the file ends there (a file of one frame).
    const bool toTheEnd = from + window.size() >= size;
    const qsizetype last = qMin<qsizetype>(window.size(), kAudioSearch);
    for (qsizetype i = 0; i < last; ++i)
        if (window[i] == '\xFF' && mpegFrameAt(window, i, toTheEnd))
            return from + i;
    return -1;
}

bool parseTagHeader(const char *bytes, TagHeader &header)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    if (b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[3] == 0xFF || b[4] == 0xFF ||
        ((b[6] | b[7] | b[8] | b[9]) & 0x80))
        return false;
    header.storedVersion = b[3];
    header.version = b[3] <= 2 ? 2 : qMin(int(b[3]), 4);
    header.revision = b[4];
    header.flags = b[5];
    header.size = syncSafe(b + 6);
    return true;
}

namespace {

// ID3v2.2 names and their ID3v2.4 meanings, for the frames the station reads and writes.
const QHash<QByteArray, QByteArray> &v22Names()
{
    static const QHash<QByteArray, QByteArray> names{
        {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TAL", "TALB"}, {"TYE", "TDRC"},
        {"TCO", "TCON"}, {"TBP", "TBPM"}, {"TRK", "TRCK"}, {"TLE", "TLEN"}, {"COM", "COMM"},
        {"TXX", "TXXX"}, {"POP", "POPM"}, {"PIC", "APIC"}};
    return names;
}

} // namespace

QByteArray meaningOf(const QByteArray &id, int version)
{
    if (id.size() == 3)
        return v22Names().value(id);
    if (version == 3 && id == "TYER")
        return "TDRC";
    if (version >= 4 && id == "TRDC") // a misspelling of old writers
        return "TDRC";
    return id;
}

QByteArray idFor(const QByteArray &name, int version)
{
    if (version == 2)
        return v22Names().key(name);
    if (version == 3 && name == "TDRC")
        return "TYER";
    return name;
}

// The bytes of the tag's body in order, through a buffer; the tag's
// unsynchronisation (the 0 put in after each 0xFF) undone on the way when
// asked. The state carries over from one read to the next, so a 0xFF that
// ends one frame and the 0 put in after it are seen together.
class FrameWalk::Stream {
public:
    Stream(ReadAt read, qint64 begin, qint64 end, bool unsynchronised)
        : m_read(std::move(read)), m_begin(begin), m_pos(begin), m_end(end), m_unsynchronised(unsynchronised),
          m_buffer(std::size_t(std::clamp<qint64>(end - begin, 1, kRun)))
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
            qint64 i = 0;
            for (; i < ready && done < n; ++i) {
                const auto c = static_cast<unsigned char>(data[i]);
                if (m_afterFF && c == 0) {
                    m_afterFF = false;
                    continue;
                }
                m_afterFF = c == 0xFF;
                if (out)
                    out[done] = char(c);
                ++done;
            }
            m_pos += i;
        }
        return done;
    }
    bool read(char *out, qint64 n) { return take(out, n) == n; }
    // The 0 put in after a frame's last 0xFF belongs to that frame.
    void takeStuffing()
    {
        char c = 1;
        if (m_unsynchronised && m_afterFF && peek(0, &c, 1) && c == 0) {
            ++m_pos;
            m_afterFF = false;
        }
    }
    qint64 left() const { return m_end - m_pos; }
    struct Mark {
        qint64 pos;
        bool afterFF;
    };
    Mark mark() const { return {m_pos, m_afterFF}; }
    void reset(const Mark &m)
    {
        m_pos = m.pos;
        m_afterFF = m.afterFF;
    }
    qint64 position() const { return m_pos - m_begin; }
    // n stored bytes at ahead bytes past the position, which stays.
    bool peek(qint64 ahead, char *out, qint64 n)
    {
        if (ahead < 0 || n < 0 || ahead + n > left())
            return false;
        const qint64 at = m_pos + ahead;
        if (!holds(at, n) && ahead + n <= qint64(m_buffer.size()))
            fill(); // a small frame's next header: in the run read ahead
        if (!holds(at, n))
            return m_read(at, out, n) == n;
        const char *data = m_buffer.data() + (at - m_bufferStart);
        std::copy(data, data + n, out);
        return true;
    }

private:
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
        const qint64 got = m_read(m_pos, m_buffer.data(), want);
        if (got <= 0)
            return false;
        m_bufferStart = m_pos;
        m_bufferLength = got;
        return true;
    }

    ReadAt m_read;
    qint64 m_begin;
    qint64 m_pos;
    qint64 m_end;
    bool m_unsynchronised;
    bool m_afterFF = false;
    std::vector<char> m_buffer;
    qint64 m_bufferStart = 0;
    qint64 m_bufferLength = 0;
};

FrameWalk::FrameWalk(ReadAt read, qint64 tagStart, const TagHeader &header, qint64 fileSize)
    : m_stream(new Stream(std::move(read), tagStart + 10, qMin(fileSize, tagStart + 10 + header.size),
                          header.unsynchronised())),
      m_version(header.version), m_tagUnsynchronised(header.version >= 4 && (header.flags & 0x80))
{
    if (m_version < 3 || !(header.flags & 0x40))
        return;
    unsigned char e[4];
    if (!m_stream->read(reinterpret_cast<char *>(e), 4)) {
        m_ok = false;
        return;
    }
    // ID3v2.3 counts the extended header without its size, ID3v2.4 with it.
    const qint64 rest = m_version == 3 ? qint64(bigEndian(e, 4)) : qint64(syncSafe(e)) - 4;
    if (rest < (m_version == 3 ? 6 : 2) || rest > m_stream->left()) {
        m_ok = false;
        return;
    }
    QByteArray bytes(rest, Qt::Uninitialized);
    if (!m_stream->read(bytes.data(), rest)) {
        m_ok = false;
        return;
    }
    m_extended = QByteArray(reinterpret_cast<const char *>(e), 4) + bytes;
}

FrameWalk::~FrameWalk()
{
    delete m_stream;
}

void FrameWalk::finishFrame()
{
    if (!m_inFrame)
        return;
    m_inFrame = false;
    if (!m_read && m_stream->take(nullptr, m_frame.size) < m_frame.size)
        m_frame.cut = true;
    m_stream->takeStuffing();
}

qint64 FrameWalk::position()
{
    return m_stream->position();
}

bool FrameWalk::next(FrameInfo &frame)
{
    finishFrame();
    if (!m_ok)
        return false;
    Stream &s = *m_stream;
    const int headerSize = m_version == 2 ? 6 : 10;
    unsigned char h[10];
    char first = 0;
    // Padding, the end, or bytes that are no frame header: the walk ends
    // before them.
    if (s.left() < headerSize || !s.peek(0, &first, 1) || first == 0)
        return false;
    const qint64 start = s.position();
    // The header read through the stream (an ID3v2.2 or 2.3 tag's
    // unsynchronisation covers it); where it is no frame, the walk stands
    // before it.
    const Stream::Mark mark = s.mark();
    if (!s.read(reinterpret_cast<char *>(h), headerSize))
        return false;
    int nameLength = m_version == 2 ? 3 : 4;
    if (m_version == 3 && h[3] == 0)
        nameLength = 3; // an ID3v2.2 name in an ID3v2.3 tag, as iTunes writes them
    if (!isFrameName(reinterpret_cast<const char *>(h), nameLength)) {
        s.reset(mark);
        return false;
    }

    FrameInfo f;
    f.id = QByteArray(reinterpret_cast<const char *>(h), nameLength);
    f.name = meaningOf(f.id, m_version);
    f.start = start;
    const qint64 left = s.left();
    if (m_version == 2) {
        f.size = bigEndian(h + 3, 3);
    } else if (m_version == 3) {
        f.size = bigEndian(h + 4, 4);
        f.compressed = h[9] & 0x80;
        f.encrypted = h[9] & 0x40;
        f.flagBytes = (f.compressed ? 4 : 0) + (f.encrypted ? 1 : 0) + (h[9] & 0x20 ? 1 : 0);
    } else {
        const qint64 plain = bigEndian(h + 4, 4);
        const bool synchsafe = !((h[4] | h[5] | h[6] | h[7]) & 0x80);
        const qint64 safe = synchsafe ? qint64(syncSafe(h + 4)) : plain;
        // A valid next position: the end, padding, or a frame name.
        const auto landsWell = [&](qint64 n) {
            if (n > left)
                return false;
            if (n == left)
                return true;
            char next[10];
            const qint64 k = qMin<qint64>(10, left - n);
            if (!s.peek(n, next, k))
                return false;
            if (std::all_of(next, next + k, [](char c) { return c == 0; }))
                return true;
            return k == 10 && isFrameName(next, 4);
        };
        if (landsWell(safe)) {
            f.size = safe;
            f.plainSize = !synchsafe;
        } else if (plain != safe && landsWell(plain)) {
            f.size = plain;
            f.plainSize = true;
        } else {
            f.size = safe;
            // Cut by the end of the tag, or ending nobody knows where.
            f.delimited = safe > left;
        }
        f.compressed = h[9] & 0x08;
        f.encrypted = h[9] & 0x04;
        f.unsynchronised = m_tagUnsynchronised || (h[9] & 0x02);
        f.flagBytes = (h[9] & 0x40 ? 1 : 0) + (f.encrypted ? 1 : 0) + (h[9] & 0x01 ? 4 : 0);
    }
    f.empty = f.size == 0;
    f.cut = f.size > left;
    m_frame = f;
    m_inFrame = true;
    m_read = false;
    frame = f;
    return true;
}

QByteArray FrameWalk::content(qint64 limit, bool &cut)
{
    cut = false;
    if (!m_inFrame || m_read)
        return {};
    m_read = true;
    QByteArray data = readContent(limit, cut);
    // The position after the frame, with the 0 put in after its last 0xFF.
    m_stream->takeStuffing();
    return data;
}

QByteArray FrameWalk::readContent(qint64 limit, bool &cut)
{
    Stream &s = *m_stream;
    const FrameInfo &f = m_frame;
    const qint64 length = f.size - f.flagBytes;
    const qint64 flagData = qMin<qint64>(f.flagBytes, f.size);
    if (s.take(nullptr, flagData) < flagData) {
        m_frame.cut = true;
        return {};
    }
    if (length <= 0 || f.encrypted) {
        if (s.take(nullptr, qMax<qint64>(length, 0)) < length)
            m_frame.cut = true;
        return {};
    }
    if (f.compressed) {
        // Read whole before it is inflated, so never more than can be inflated.
        if (length > kInflateLimit) {
            m_frame.cut = s.take(nullptr, length) < length;
            cut = true;
            return {};
        }
        // A cut frame declares more than the tag holds: what it holds is read.
        QByteArray packed(qMin(length, s.left()), Qt::Uninitialized);
        const qint64 got = s.take(packed.data(), packed.size());
        if (got < length) {
            m_frame.cut = true;
            cut = true;
            return {}; // a compressed frame cut short cannot be read
        }
        return inflated(f.unsynchronised ? undoUnsynchronisation(packed) : packed, qMin(limit, kInflateLimit),
                        cut);
    }
    const qint64 n = qMin(length, limit);
    QByteArray data(qMin(n, s.left()), Qt::Uninitialized);
    const qint64 got = s.take(data.data(), data.size());
    data.truncate(got);
    const qint64 rest = length - n;
    const bool short_ = got < n || s.take(nullptr, rest) < rest;
    if (short_)
        m_frame.cut = true;
    cut = short_ || length > n;
    return f.unsynchronised ? undoUnsynchronisation(data) : data;
}

} // namespace tvl::audiogenie::id3v2
