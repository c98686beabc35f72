#pragma once
// ID3v2 tags byte by byte, as other taggers write them: frames of each
// version with their flags, tags with padding, an extended header (given
// with the frames) and a footer.
#include <QByteArray>

namespace tvl::test::id3v2 {

inline QByteArray sizeBytes(quint32 n, int bytes, bool synchsafe)
{
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        b[bytes - 1 - i] = char(synchsafe ? (n >> (7 * i)) & 0x7f : (n >> (8 * i)) & 0xff);
    return b;
}

// A frame of the version; flags are ID3v2.3 and 2.4's two flag bytes.
inline QByteArray frame(int version, const QByteArray &id, const QByteArray &content, quint16 flags = 0)
{
    if (version == 2)
        return id + sizeBytes(quint32(content.size()), 3, false) + content;
    return id + sizeBytes(quint32(content.size()), 4, version == 4) + char(flags >> 8) + char(flags & 0xff) +
           content;
}

// A tag of body (an extended header and the frames, stored as given) and
// padding; an ID3v2.4 tag flagged so gets its footer and no padding.
inline QByteArray tag(int version, quint8 flags, const QByteArray &body, int padding)
{
    const bool footer = version == 4 && (flags & 0x10);
    const QByteArray all = body + QByteArray(footer ? 0 : padding, '\0');
    const QByteArray head =
        QByteArray("ID3") + char(version) + char(0) + char(flags) + sizeBytes(quint32(all.size()), 4, true);
    return head + all + (footer ? "3DI" + head.mid(3) : QByteArray());
}

} // namespace tvl::test::id3v2
