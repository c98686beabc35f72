#pragma once
// The Windows-1252 code page, for the formats that are single-byte by nature
// (tag records, ID3v1, the player status record, ANSI text files).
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

} // namespace tvl::vbrt
