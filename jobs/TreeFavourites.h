#pragma once
// The favourite marks of one archive-tree table, kept across its rebuild:
// read before the table is emptied, written to the favourites file
// "~tree.tmp" in the data folder (one line per mark: the key fields and the
// time stamp, in the file's comma-separated form), and put back on the
// rebuilt rows with their saved time stamps.
#include "platform/jet/Database.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tvl {

class TreeFavourites {
public:
    // How a key column's values are matched.
    enum class Match {
        Text,  // as the database compares text: case and umlauts alike
        Exact, // as stored (paths: /m/Pop/ and /m/pop/ are two folders)
    };

    // table: the tree table; keys: the columns a mark is matched by, in the
    // order they stand in a line of the file ({"Path"}, {"name"} or
    // {"Genre", "name"}).
    TreeFavourites(const QString &favouritesFile, const QString &table, const QStringList &keys,
                   Match match = Match::Text);

    // Reads the marked rows and writes the favourites file anew.
    void save(jet::Database &db);
    // Marks every rebuilt row whose keys match a saved mark with that mark's
    // time stamp. A failure goes to the caller.
    void restore(jet::Database &db) const;
    int count() const { return int(m_rows.size()); }

    // One line of the favourites file for these values (without line end).
    static QString fileLine(const QVariantList &values);

private:
    QString m_file;
    QString m_table;
    QStringList m_keys;
    Match m_match;
    QList<QVariantList> m_rows; // keys..., tstamp
};

} // namespace tvl
