#include "platform/audiogenie/Id3v2Tag.h"

#include "platform/audiogenie/Id3v2Text.h"

#include <QHash>

#include <zlib.h>

namespace tvl::audiogenie {

namespace {

// Padding a tag gets when its frames no longer fit into its old size.
constexpr qint64 kGrowthPadding = 1024;
// The largest frame content inflated to be read.
constexpr qint64 kInflateLimit = 64 * 1024 * 1024;
// The largest size a tag header can hold.
constexpr qint64 kLargestTag = 0x0FFFFFFF;

quint32 syncSafe(const char *p)
{
    return id3v2::syncSafe(reinterpret_cast<const unsigned char *>(p));
}

quint32 bigEndian(const char *p, int bytes)
{
    return id3v2::bigEndian(reinterpret_cast<const unsigned char *>(p), bytes);
}

QByteArray syncSafeBytes(quint64 n, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        b[bytes - 1 - i] = char((n >> (7 * i)) & 0x7F);
    return b;
}

QByteArray bigEndianBytes(quint32 n, int bytes)
{
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        b[bytes - 1 - i] = char((n >> (8 * i)) & 0xFF);
    return b;
}

using id3v2::isFrameName;

// ID3v2.2 names and their ID3v2.4 meanings, for the frames the station reads and writes.
const QHash<QByteArray, QByteArray> &v22Names()
{
    static const QHash<QByteArray, QByteArray> names{
        {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TAL", "TALB"}, {"TYE", "TDRC"},
        {"TCO", "TCON"}, {"TBP", "TBPM"}, {"TRK", "TRCK"}, {"TLE", "TLEN"}, {"COM", "COMM"},
        {"TXX", "TXXX"}, {"POP", "POPM"}, {"PIC", "APIC"}};
    return names;
}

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

// The bytes after the tag header, read in order; the unsynchronisation of
// an ID3v2.2 or 2.3 tag is undone on the way, while the position stays in
// the stored bytes.
class Reader {
public:
    Reader(const QByteArray &stored, bool unsynchronised) : m_stored(stored), m_unsync(unsynchronised) {}

    qint64 position() const { return m_pos; }
    qint64 left() const { return m_stored.size() - m_pos; }
    bool atZero() const { return m_pos < m_stored.size() && m_stored[m_pos] == 0; }

    bool take(qint64 n, QByteArray &out)
    {
        if (!m_unsync) {
            if (n > left())
                return false;
            out = m_stored.mid(m_pos, n);
            m_pos += n;
            return true;
        }
        out.clear();
        out.reserve(n);
        while (out.size() < n && m_pos < m_stored.size()) {
            const auto c = static_cast<unsigned char>(m_stored[m_pos++]);
            if (m_afterFF && c == 0) {
                m_afterFF = false;
                continue;
            }
            m_afterFF = c == 0xFF;
            out.append(char(c));
        }
        return out.size() == n;
    }
    // The 0 put in after a frame's last 0xFF belongs to that frame.
    void takeStuffing()
    {
        if (m_unsync && m_afterFF && atZero()) {
            ++m_pos;
            m_afterFF = false;
        }
    }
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

private:
    const QByteArray &m_stored;
    bool m_unsync;
    qint64 m_pos = 0;
    bool m_afterFF = false;
};

} // namespace

Id3v2Tag::Id3v2Tag(int version) : version_(version == 4 ? 4 : version == 2 ? 2 : 3) {}

bool Id3v2Tag::parse(const QByteArray &bytes, QString *why)
{
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    *this = Id3v2Tag(3);
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return fail(QStringLiteral("no ID3v2 tag"));
    const int version = bytes[3];
    if (version < 2 || version > 4)
        return fail(QStringLiteral("an ID3v2.%1 tag, which cannot be written").arg(version));
    for (int i = 6; i < 10; ++i)
        if (bytes[i] & 0x80)
            return fail(QStringLiteral("a damaged ID3v2 tag header"));
    version_ = version;
    revision_ = quint8(bytes[4]);
    flags_ = quint8(bytes[5]);
    if (version_ == 2 && (flags_ & 0x40))
        return fail(QStringLiteral("a compressed ID3v2.2 tag, which cannot be written"));
    const qint64 size = syncSafe(bytes.constData() + 6);
    const bool footer = version_ == 4 && (flags_ & 0x10);
    storedSize_ = 10 + size + (footer ? 10 : 0);
    if (bytes.size() < storedSize_)
        return fail(QStringLiteral("an ID3v2 tag longer than the file"));
    original_ = bytes.left(storedSize_);
    const QByteArray body = bytes.mid(10, size);
    const bool tagUnsync = (flags_ & 0x80) && version_ <= 3;
    Reader in(body, tagUnsync);

    if (version_ >= 3 && (flags_ & 0x40)) {
        QByteArray sizeBytes;
        QByteArray rest;
        if (!in.take(4, sizeBytes))
            return fail(QStringLiteral("a damaged extended header"));
        // ID3v2.3 counts the extended header without its size, ID3v2.4 with it.
        const qint64 restSize = version_ == 3 ? qint64(bigEndian(sizeBytes.constData(), 4))
                                              : qint64(syncSafe(sizeBytes.constData())) - 4;
        if (restSize < (version_ == 3 ? 6 : 2) || !in.take(restSize, rest))
            return fail(QStringLiteral("a damaged extended header"));
        extended_ = sizeBytes + rest;
    }
    room_ = size;

    const int headerSize = version_ == 2 ? 6 : 10;
    while (in.left() >= headerSize && !in.atZero()) {
        const Reader::Mark start = in.mark();
        QByteArray h;
        if (!in.take(headerSize, h))
            break;
        int nameLength = version_ == 2 ? 3 : 4;
        if (version_ == 3 && h[3] == 0)
            nameLength = 3; // an ID3v2.2 name in an ID3v2.3 tag, as iTunes writes them
        if (!isFrameName(h.constData(), nameLength)) {
            in.reset(start);
            break;
        }
        qint64 frameSize = 0;
        if (version_ == 2) {
            frameSize = bigEndian(h.constData() + 3, 3);
        } else if (version_ == 3) {
            frameSize = bigEndian(h.constData() + 4, 4);
        } else {
            frameSize = syncSafe(h.constData() + 4);
            if (frameSize > 127) {
                // Some writers put plain sizes into ID3v2.4 tags: the size
                // that lands on the next frame's name is the one meant.
                const qint64 at = in.position();
                const auto nameAt = [&](qint64 n) {
                    return at + n + 4 <= body.size() && isFrameName(body.constData() + at + n, 4);
                };
                const qint64 plain = bigEndian(h.constData() + 4, 4);
                if (!nameAt(frameSize) && nameAt(plain))
                    frameSize = plain;
            }
        }
        QByteArray data;
        if (frameSize <= 0 || !in.take(frameSize, data)) {
            in.reset(start);
            break;
        }
        in.takeStuffing();
        Frame f;
        f.id = h.left(nameLength);
        f.name = meaningOf(f.id, version_);
        f.stored = body.mid(start.pos, in.position() - start.pos);
        f.readable = true;
        // The frame's flag data before its content, and whether it is
        // encrypted or compressed.
        bool compressed = false;
        bool encrypted = false;
        int flagBytes = 0;
        const auto format = static_cast<unsigned char>(headerSize == 10 ? h[9] : 0);
        if (version_ == 3) {
            compressed = format & 0x80;
            encrypted = format & 0x40;
            flagBytes = (compressed ? 4 : 0) + (encrypted ? 1 : 0) + (format & 0x20 ? 1 : 0);
        } else if (version_ == 4) {
            compressed = format & 0x08;
            encrypted = format & 0x04;
            flagBytes = (format & 0x40 ? 1 : 0) + (encrypted ? 1 : 0) + (format & 0x01 ? 4 : 0);
            if ((format & 0x02) || (flags_ & 0x80))
                data = id3v2::undoUnsynchronisation(data);
        }
        data.remove(0, flagBytes);
        if (encrypted) {
            f.readable = false;
        } else if (compressed) {
            bool cut = false;
            data = id3v2::inflated(data, kInflateLimit, cut);
            f.readable = !cut && !data.isEmpty();
        }
        if (f.readable)
            f.content = data;
        frames.append(f);
        read_.append(f.stored);
    }
    // What follows the frames: padding, or bytes no reader takes for a
    // frame, which stay as they are.
    junk_ = body.mid(in.position());
    qsizetype end = junk_.size();
    while (end > 0 && junk_[end - 1] == 0)
        --end;
    junk_.truncate(end);
    return true;
}

QByteArray Id3v2Tag::idFor(const QByteArray &name) const
{
    if (version_ == 2) {
        for (auto it = v22Names().constBegin(); it != v22Names().constEnd(); ++it)
            if (it.value() == name)
                return it.key();
        return QByteArray();
    }
    if (version_ == 3 && name == "TDRC")
        return "TYER";
    return name;
}

Id3v2Tag::Frame Id3v2Tag::make(const QByteArray &name, const QByteArray &content) const
{
    Frame f;
    f.id = idFor(name);
    f.name = name;
    f.content = content;
    f.readable = true;
    if (version_ == 2) {
        f.stored = f.id + bigEndianBytes(quint32(content.size()), 3) + content;
    } else if (version_ == 3) {
        f.stored = f.id + bigEndianBytes(quint32(content.size()), 4) + QByteArray(2, '\0') + content;
    } else {
        QByteArray data = content;
        char format = 0;
        if (flags_ & 0x80) { // every frame of the tag unsynchronised
            data = id3v2::unsynchronise(content);
            if (data != content)
                format = 0x02;
        }
        f.stored = f.id + syncSafeBytes(quint64(data.size()), 4) + char(0) + format + data;
    }
    if (version_ <= 3 && (flags_ & 0x80))
        f.stored = id3v2::unsynchronise(f.stored);
    return f;
}

QByteArray Id3v2Tag::header(quint32 size) const
{
    // An ID3v2.3 tag is written without its extended header: it holds only
    // the padding size and a check sum, and readers such as the tag library
    // take its size for ID3v2.4's and lose every frame behind it.
    const quint8 flags = version_ == 3 ? flags_ & ~0x40 : flags_;
    return QByteArray("ID3") + char(version_) + char(revision_) + char(flags) + syncSafeBytes(size, 4);
}

QByteArray Id3v2Tag::extendedHeader(const QByteArray &frames, qint64 padding) const
{
    if (extended_.isEmpty() || version_ != 4)
        return QByteArray();
    QByteArray e = extended_;
    // ID3v2.4: size, number of flag bytes, flags, then each flag's data.
    const auto byteAt = [&e](qsizetype i) { return i < e.size() ? static_cast<unsigned char>(e[i]) : 0; };
    const auto flags = byteAt(5);
    qsizetype at = 6;
    if (flags & 0x40)
        at += 1 + byteAt(at);
    if ((flags & 0x20) && at + 6 <= e.size()) {
        const QByteArray covered = frames + QByteArray(padding, '\0');
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef *>(covered.constData()), uInt(covered.size()));
        e.replace(at + 1, 5, syncSafeBytes(quint64(crc), 5));
    }
    return e;
}

QByteArray Id3v2Tag::render() const
{
    QList<QByteArray> stored;
    stored.reserve(frames.size());
    for (const Frame &f : frames)
        stored.append(f.stored);
    if (!original_.isEmpty() && stored == read_)
        return original_;
    if (original_.isEmpty() && frames.isEmpty())
        return QByteArray();

    const QByteArray body = stored.join() + junk_;
    const bool footer = version_ == 4 && (flags_ & 0x10);
    // The padding: the room left in the old size; none under a footer.
    const qint64 extendedSize = extendedHeader(body, 0).size();
    qint64 padding = 0;
    if (!footer) {
        padding = room_ - extendedSize - body.size();
        if (padding < 0 || original_.isEmpty())
            padding = kGrowthPadding;
    }
    const QByteArray extended = extendedHeader(body, padding);
    const qint64 size = extended.size() + body.size() + padding;
    if (size > kLargestTag)
        return QByteArray();
    QByteArray tag = header(quint32(size));
    tag.reserve(10 + size + (footer ? 10 : 0));
    tag += extended;
    tag += body;
    tag += QByteArray(padding, '\0');
    if (footer) {
        QByteArray f = header(quint32(size));
        f.replace(0, 3, "3DI");
        tag += f;
    }
    return tag;
}

} // namespace tvl::audiogenie
