#pragma once
// File names as the file system gives them: bytes. A name that is not valid
// UTF-8 cannot be held as text and turned back into the same bytes, so it
// can be neither stored nor opened again through a text path; it is shown
// with its bytes escaped, so that a person can still find the file.
//
// Control characters are shown the same way wherever a name or a text goes
// into a line people read or into a file name the suite makes: a line break
// inside a name must never start a second log entry or a second line of a
// listing. The escapes are those of bash's $'...' quoting: "\n", "\r", "\t",
// "\xHH" for the other bytes and control characters below 0x80, "\uHHHH"
// for the control characters above (and the line and paragraph separators),
// "\\" for the backslash.
#include <QByteArray>
#include <QString>

namespace tvl::shell {

// True when the name is valid UTF-8, so its text opens the very same file.
bool isStorableName(const QByteArray &name);

// The name as text with every byte that is not part of valid UTF-8, every
// control character and the backslash escaped ("bad\xFFname.mp3", "a\\b"):
// the text names the file unambiguously.
QString escapedName(const QByteArray &name);

// The text as it may stand in one line: unchanged when it holds no control
// character; otherwise escaped as escapedName escapes a name (the backslash
// included, so the escapes read back unambiguously).
QString escapedText(const QString &text);

// The text with each control character escapedText would escape made a
// blank: for a name that goes where a backslash means something of its own
// (a path line of a playlist, where it separates folders).
QString blankedText(const QString &text);

} // namespace tvl::shell
