#pragma once
// The station's genre list (table genre): the one reading of it for the
// importer and the tag writer, so both give a genre the same number.
#include <QHash>
#include <QString>
#include <QStringList>

namespace tvl {

namespace jet {
class Database;
}

struct GenreList {
    QStringList names = QStringList(257); // by Genre_ID (0 to 254; 255 stands for none)
    QHash<QString, int> ids;              // by lower-cased name; a name met again keeps the highest number
};

// Reads the list; an error of the database reaches the caller.
GenreList LoadGenreList(jet::Database &db);

} // namespace tvl
