#pragma once
// The names the backup gives its group folders and playlist files: the
// number's prefix, "-", the name cleaned for the file system, and ".m3u" for
// a file. A name whose bytes would not fit in one file name (255) is
// shortened: the prefix is kept, the cleaned name is cut after a whole
// character, and a mark made from the whole name follows the cut, so the
// names of two shortened names stay apart.
#include <QString>
#include <QVariant>

namespace tvl::BackupNames {

// The most bytes a file or folder name may have.
constexpr qsizetype MaxNameBytes = 255;

// The number zero-padded to four digits ("0007"); longer numbers in full.
QString prefix(qint64 number);

struct Name {
    QString text;
    bool shortened = false; // the whole name would not have fitted
};

// The folder of a group. Throws std::runtime_error for a Null name; a name
// that leaves nothing once cleaned gives the prefix and "-" alone ("0011-").
// copy 2, 3... gives the names taken when a person's folder stands at the
// first: " (2)" after the name.
Name groupFolder(qint64 groupNumber, const QVariant &groupName, int copy = 1);
// The file of a playlist. Throws std::runtime_error as the export refuses
// the name (M3URows::playlistFileName). copy as for a folder, before ".m3u".
Name playlistFile(qint64 playlistNumber, const QVariant &playlistName, int copy = 1);

// prefix, "-", cleanName and suffix as one name of at most MaxNameBytes
// bytes; cleanName is a name as M3URows::plainFileNamePart gives it (its
// control characters are escaped here).
Name fitted(const QString &prefix, const QString &cleanName, const QString &suffix);

} // namespace tvl::BackupNames
