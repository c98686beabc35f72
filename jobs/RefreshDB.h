#pragma once
// The archive-tree builder: rebuilds the browse trees of the station
// database (folders, genres, albums, artists, one tree per chosen library
// column, import days) and the user value lists from the library table
// db_all. Every builder opens its own connection, rebuilds its tree in one
// transaction together with putting the users' favourite marks back, and
// closes the connection: a rebuild that fails leaves the old tree and its
// marks as they were, and the failure (a jet::Error) reaches the caller.
#include "platform/jet/Database.h"

#include <QString>

namespace tvl {

class RefreshDB {
public:
    // dataPath: the data folder, where the favourites file "~tree.tmp" lies
    // while a tree is rebuilt.
    explicit RefreshDB(const QString &dataPath);

    void SetDbName(const QString &path);

    // Recounts the entries of every playlist; never fails towards the caller.
    void PlnameCount();
    // The user values of the value lists Kategorie, Stimmung, Situation and
    // Tempo; each statement on its own, none fails towards the caller.
    void DedizIdazo();
    void TreeGenre(); // tree_genre, then tree_genre_interpret
    void TreeAlbum();
    // The tree of one library column (a column of db_all with a tree table
    // "tree_" + column); anything else is refused before a change.
    void TreeTable(const QString &column);
    void TreeTableImportDate();
    void TreeInterpret();
    void TreeInterpretAlbum();
    void TreeDir();

    // The four-character Soundex code of a text.
    static QString soundex(const QString &text);

    QString favouritesFile() const { return m_favouritesFile; }

private:
    jet::Database OpenDb();
    // Rebuilds tables in one transaction: save marks, empty, refill, restore.
    struct ColumnTree {
        QString table;
        QStringList keys;
        QString refill;      // SQL or stored action query
        QVariantList params; // of the refill
    };
    void rebuild(const QList<ColumnTree> &trees);
    void removeFavouritesFile();

    QString m_dbName;
    QString m_favouritesFile;
};

} // namespace tvl
