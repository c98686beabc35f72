#pragma once
// Small routines the importer's windows and the jobs share.
#include <QString>

namespace tvl {

// Every occurrence of each character of characters replaced by replacement,
// one character after the other (exact, case-sensitive).
QString ReplaceCharSet(const QString &text, const QString &characters, const QString &replacement);

} // namespace tvl

namespace tvl {

// Moves a file to the user's trash: "" on success, else why it was not
// moved. With refuseNetwork a file on a network file system stays.
QString MoveToRecycleBin(const QString &path, bool refuseNetwork);

} // namespace tvl

namespace tvl {

// A track number with at least two digits: "7" gives "07", "3/12" "03", ""
// "00"; a number of 10 or more stays as written.
QString FormatTrack(const QString &track);
// Artist and title from a file name such as "the_band - some song.mp3":
// ".mp3" removed, "_" as blanks, each word capitalised, split at "-"; a name
// without "-" gives both.
void SplitFileName(const QString &fileName, QString &artist, QString &title);

} // namespace tvl
