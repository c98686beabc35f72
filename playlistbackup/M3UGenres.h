#pragma once
// The library's genre table as the M3U import needs it: names by number for
// the ID3v1 genre byte and numeric ID3v2 genres, numbers by name for the
// genre byte of a new tag record.
#include <QHash>
#include <QString>
#include <QStringList>

namespace tvl {

namespace jet {
class Database;
}

class M3UGenres {
public:
    // Fills the tables from table genre (every row but 255). Throws the
    // database's error; what was read before it stays.
    void LoadGenre(jet::Database &db);

    // The number of a genre name (case and surrounding blanks ignored); 0
    // when the library has no such genre.
    qint32 LookupGenreId(const QString &name) const;
    // n when it is below 255 and the library has that genre, else 0.
    qint32 CheckGenreNumber(qint32 n) const;
    // The name of genre n, "" for none.
    QString nameOf(qint32 n) const;
    // An ID3v2 genre text with a numeric genre such as "(17)" turned into
    // its name; any other text as it stands.
    QString resolve(const QString &v2Genre) const;

private:
    QStringList m_names;                // GenreNames: index 0 to 256
    QHash<QString, qint32> m_idsByName; // GenreIdsByName: upper-case trimmed name -> number
    QHash<qint32, QString> m_namesById; // GenreNamesById: number -> upper-case name
};

} // namespace tvl
