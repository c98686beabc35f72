#include "platform/audiogenie/Id3v2Tag.h"

#include "platform/audiogenie/Id3v2Layout.h"
#include "platform/audiogenie/Id3v2Text.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace tvl::audiogenie {

namespace {

// Padding a tag gets when its frames no longer fit into its old size.
constexpr qint64 kGrowthPadding = 1024;
// The largest size a tag header can hold.
constexpr qint64 kLargestTag = 0x0FFFFFFF;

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
    id3v2::TagHeader h;
    if (bytes.size() < 10 || !id3v2::parseTagHeader(bytes.constData(), h))
        return fail(QStringLiteral("no ID3v2 tag"));
    version_ = h.version;
    revision_ = h.revision;
    flags_ = h.flags;
    storedSize_ = h.storedSize();
    // Read as every reader of the suite reads it; whether it can be written
    // again is another matter (refusal_).
    if (h.storedVersion < 2 || h.storedVersion > 4)
        refusal_ = QStringLiteral("an ID3v2.%1 tag, which cannot be written").arg(h.storedVersion);
    else if (version_ == 2 && (flags_ & 0x40))
        refusal_ = QStringLiteral("a compressed ID3v2.2 tag, which cannot be written");
    else if (bytes.size() < storedSize_)
        refusal_ = QStringLiteral("an ID3v2 tag longer than the file");
    original_ = bytes.left(storedSize_);
    const QByteArray body = bytes.mid(10, h.size);
    const id3v2::ReadAt read = [&bytes](qint64 offset, char *out, qint64 n) {
        const qint64 k = qBound<qint64>(0, bytes.size() - offset, n);
        std::copy(bytes.constData() + offset, bytes.constData() + offset + k, out);
        return k;
    };
    id3v2::FrameWalk walk(read, 0, h, bytes.size());
    if (!walk.ok())
        return fail(QStringLiteral("a damaged extended header"));
    extended_ = walk.extendedHeader();
    room_ = h.size;

    id3v2::FrameInfo info;
    while (walk.next(info)) {
        bool cut = false;
        const QByteArray data = walk.content(std::numeric_limits<qint64>::max(), cut);
        Frame f;
        f.id = info.id;
        f.name = info.name;
        f.empty = info.empty;
        f.cut = walk.current().cut;
        f.stored = body.mid(info.start, walk.position() - info.start);
        plainSizes_ = plainSizes_ || info.plainSize;
        // Encrypted, empty and compressed frames that cannot be inflated hold
        // nothing to read; a cut frame holds what it holds.
        f.readable = !info.encrypted && !info.empty && !(info.compressed && (cut || data.isEmpty()));
        if (f.readable)
            f.content = data;
        if (!info.delimited && refusal_.isEmpty())
            refusal_ = QStringLiteral("its frame %1 at byte %2 ends where no reader can tell")
                           .arg(QString::fromLatin1(info.id))
                           .arg(10 + info.start);
        frames.append(f);
        read_.append(f.stored);
    }
    // What follows the frames: padding, or bytes no reader takes for a
    // frame, which stay as they are.
    junk_ = body.mid(walk.position());
    qsizetype end = junk_.size();
    while (end > 0 && junk_[end - 1] == 0)
        --end;
    junk_.truncate(end);
    return true;
}

bool Id3v2Tag::writable(QString *why) const
{
    if (why)
        *why = refusal_;
    return refusal_.isEmpty();
}

QByteArray Id3v2Tag::idFor(const QByteArray &name) const
{
    return id3v2::idFor(name, version_);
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
        const QByteArray size =
            plainSizes_ ? bigEndianBytes(quint32(data.size()), 4) : syncSafeBytes(quint64(data.size()), 4);
        f.stored = f.id + size + char(0) + format + data;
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
    // Zeros after a cut frame would complete it.
    const bool cutLast = junk_.isEmpty() && !frames.isEmpty() && frames.last().cut;
    // The padding: the room left in the old size; none under a footer.
    const qint64 extendedSize = extendedHeader(body, 0).size();
    qint64 padding = 0;
    if (!footer && !cutLast) {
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

bool Id3v2Tag::readsBack(const QByteArray &rendered, QString *why) const
{
    if (!original_.isEmpty() && rendered == original_)
        return true;
    Id3v2Tag again;
    QString reason;
    // Written, it must read as the same frames, each delimited: a frame put
    // in before bytes that are no frame would end where no reader can tell.
    bool same = again.parse(rendered, &reason) && again.writable() && again.frames.size() == frames.size() &&
                again.junk_ == junk_;
    for (qsizetype i = 0; same && i < frames.size(); ++i)
        same = again.frames[i].stored == frames[i].stored;
    if (!same && why)
        *why =
            QStringLiteral("written so, its frames would be read otherwise or end where no reader can tell");
    return same;
}

} // namespace tvl::audiogenie
