// Archive tree flags and the queue of trees to rebuild.
#include "library/TVLFunction.h"

#include "library/TVLFunctionSupport.h"

#include "foundation/Mod_API.h"
#include "foundation/PhoneticKey.h"
#include "foundation/StepGuard.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/JetFunctions.h"
#include "platform/jet/Recordset.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Strings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace tvl {

using namespace detail;

void TVLFunction::updateTreeFlag(const QString &RowDataText, const QString &sqlAction, bool dropLastChar,
                                 const QList<std::pair<QString, QStringList>> &statements)
{
    const QStringList parts = vbrt::Split(RowDataText, QStringLiteral("??"));
    if (parts.size() < 2)
        throw vbrt::Error::subscript();
    QString key = parts[1];
    if (key.isEmpty())
        return;
    // With dropLastChar the key loses its last character, so "Pop/" becomes "Pop".
    if (dropLastChar)
        key.chop(1);
    key = EscapeQuote(key);
    // The action is lower-cased and matched against each statement name; an action that matches no
    // name writes nothing.
    const QString action = sqlAction.toLower();
    for (const auto &[name, sqls] : statements) {
        if (name != action)
            continue;
        // A database is opened for each matching name; if opening fails, the method returns
        // without writing.
        std::optional<jet::Database> db;
        if (!tryStep([&] { db.emplace(openDatabase()); }))
            return;
        // Each statement is guarded alone, so a failing first statement still lets the second one
        // run.
        for (const QString &sql : sqls)
            tryStep([&] { db->Execute(sql, {key}); });
    }
}

void TVLFunction::UpdateTreeDirFavorit(const QString &, const QString &RowDataText, const QString &sqlAction)
{
    // Only this tree drops the key's last character before the key is matched against path.
    updateTreeFlag(RowDataText, sqlAction, true,
                   {{"delete", {"update tree_dir set favorit = false, tstamp = now where path = ?"}},
                    {"update", {"update tree_dir set favorit = true, tstamp = now where path = ?"}}});
}

void TVLFunction::UpdateTreeAlbum(const QString &, const QString &RowDataText, const QString &sqlAction)
{
    updateTreeFlag(RowDataText, sqlAction, false,
                   {{"delete", {"update tree_album set favorit = false, tstamp = now where name = ?"}},
                    {"update", {"update tree_album set favorit = true, tstamp = now where name = ?"}}});
}

void TVLFunction::UpdateTreeInterpret(const QString &, const QString &RowDataText, const QString &sqlAction)
{
    updateTreeFlag(RowDataText, sqlAction, false,
                   {{"delete", {"update tree_Interpret set favorit = false, tstamp = now where name = ?"}},
                    {"update", {"update tree_Interpret set favorit = true, tstamp = now where name = ?"}}});
}

void TVLFunction::UpdateTreePlaylist(const QString &, const QString &RowDataText, const QString &sqlAction)
{
    // Playlists and groups toggle activ and UpdateTime, keyed by nid or grid, instead of favorit
    // and tstamp.
    updateTreeFlag(RowDataText, sqlAction, false,
                   {{"delete", {"update pl_name set activ = false, UpdateTime = now where nid = ?"}},
                    {"update", {"update pl_name set activ = true, UpdateTime = now where nid = ?"}}});
}

void TVLFunction::UpdateTreePlaylistGroup(const QString &, const QString &RowDataText,
                                          const QString &sqlAction)
{
    updateTreeFlag(RowDataText, sqlAction, false,
                   {{"delete", {"update pl_group set activ = false, UpdateTime = now where grid = ?"}},
                    {"update", {"update pl_group set activ = true, UpdateTime = now where grid = ?"}}});
}

// delete_fav and update_fav change one artist node by name, while update_fav_dir changes only the
// genre row.
void TVLFunction::UpdateTreeGenreFavorit(const QString &, const QString &RowDataText,
                                         const QString &sqlAction)
{
    // Clearing a genre keeps its own time stamp; a whole genre carries its
    // artist nodes along.
    updateTreeFlag(
        RowDataText, sqlAction, false,
        {{"delete",
          {"update tree_genre set favorit = false where name = ?",
           "update tree_genre_interpret set favorit = false, tstamp = now where genre = ?"}},
         {"delete_fav", {"update tree_genre_interpret set favorit = false, tstamp = now where name = ?"}},
         {"update_fav", {"update tree_genre_interpret set favorit = true, tstamp = now where name = ?"}},
         {"update",
          {"update tree_genre set favorit = true, tstamp = now where name = ?",
           "update tree_genre_interpret set favorit = true, tstamp = now where genre = ?"}},
         {"update_fav_dir", {"update tree_genre set favorit = true, tstamp = now where name = ?"}}});
}

void TVLFunction::ChangeTree(const QString &sTreeName)
{
    // Names are compared whole and case-sensitively; a name counts as
    // queued only once its row is known to be in the table.
    if (m_queuedTreeNames.contains(sTreeName))
        return;
    // The table is counted first, so a tree name is inserted only when it is absent; the name is
    // remembered only after both steps succeed, so a failed step lets a later call retry.
    tryStep([&] {
        jet::Database db = openDatabase();
        jet::Recordset rs = db.OpenRecordset(
            QStringLiteral("select count(*) as anz from ChangeTree where TreeName = ?"), {sTreeName});
        const qint64 anz = rs.Fields(QStringLiteral("anz")).AsLong();
        rs.Close();
        if (anz == 0)
            db.Execute(QStringLiteral("insert into ChangeTree (TreeName) values (?)"), {sTreeName});
        m_queuedTreeNames << sTreeName;
    });
}

qint32 TVLFunction::GetGenreID(const QString &sGenreName)
{
    // The result stays -1 when no genre row matches or a step fails; only the first matching row's
    // Genre_ID is read.
    qint32 result = -1;
    tryStep([&] {
        jet::Database db = openDatabase();
        jet::Recordset rs =
            db.OpenRecordset(QStringLiteral("select * from genre where name = ?"), {sGenreName});
        if (!rs.Eof())
            result = longOf(column(rs, "Genre_ID"));
    });
    return result;
}

} // namespace tvl
