#pragma once
// An ID3v2 tag (version 2.2, 2.3 or 2.4) as a file holds it: its header,
// extended header, frames, padding and footer, each frame kept as the bytes
// it was read from. Frames are taken out, put in or replaced one by one;
// the rendering writes every frame nobody replaced byte for byte in its
// place, in the tag's own version, and brings only what depends on the
// frames up to date: the tag's size, the check sum of an ID3v2.4 extended
// header, the footer. An ID3v2.3 extended header (a padding size and a
// check sum, nothing more) is left out, as some readers misread it. Under the tag's unsynchronisation
// (ID3v2.2 and 2.3: the whole tag; ID3v2.4: frame by frame) a kept frame keeps its stored bytes and a new one
// is unsynchronised on its own.
#include <QByteArray>
#include <QList>
#include <QString>

namespace tvl::audiogenie {

class Id3v2Tag {
public:
    struct Frame {
        QByteArray id;         // the name as stored: 3 characters (ID3v2.2) or 4
        QByteArray name;       // the ID3v2.4 name of what it holds ("TDRC" for TYER); empty when unknown
        QByteArray stored;     // header and data as the file holds them
        QByteArray content;    // the data, flags, unsynchronisation and compression undone
        bool readable = false; // content holds the data (not encrypted, not damaged)
        bool empty = false;    // a frame of size 0: the frames behind it are read all the same
        bool cut = false;      // runs past the end of the tag: its bytes to there, as they stand
    };

    // A tag of the version without frames, for a file that has none.
    explicit Id3v2Tag(int version = 3);

    // Reads the tag that starts bytes, frame by frame as every reader of the
    // suite reads it (id3v2::FrameWalk); false, with the reason, when it is
    // no tag.
    bool parse(const QByteArray &bytes, QString *why = nullptr);
    // Whether the tag can be written again; the reason when it cannot: an
    // unknown version, ID3v2.2 compression, a tag longer than the file, a
    // frame whose end no reader can tell (nothing is spliced into such a tag).
    bool writable(QString *why = nullptr) const;

    int version() const { return version_; }
    // The whole tag's size as read (header, footer included); 0 for a new tag.
    qint64 storedSize() const { return storedSize_; }

    QList<Frame> frames;

    // A new frame of the tag's version holding content, named by its ID3v2.4
    // name (TDRC is TYER in ID3v2.3, TYE in 2.2; COMM is COM in 2.2, ...).
    // In an ID3v2.4 tag whose frames carry plain sizes (as some writers store
    // them), a new frame's size is plain too: readers take one size form for
    // the whole tag.
    Frame make(const QByteArray &name, const QByteArray &content) const;
    // The name of the frame of this version for an ID3v2.4 name.
    QByteArray idFor(const QByteArray &name) const;

    // The tag with its frames as they stand now: unchanged frames give the
    // bytes read. The tag keeps its size where its frames fit into it (no
    // footer: then it has no padding), else it grows with padding to spare.
    // A cut frame at the end stays at the end, with no padding after it to
    // make it whole.
    QByteArray render() const;
    // Whether rendered (render()'s result) reads back frame by frame as this
    // tag's frames, each delimited: a size some readers take plain or
    // synchsafe depends on the bytes after its frame, and a write must not
    // change how a kept frame is delimited, nor put a frame where its end
    // cannot be told. The reason when it does.
    bool readsBack(const QByteArray &rendered, QString *why = nullptr) const;

private:
    QByteArray header(quint32 size) const;
    QByteArray extendedHeader(const QByteArray &frames, qint64 padding) const;

    int version_;
    quint8 revision_ = 0;
    quint8 flags_ = 0;
    qint64 storedSize_ = 0;
    QByteArray original_;     // the tag as read
    QList<QByteArray> read_;  // each frame's stored bytes as read
    QByteArray extended_;     // the extended header, unsynchronisation undone
    QByteArray junk_;         // bytes after the frames that are no padding, kept
    qint64 room_ = 0;         // bytes of frames, junk and padding as read
    QString refusal_;         // why the tag cannot be written again; empty when it can
    bool plainSizes_ = false; // ID3v2.4 frames read with plain sizes
};

} // namespace tvl::audiogenie
