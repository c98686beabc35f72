#pragma once
// The ID3v2 tag of a file (where every reader of the suite finds it, with
// the frames it finds: audiogenie::id3v2::FrameWalk), read frame by frame: a frame nobody
// uses is passed over by its size without being read, a text frame is read
// only as far as a stored value can reach, and a picture is only counted
// (its bytes are read when it is extracted, and only below a size limit).
// A tag may declare up to 256 MB, so nothing here grows with the tag.
//
// What is read matches what TagLib reports for the same tag: ID3v2.2 and
// ID3v2.3 frames under their ID3v2.4 names (TYER as TDRC), TCON with its
// "(17)" references taken apart, several strings of one frame joined by a
// blank, compressed frames inflated, and the tag's or a frame's
// unsynchronisation undone. Where TagLib reads a text as nothing, the text
// is read as it stands, the way the tag control compares it before it
// writes (audiogenie::id3v2): UTF-16 without a byte order mark, a UTF-16
// text of odd length, a genre number no list names such as "(255)".
#include "platform/gxmplay/FileTags.h"

#include <QByteArray>
#include <QString>

namespace tvl::gxmplay {

// The bytes read of one text, comment or user-text frame: the widest column
// a value lands in holds 255 characters, and 4 KB hold a description and a
// text of that length in any of the tag's encodings (UTF-8: up to 4 bytes a
// character), with room to spare for blanks that are trimmed later.
constexpr qint64 kTextFrameBytes = 4096;
// Pictures above this size are neither counted nor extracted.
constexpr qint64 kPictureLimitBytes = 8 * 1024 * 1024;
// Comment and user-text entries kept of one tag, each list.
constexpr int kListEntries = 100;

// Fills the ID3v2 texts, the comment and user-text lists, the picture count
// and the skipped pictures of tags; a file without a tag leaves them as they are.
void readId3v2Tag(const QString &path, FileTags &tags);
// The same from the descriptor of a regular file of that size, opened by
// the caller (read with pread: its position stays).
void readId3v2Tag(int fd, qint64 size, FileTags &tags);

// The bytes of the tag's first picture within the size limit; empty when
// there is none.
QByteArray firstPicture(const QString &path);

} // namespace tvl::gxmplay
