// Changes to playlist entries.
#include "library/TVLFunction.h"

#include "library/QueueTrackChange.h"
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

// Opens the pl_all row of plid, runs changes between Edit and Update, then closes it; every step
// is its own tryStep, so a failing step does not stop the later ones, and changes guards each of
// its own writes the same way.
void TVLFunction::editEntryRow(qint32 plid, const std::function<void(jet::Recordset &)> &changes)
{
    // Declared before rs, so the recordset is destroyed before the database it came from.
    std::optional<jet::Database> db;
    jet::Recordset rs;
    tryStep([&] {
        db.emplace(openDatabase());
        rs = db->OpenRecordset(QStringLiteral("select * from pl_all where plid = ?"), {plid});
    });
    tryStep([&] { rs.Edit(); });
    changes(rs);
    tryStep([&] { rs.Update(); });
    tryStep([&] { rs.Close(); });
}

// Writes a number only when it differs from the stored one: with a value of 100, a stored
// FrameStart of 100 writes nothing, while a stored 90 or Null writes 100.
void TVLFunction::PlaylistUpdate(TvlPlaylistDetail &cPlaylist)
{
    editEntryRow(cPlaylist.PLID, [&](jet::Recordset &rs) {
        const std::pair<const char *, qint32> numbers[] = {
            {"FrameStart", cPlaylist.FrameStart}, {"FrameStop", cPlaylist.FrameStop},
            {"Volume", cPlaylist.Volume},         {"Pitch", cPlaylist.Pitch},
            {"MixTime", cPlaylist.MixTime},       {"Aktion", cPlaylist.Aktion},
        };
        for (const auto &[name, value] : numbers) {
            // A Null column takes the record's value too, and so does a
            // stored value that cannot be compared.
            bool differs = true;
            tryStep([&] {
                const QVariant stored = column(rs, name);
                differs = stored.isNull() || longOf(stored) != value;
            });
            if (differs)
                tryStep([&] { rs.Fields(QLatin1String(name)) = value; });
        }
        // Command follows the same rule, comparing against the text as stored.
        tryStep([&] {
            const QVariant stored = column(rs, "Command");
            if (stored.isNull() || stored.toString() != cPlaylist.sCommand)
                rs.Fields(QStringLiteral("Command")) = cPlaylist.sCommand;
        });
        // The eq text is written only for a style flagged as changed, and the detail's eq takes
        // the same text so that it matches the row.
        if (cPlaylist.EQSyle && cPlaylist.EQSyle->IsChange) {
            tryStep([&] {
                const QString text = EQStyleToString(cPlaylist.EQSyle);
                rs.Fields(QStringLiteral("eq")) = text;
                cPlaylist.eq = text;
            });
        }
    });
}

// An empty command leaves the stored Command as it is, so this cannot clear it.
void TVLFunction::PlaylistSaveAktion(qint32 lPlID, qint32 lAktion, const QString &sCommand)
{
    editEntryRow(lPlID, [&](jet::Recordset &rs) {
        tryStep([&] { rs.Fields(QStringLiteral("Aktion")) = lAktion; });
        if (!sCommand.isEmpty())
            tryStep([&] { rs.Fields(QStringLiteral("Command")) = sCommand; });
    });
}

void TVLFunction::saveEntryColumn(const TvlPlaylistDetail &cPlaylist, const char *name, const QString &text)
{
    editEntryRow(cPlaylist.PLID,
                 [&](jet::Recordset &rs) { tryStep([&] { rs.Fields(QLatin1String(name)) = text; }); });
}

void TVLFunction::PlaylistSaveMixIN(const TvlPlaylistDetail &cPlaylist)
{
    // Either direction holding a mix opens the gate for both.
    if (!cPlaylist.MixStyleIN || !cPlaylist.MixStyleOUT)
        return;
    // The MixIn text is written from MixStyleIN alone, even though the gate looks at both styles.
    if (cPlaylist.MixStyleIN->IsMix || cPlaylist.MixStyleOUT->IsMix)
        saveEntryColumn(cPlaylist, "MixIn", MixStyleToString(cPlaylist.MixStyleIN));
}

void TVLFunction::PlaylistSaveMixOUT(const TvlPlaylistDetail &cPlaylist)
{
    if (!cPlaylist.MixStyleIN || !cPlaylist.MixStyleOUT)
        return;
    // Same gate as PlaylistSaveMixIN, writing MixOut from MixStyleOUT.
    if (cPlaylist.MixStyleIN->IsMix || cPlaylist.MixStyleOUT->IsMix)
        saveEntryColumn(cPlaylist, "MixOut", MixStyleToString(cPlaylist.MixStyleOUT));
}

void TVLFunction::PlaylistSaveEQ(const TvlPlaylistDetail &cPlaylist)
{
    if (cPlaylist.EQSyle && cPlaylist.EQSyle->IsChange)
        saveEntryColumn(cPlaylist, "eq", EQStyleToString(cPlaylist.EQSyle));
}

// Runs only for a detail flagged bComputeAutoCue, and it writes the track's row in db_all, not the
// playlist entry.
void TVLFunction::PlaylistSaveStartStopDefault(const TvlPlaylistDetail &cPlaylist)
{
    if (!cPlaylist.bComputeAutoCue)
        return;
    tryStep([&] {
        jet::Database db = openDatabase();
        // The cue points are in the track's file too: the track is queued
        // for the tag writer with the change.
        QueueTrackChange(db, vbrt::Trim(cPlaylist.FID), [&] {
            // The callback reports whether the update changed any row.
            db.Execute(QStringLiteral("update db_all set FrameStart = ?, FrameStop = ? where fid = ?"),
                       {cPlaylist.FrameStart, cPlaylist.FrameStop, cPlaylist.FID});
            return db.RecordsAffected() > 0;
        });
    });
}

// Every entry of playlist sPnid takes MixOut from entry sPLID and MixIn from entry sNextPlid; max
// over one row gives that row's value, or Null when the entry is absent. Text keys that are not
// whole numbers throw before the database is opened.
void TVLFunction::PlaylistSetAllMixStyle(const QString &sPnid, const QString &sPLID, const QString &sNextPlid)
{
    jet::Database db = openDatabase();
    db.Execute(QStringLiteral("update pl_all set MixOut = (select max(MixOut) from pl_all where plid = ?), "
                              "MixIn = (select max(MixIn) from pl_all where plid = ?) where pnid = ?"),
               {keyNumber(sPLID), keyNumber(sNextPlid), keyNumber(sPnid)});
}

void TVLFunction::PlaylistReset(qint32 lPNID)
{
    // Through VPL_ALL: the stop cue comes from the track's length, made
    // whole by the database on the way into pl_all.
    tryStep([&] {
        jet::Database db = openDatabase();
        db.Execute(
            QStringLiteral("update VPL_ALL set FrameStart = 0, FrameStop = DTimeMsec / 26.12245, Pitch = 0, "
                           "MixIn = Null, MixOut = Null, eq = Null, Command = Null, Volume = 0 "
                           "where PNID = ?"),
            {lPNID});
    });
}

// Only the mix texts and MixTime are cleared; cues, pitch, volume and eq stay.
void TVLFunction::PlaylistDeleteAllMixStyle(qint32 lPNID)
{
    tryStep([&] {
        jet::Database db = openDatabase();
        db.Execute(
            QStringLiteral("update pl_all set MixOut = Null, MixIn = Null, MixTime = 0 where PNID = ?"),
            {lPNID});
    });
}

} // namespace tvl
