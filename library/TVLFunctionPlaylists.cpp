// Playlists and playlist groups.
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

// Counts the playlists joined to the group and deletes the group only when there are none; a group
// id that does not exist also counts 0 and returns true.
bool TVLFunction::KannGroupDel(const QString &GRID)
{
    const qint64 grid = keyNumber(GRID);
    jet::Database db = openDatabase();
    jet::Recordset rs = db.OpenRecordset(
        QStringLiteral("select count(*) as anz from pl_group, pl_name where pl_group.grid = pl_name.grid "
                       "and pl_group.grid = ?"),
        {grid});
    const qint64 anz = rs.Fields(QStringLiteral("anz")).AsLong();
    rs.Close();
    if (anz == 0)
        db.Execute(QStringLiteral("delete from pl_group where grid = ?"), {grid});
    return anz == 0;
}

void TVLFunction::UpdateGroupName(const QString &Name, qint32 GRID)
{
    jet::Database db = openDatabase();
    db.Execute(QStringLiteral("update pl_group set name = ? where grid = ?"), {EscapeQuote(Name), GRID});
}

void TVLFunction::UpdatePlaylistName(const QString &Name, qint32 NID)
{
    jet::Database db = openDatabase();
    db.Execute(QStringLiteral("update pl_name set name = ?, sicherung = true where nid = ?"),
               {EscapeQuote(Name), NID});
}

// Adds a group through an empty recordset; after Update, the cursor moves to the new record by its
// LastModified bookmark so it can read the GRID the database gave it.
qint32 TVLFunction::CreateNewGroup(const QString &GroupName)
{
    jet::Database db = openDatabase();
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from pl_group where 0 = 1"));
    rs.AddNew();
    rs.Fields(QStringLiteral("Name")) = GroupName;
    rs.Fields(QStringLiteral("SID")) = 1000000;
    rs.Fields(QStringLiteral("Activ")) = true;
    rs.Update();
    rs.setBookmark(rs.LastModified());
    return longOf(column(rs, "GRID"));
}

// Same pattern as CreateNewGroup, returning the new NID as text; groupID must be a whole number,
// or keyNumber throws before anything is opened.
QString TVLFunction::CreateNewPlaylist(const QString &PlaylistName, const QString &groupID)
{
    const qint64 grid = keyNumber(groupID);
    jet::Database db = openDatabase();
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from pl_name where 0 = 1"));
    rs.AddNew();
    rs.Fields(QStringLiteral("GRID")) = grid;
    rs.Fields(QStringLiteral("Name")) = PlaylistName;
    rs.Fields(QStringLiteral("UpdateTime")) = jet::currentDateTime();
    rs.Update();
    rs.setBookmark(rs.LastModified());
    const QString nid = QString::number(longOf(column(rs, "NID")));
    rs.Close();
    return nid;
}

void TVLFunction::DeletePlaylist(qint32 PNID)
{
    tryStep([&] {
        jet::Database db = openDatabase();
        // One transaction: a playlist never goes without its entries, nor
        // the entries without the playlist.
        db.BeginTrans();
        // The rollback is guarded so that a failure there does not replace the original error,
        // which is rethrown into the outer tryStep.
        try {
            db.Execute(QStringLiteral("delete from pl_all where pnid = ?"), {PNID});
            db.Execute(QStringLiteral("delete from pl_name where nid = ?"), {PNID});
            db.CommitTrans();
        } catch (...) {
            tryStep([&] { db.Rollback(); });
            throw;
        }
    });
}

// Only the entry is removed; the playlist's stored count is not touched here, because
// updatePlaylistAnzahl sets it.
void TVLFunction::DeletePlaylistItem(qint32 PLID)
{
    tryStep([&] {
        jet::Database db = openDatabase();
        db.Execute(QStringLiteral("delete from pl_all where plid = ?"), {PLID});
    });
}

// Stores the current entry count in anzahl, with the database's own now as UpdateTime.
void TVLFunction::updatePlaylistAnzahl(const QString &PNID)
{
    const qint64 nid = keyNumber(PNID);
    jet::Database db = openDatabase();
    jet::Recordset rs =
        db.OpenRecordset(QStringLiteral("select count(*) as anz from pl_all where pnid = ?"), {nid});
    const qint64 anz = rs.Fields(QStringLiteral("anz")).AsLong();
    rs.Close();
    db.Execute(
        QStringLiteral("update pl_name set anzahl = ?, UpdateTime = now, sicherung = true where nid = ?"),
        {anz, nid});
}

void TVLFunction::SortPlaylistTree(qint32 lPLNID, const QString &sType)
{
    // The order is a list of column names, each optionally asc or desc; it
    // is the one piece of SQL text a caller hands in, so nothing else passes.
    static const QRegularExpression orderItem(
        QStringLiteral(R"(^\s*(\[[A-Za-z_][A-Za-z0-9_ ]*\]|[A-Za-z_][A-Za-z0-9_]*)(\s+(asc|desc))?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    // An empty order gives one empty item, which fails the pattern, so nothing is sorted; "Name
    // desc, [Play Count]" passes, while "Name; drop" stops the whole call.
    const QStringList items = sType.split(QLatin1Char(','));
    for (const QString &item : items)
        if (!orderItem.match(item).hasMatch())
            return;
    // Every playlist in the group of lPLNID is renumbered, its SID set to 1, 2, 3 and so on in the
    // chosen order.
    tryStep([&] {
        jet::Database db = openDatabase();
        jet::Recordset rs = db.OpenRecordset(
            QStringLiteral(
                "select * from pl_name where grid = (select grid from pl_name where nid = ?) order by ") +
                items.join(QLatin1Char(',')),
            {lPLNID});
        for (qint32 counter = 1; !rs.Eof(); ++counter) {
            rs.Edit();
            rs.Fields(QStringLiteral("SID")) = counter;
            rs.Update();
            rs.MoveNext();
        }
    });
}

} // namespace tvl
