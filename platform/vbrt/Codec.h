#pragma once
// The Windows-1252 code page, for the formats that are single-byte by nature
// (tag records, ID3v1, the player status record, ANSI text files), and the
// UTF-8 sequences of raw bytes (file names, tag frames, text files read a
// piece at a time).
#include <QByteArray>
#include <QString>

namespace tvl::vbrt {

// Every byte maps to one character; the five bytes the code page leaves
// undefined map to the C1 control of the same number, so they round-trip.
QString fromWindows1252(const QByteArray &bytes);

// One byte per character; characters the code page cannot hold become '?'.
QByteArray toWindows1252(const QString &text);

// True when every character of text has a Windows-1252 byte.
bool fitsWindows1252(const QString &text);

// Text files of the suite: UTF-8 when the bytes are valid UTF-8 (a leading
// byte-order mark is dropped), otherwise Windows-1252. *wasUtf8 tells which.
QString decodeText(const QByteArray &bytes, bool *wasUtf8 = nullptr);

// The number of bytes a UTF-8 sequence that starts with byte claims by its
// high bits: 1 for ASCII, 2 to 4 for a lead byte (whether or not it may lead
// a well-formed sequence), 0 for a continuation byte.
int utf8LeadLength(uchar byte);

// The length of the well-formed UTF-8 sequence at i of bytes (1 to 4), 0 when
// none starts there: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short or broken.
int utf8SequenceLength(const QByteArray &bytes, qsizetype i);

// The number of bytes at the end of bytes that belong to a sequence whose
// lead claims more bytes than are left (a character the end cuts in two);
// 0 when the bytes end on a whole character.
qsizetype utf8CutTailLength(const QByteArray &bytes);

} // namespace tvl::vbrt
