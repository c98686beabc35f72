#pragma once
// File names as the file system gives them: bytes. A name that is not valid
// UTF-8 cannot be held as text and turned back into the same bytes, so it
// can be neither stored nor opened again through a text path; it is shown
// with its bytes escaped, so that a person can still find the file.
#include <QByteArray>
#include <QString>

namespace tvl::shell {

// True when the name is valid UTF-8, so its text opens the very same file.
bool isStorableName(const QByteArray &name);

// The name as text with every byte that is not part of valid UTF-8, every
// control byte and the backslash written as bash's $'...' quoting writes
// them ("bad\xFFname.mp3", "a\\b"): the text names the file unambiguously.
QString escapedName(const QByteArray &name);

} // namespace tvl::shell
