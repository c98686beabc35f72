/*
 * Rebuilds the station database's browse trees and user value lists, each builder opening its own
 * connection through OpenDb, which refuses to run until SetDbName has given a path. The tree
 * builders save the favourite marks, empty and refill the table and put the marks back inside one
 * transaction, and they delete the favourites file whether they succeed or throw. DedizIdazo and
 * PlnameCount wrap their steps in tryStep, so their failures stop at that step and never reach the
 * caller.
 */
#include "jobs/RefreshDB.h"

#include "foundation/StepGuard.h"
#include "jobs/TreeDirBuilder.h"
#include "jobs/TreeFavourites.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/TableDef.h"

#include <QDateTime>
#include <QFile>

#include <optional>

namespace tvl {

namespace {

// Each name is both a db_all column, spliced into DedizIdazo's statements, and the Name under
// which its values are stored in config.
const QStringList kValueLists{QStringLiteral("Kategorie"), QStringLiteral("Stimmung"),
                              QStringLiteral("Situation"), QStringLiteral("Tempo")};

// Runs work inside one write transaction; any failure rolls it back.
template <class F> void inTransaction(jet::Database &db, F &&work)
{
    db.BeginTrans();
    try {
        work();
        db.CommitTrans();
    } catch (...) {
        // The rollback runs inside tryStep so that a failing rollback cannot replace the original
        // failure, which throw then passes on unchanged.
        tryStep([&] { db.Rollback(); });
        throw;
    }
}

} // namespace

RefreshDB::RefreshDB(const QString &dataPath) : m_favouritesFile(dataPath + QStringLiteral("/~tree.tmp")) {}

void RefreshDB::SetDbName(const QString &path)
{
    m_dbName = path;
}

jet::Database RefreshDB::OpenDb()
{
    if (m_dbName.isEmpty())
        throw jet::Error(3024, QStringLiteral("No station database is set."));
    return jet::Database(m_dbName);
}

void RefreshDB::removeFavouritesFile()
{
    QFile::remove(m_favouritesFile);
}

// All trees of one call share a transaction, so for TreeGenre a failure in tree_genre_interpret
// also undoes tree_genre. Each TreeFavourites overwrites the same file, but restore uses its own
// in-memory copy, so no marks are lost.
void RefreshDB::rebuild(const QList<ColumnTree> &trees)
{
    try {
        jet::Database db = OpenDb();
        inTransaction(db, [&] {
            for (const ColumnTree &tree : trees) {
                TreeFavourites favourites(m_favouritesFile, tree.table, tree.keys);
                // Marks are read before the delete below, since emptying the table would lose
                // them; a failed save throws before anything is deleted.
                favourites.save(db);
                db.Execute(QStringLiteral("delete from ") + tree.table);
                db.Execute(tree.refill, tree.params);
                favourites.restore(db);
            }
        });
    } catch (...) {
        // The file is removed on failure too, before the exception travels on.
        removeFavouritesFile();
        throw;
    }
    removeFavouritesFile();
}

void RefreshDB::TreeGenre()
{
    rebuild(
        {{QStringLiteral("tree_genre"), {QStringLiteral("name")}, QStringLiteral("UPDATE_TREE_GENRE"), {}},
         {QStringLiteral("tree_genre_interpret"),
          {QStringLiteral("Genre"), QStringLiteral("name")},
          QStringLiteral("UPDATE_TREE_GENRE_interpret"),
          {}}});
}

void RefreshDB::TreeAlbum()
{
    rebuild(
        {{QStringLiteral("tree_album"), {QStringLiteral("name")}, QStringLiteral("UPDATE_TREE_ALBUM"), {}}});
}

void RefreshDB::TreeInterpret()
{
    rebuild({{QStringLiteral("tree_interpret"),
              {QStringLiteral("name")},
              QStringLiteral("UPDATE_TREE_interpret"),
              {}}});
}

void RefreshDB::TreeInterpretAlbum()
{
    TreeInterpret();
}

void RefreshDB::TreeTable(const QString &column)
{
    // Table and column names go into the statements, so both must name what
    // the database holds: a db_all column and its tree table.
    QString field, table;
    {
        // This connection serves only the checks and closes at the end of the block, before
        // rebuild opens its own; both errors are thrown before any table changes.
        jet::Database db = OpenDb();
        // For column "stimmung", a table stored as "Tree_Stimmung" and a db_all column "Stimmung"
        // give table "Tree_Stimmung" and c "db_all.[Stimmung]"; the bound imgkey is
        // "Tree.stimmung", from the argument as given.
        const QString wanted = QStringLiteral("tree_") + column;
        for (const jet::TableDef &def : db.TableDefs())
            if (def.Name.compare(wanted, Qt::CaseInsensitive) == 0)
                table = def.Name;
        if (table.isEmpty())
            throw jet::Error(3078, QStringLiteral("The tree table '%1' does not exist.").arg(wanted));
        for (const jet::FieldDef &def : db.TableDefs(QStringLiteral("db_all")).Fields)
            if (def.Name.compare(column, Qt::CaseInsensitive) == 0)
                field = def.Name;
        if (field.isEmpty())
            throw jet::Error(3265, QStringLiteral("db_all has no column '%1'.").arg(column));
    }
    const QString c = QStringLiteral("db_all.[%1]").arg(field);
    rebuild(
        {{QStringLiteral("[%1]").arg(table),
          {QStringLiteral("name")},
          QStringLiteral("INSERT INTO [%1] ( name, anzahl, imgkey ) SELECT %2 AS name, Count(*) AS anzahl, ? "
                         "AS imgkey From db_all Where %2 <> '' And del = False GROUP BY %2 ORDER BY %2")
              .arg(table, c),
          {QStringLiteral("Tree.") + column}}});
}

// No favourite marks are kept for this tree: it is emptied and refilled in one transaction, and a
// failure rolls both back.
void RefreshDB::TreeTableImportDate()
{
    try {
        jet::Database db = OpenDb();
        inTransaction(db, [&] {
            // Grouping and ordering use the text's yyyy-mm-dd head, so days sort in calendar
            // order, which the dd.mm.yyyy name would not, and imports at different times of one
            // day count together.
            db.Execute(QStringLiteral("delete from tree_importdate"));
            // Dates are stored as "yyyy-mm-dd hh:mm:ss": the day is the text's
            // first ten characters, turned into "dd.mm.yyyy" by position,
            // which spares a date conversion per track.
            db.Execute(QStringLiteral(
                "INSERT INTO tree_importdate (name, anzahl, imgkey ) SELECT substr(DTSImport,9,2) & '.' & "
                "substr(DTSImport,6,2) & '.' & substr(DTSImport,1,4) AS name, Count(*) AS anzahl, "
                "'Tree.Imprtdate' AS imgkey From db_all Where del = False and DTSImport is not null "
                "GROUP BY substr(DTSImport,1,10) ORDER BY substr(DTSImport,1,10)"));
        });
    } catch (...) {
        removeFavouritesFile();
        throw;
    }
    removeFavouritesFile();
}

// If the database cannot be opened nothing is done. Otherwise each step runs on its own, with no
// transaction: a failed insert for one list neither stops the others nor undoes the delete.
void RefreshDB::DedizIdazo()
{
    std::optional<jet::Database> db;
    tryStep([&] { db.emplace(OpenDb()); });
    if (!db)
        return;
    tryStep([&] { db->Execute(QStringLiteral("delete from config where value='User'")); });
    for (const QString &list : kValueLists)
        tryStep([&] {
            // The list name is spliced in as the column and bound as Name; each distinct non-empty
            // value becomes one config row with Lang -1 and Value 'User'.
            db->Execute(
                QStringLiteral("insert into config (Lang,Name,[Value],Beschreibung) select -1 , ?, 'User', "
                               "%1 from db_all where %1 is not null and %1 <>'' group by %1")
                    .arg(list),
                {list});
        });
    for (const QString &list : kValueLists)
        tryStep([&] {
            // Drops the user values whose Beschreibung the same list already holds under another
            // Lang, so only values not yet in config stay as user entries.
            db->Execute(
                QStringLiteral("delete from config where lang=-1 and Name=? and beschreibung in (select "
                               "beschreibung from config where lang<>-1 and Name=?)"),
                {list, list});
        });
}

// All playlists run in one tryStep without a transaction: a failure stops the remaining ones while
// updates already made stay.
void RefreshDB::PlnameCount()
{
    tryStep([&] {
        jet::Database db = OpenDb();
        jet::Recordset playlists = db.OpenRecordset(QStringLiteral("select NID, anzahl from pl_name"));
        for (; !playlists.Eof(); playlists.MoveNext()) {
            if (playlists.Fields(1).IsNull())
                continue;
            const qint64 nid = playlists.Fields(0).AsLong();
            jet::Recordset count =
                db.OpenRecordset(QStringLiteral("select count(*) as anz from pl_all where pnid=?"), {nid});
            const qint64 anz = count.Fields(0).AsLong();
            // Only a differing count is written, so UpdateTime moves only for playlists whose
            // entries changed.
            if (playlists.Fields(1).AsLong() != anz)
                db.Execute(QStringLiteral("update pl_name set anzahl=?, UpdateTime=? where NID=?"),
                           {anz, QDateTime::currentDateTime(), nid});
        }
    });
}

void RefreshDB::TreeDir()
{
    try {
        jet::Database db = OpenDb();
        inTransaction(db, [&] {
            TreeFavourites favourites(m_favouritesFile, QStringLiteral("tree_dir"), {QStringLiteral("Path")},
                                      TreeFavourites::Match::Exact);
            favourites.save(db);
            TreeDirBuilder builder;
            // Folders are read before tree_dir is emptied, and the marks were saved before that,
            // so a failure in either leaves the table untouched.
            builder.readFolders(db);
            db.Execute(QStringLiteral("delete from tree_dir"));
            builder.write(db);
            favourites.restore(db);
        });
    } catch (...) {
        removeFavouritesFile();
        throw;
    }
    removeFavouritesFile();
}

// Keeps the first character of class 0 or more, uppercased, then appends a digit per consonant
// unless it repeats the previous class with no class-0 letter between; other characters are
// skipped without separating. "Robert" gives "R163"; "Pfister" drops f after P (both class 1) for
// "P236"; "Lee" pads to "L000", empty text to "0000".
QString RefreshDB::soundex(const QString &text)
{
    auto classOf = [](QChar ch) -> int {
        switch (ch.toUpper().unicode()) {
        case 'B':
        case 'F':
        case 'P':
        case 'V':
            return 1;
        case 'C':
        case 'G':
        case 'J':
        case 'K':
        case 'Q':
        case 'S':
        case 'X':
        case 'Z':
            return 2;
        case 'D':
        case 'T':
            return 3;
        case 'L':
            return 4;
        case 'M':
        case 'N':
            return 5;
        case 'R':
            return 6;
        case 'A':
        case 'E':
        case 'I':
        case 'O':
        case 'U':
        case 'W':
        case 'Y':
        case 'H':
            return 0; // separator
        default:
            return -1; // ignored
        }
    };
    QString code;
    int last = -1;
    bool separated = false;
    for (const QChar ch : text) {
        if (code.size() == 4)
            break;
        const int cls = classOf(ch);
        if (code.isEmpty()) {
            if (cls >= 0) {
                code += ch.toUpper();
                last = cls;
            }
            continue;
        }
        if (cls == 0)
            separated = true;
        else if (cls > 0 && (cls != last || separated)) {
            code += QChar(u'0' + cls);
            last = cls;
            separated = false;
        }
    }
    return code.leftJustified(4, u'0');
}

} // namespace tvl
