#pragma once
// Where a file's ID3v2 tag lies and where each of its frames begins and
// ends: the one reading of the layout that the tag control, the importer and
// the player control share, so every program of the suite sees the same
// frames of the same tag at the same place.
//
// The layout is read as the common readers read it:
// - The tag starts the file, or follows a few leading bytes that are no
//   audio: the first "ID3" within kLeadingBytes, where its header is sound
//   and no MPEG frame lies before it (a sound frame header whose successor
//   follows where its length says, or lies in the tag, where it cannot be
//   told); a damaged first one means no tag.
// - An ID3v2.4 frame size is synchsafe, unless its bytes cannot be (a byte
//   from 0x80 on: "00 00 00 81" is 129) or the synchsafe reading leads to no
//   valid next frame while the plain one does. A valid next position is the
//   end of the frames, a frame name, or padding (zeros as far as a frame
//   header reaches, or to the end).
// - A frame of size 0 holds nothing; the frames behind it are read.
// - A frame that runs past the end of the tag is cut: its bytes to the end
//   are its own, as they stand.
// - A frame whose end neither size reading finds (an ID3v2.4 size that leads
//   only into the middle of something) is not delimited: it is read by its
//   synchsafe size, and a writer must not splice into its tag.
// - The walk ends at padding, at the end of the tag, or at bytes that are no
//   frame (they stay where they are).
#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace tvl::audiogenie::id3v2 {

// Reads up to n bytes at offset into out; how many there were (0 at the end).
using ReadAt = std::function<qint64(qint64 offset, char *out, qint64 n)>;

// Leading bytes searched for a tag that does not start the file.
constexpr qint64 kLeadingBytes = 64 * 1024;

// Where the tag starts in a file of size bytes; -1 without one.
qint64 findTag(const ReadAt &read, qint64 size);

// Bytes after the tag (or the file's start) searched for the first MPEG
// audio frame. libmpg123, the decoder the station plays with, gives up on a
// stream whose first frame header lies further in ("Giving up searching
// valid MPEG header after 65536 bytes of junk"): what it cannot play is no
// audio here either, and a file of gigabytes that holds none is not read
// through to the end to learn that.
constexpr qint64 kAudioSearch = 64 * 1024;

// Where the first MPEG audio frame of a file of size bytes lies: within
// kAudioSearch bytes after its tag (tagEnd: where the tag ends, 0 without
// one); -1 when there is none there.
qint64 findAudio(const ReadAt &read, qint64 size, qint64 tagEnd);

struct TagHeader {
    int version = 0; // 2, 3 or 4 (a higher minor version is read as 4)
    int storedVersion = 0;
    quint8 revision = 0;
    quint8 flags = 0;
    qint64 size = 0; // the bytes after the header, the footer not counted
    bool footer() const { return version == 4 && (flags & 0x10); }
    // The tag's unsynchronisation undone on the whole body (ID3v2.2 and 2.3).
    bool unsynchronised() const { return version <= 3 && (flags & 0x80); }
    qint64 storedSize() const { return 10 + size + (footer() ? 10 : 0); }
};
// The ten bytes of a tag header; false when they are none.
bool parseTagHeader(const char *bytes, TagHeader &header);

// The ID3v2.4 name of what a frame of the version holds ("TDRC" for TYER,
// "TIT2" for TT2); empty for an ID3v2.2 name the station has no use for.
QByteArray meaningOf(const QByteArray &id, int version);
// The name a frame of the version holding an ID3v2.4 name's content has
// (TYER for TDRC in ID3v2.3); empty where ID3v2.2 has none.
QByteArray idFor(const QByteArray &name, int version);

struct FrameInfo {
    QByteArray id;     // the name as stored: 3 characters or 4
    QByteArray name;   // meaningOf(id)
    qint64 start = 0;  // where its header begins, in the stored body
    qint64 size = 0;   // the size the header gives (as read: synchsafe or plain)
    int flagBytes = 0; // flag data before the content
    bool compressed = false;
    bool encrypted = false;
    bool unsynchronised = false; // its own (ID3v2.4)
    bool empty = false;          // size 0
    bool cut = false;            // runs past the end of the tag
    bool delimited = true;       // its end is known
    bool plainSize = false;      // an ID3v2.4 size read plain, as some writers store them
};

// The frames of one tag, in order, read through a buffer of its own; the
// unsynchronisation of an ID3v2.2 or 2.3 tag is undone on the way while
// positions stay those of the stored bytes.
class FrameWalk {
public:
    // The tag whose header (parsed) starts at tagStart; the file ends at fileSize.
    FrameWalk(ReadAt read, qint64 tagStart, const TagHeader &header, qint64 fileSize);
    ~FrameWalk();
    FrameWalk(const FrameWalk &) = delete;
    FrameWalk &operator=(const FrameWalk &) = delete;

    // False when the extended header is damaged (then no frame is walked).
    bool ok() const { return m_ok; }
    // The extended header, its unsynchronisation undone; empty without one.
    const QByteArray &extendedHeader() const { return m_extended; }

    // The next frame; false at the end of the frames.
    bool next(FrameInfo &frame);
    // The current frame as far as it is known: cut is found out at the
    // latest once its content was read or passed over.
    const FrameInfo &current() const { return m_frame; }
    // Up to limit bytes of the current frame's content, its flag data left
    // out, inflated and resynchronised; cut: there was more, or the frame
    // itself is cut (the last character may then be partial).
    QByteArray content(qint64 limit, bool &cut);
    // Where the walk stands in the stored body: after the last frame once
    // next() returned false, after the current one once its content was read.
    qint64 position();

private:
    class Stream;
    void finishFrame();
    QByteArray readContent(qint64 limit, bool &cut);

    Stream *m_stream;
    int m_version;
    bool m_tagUnsynchronised;
    bool m_ok = true;
    QByteArray m_extended;
    FrameInfo m_frame;
    bool m_inFrame = false;
    bool m_read = false;
};

} // namespace tvl::audiogenie::id3v2
