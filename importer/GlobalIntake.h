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
