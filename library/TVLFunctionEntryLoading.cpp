// Playlist entries read from pl_all with their tracks.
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

// Each parse runs in its own tryStep, so a text that fails to parse leaves only its own output as
// it was, and the later steps still run.
void TVLFunction::applyStyles(const QString &mixIn, const QString &mixOut, const QString &eq, qint32 mixTime,
                              std::shared_ptr<TVLMixStyle> &styleIn, std::shared_ptr<TVLMixStyle> &styleOut,
                              std::shared_ptr<TvlEQStyle> &eqStyle) const
{
    tryStep([&] { styleIn = MixStyleOrDefault(MixStyleSplit(mixIn), true); });
    tryStep([&] { styleOut = MixStyleOrDefault(MixStyleSplit(mixOut), false); });
    tryStep([&] { eqStyle = EQStyleOrDefault(EQStyleSplit(eq)); });
    // A mix-in text that does not parse leaves no style to carry the time.
    tryStep([&] {
        if (!styleIn)
            throw objectNotSet();
        // Only the mix-in style is given the mix time here; the out style is not.
        styleIn->MixTime = DefaultMixTime(mixTime);
    });
}

// The audio file of a record; the record keeps its stored folder.
QString TVLFunction::resolveFile(const QString &path, const QString &name)
{
    // ExistFile may rewrite its folder argument to a mapped folder, so it gets a copy; if the
    // lookup fails, an empty file name comes back.
    QString folder = path;
    QString file;
    tryStep([&] { file = ExistFile(folder, name); });
    return file;
}

// Reads GRID from the first matching row; longOf throws on a Null group, which is why the caller
// below runs this inside tryStep.
qint32 TVLFunction::GroupOfPlaylist(jet::Database &db, qint32 nid)
{
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from pl_name where nid = ?"), {nid});
    const qint32 grid = longOf(column(rs, "GRID"));
    rs.Close();
    return grid;
}

// With entry set, the row is a playlist entry, and its own keys, Aktion, Command and group are
// read; otherwise it is a library track from db_all, and PLID and PNID are set to -1 because it
// belongs to no entry.
void TVLFunction::loadDetail(TvlPlaylistDetail &d, const QString &sql, const QVariant &key, bool entry)
{
    RowReader row(DbName, sql, key);
    if (entry) {
        // The keys are taken as they are: a Null leaves the field alone.
        tryStep([&] {
            const QVariant v = column(row.rs, "FID");
            if (v.isNull())
                throw vbrt::Error::invalidUseOfNull();
            d.FID = v.toString();
        });
        tryStep([&] { d.PLID = longOf(column(row.rs, "PLID")); });
        tryStep([&] { d.PNID = longOf(column(row.rs, "PNID")); });
    } else {
        d.PLID = -1;
        d.PNID = -1;
        row.text("FID", d.FID);
    }
    row.text("Titel", d.Titel);
    row.num("Pitch", d.Pitch);
    row.num("Volume", d.Volume);
    row.text("Interpret", d.Interpret);
    row.text("DName", d.DName);
    row.num("DKhz", d.DKhz);
    row.num("DBit", d.DBit);
    row.text("BPM", d.BPM);
    row.num("FrameStart", d.FrameStart);
    row.num("FrameStop", d.FrameStop);
    row.stopFrame(d.FrameStop);
    row.num("Normalize", d.Normalize);
    row.text("Path", d.Path);
    row.num("DriveTyp", d.DriveTyp);
    row.text("MixIn", d.MixIn);
    row.text("MixOut", d.MixOut);
    row.text("eq", d.eq);
    row.num("MixTime", d.MixTime);
    // Runs after Path and DName are read, since both feed the lookup.
    d.Datei = resolveFile(d.Path, d.DName);
    row.text("DriveName", d.DriveName);
    // Needs MixIn, MixOut, eq and MixTime, all read above.
    applyStyles(d.MixIn, d.MixOut, d.eq, d.MixTime, d.MixStyleIN, d.MixStyleOUT, d.EQSyle);
    if (entry) {
        row.num("Aktion", d.Aktion);
        row.text("Command", d.sCommand);
        // The row's recordset is closed before the group query opens another on the same database.
        tryStep([&] { row.rs.Close(); });
        if (row.db)
            tryStep([&] { d.GNID = GroupOfPlaylist(*row.db, d.PNID); });
    }
}

TvlPlaylistDetail TVLFunction::GetPlaylistDetailByPLID(qint32 lPlID)
{
    TvlPlaylistDetail d;
    loadDetail(d, QStringLiteral("select * from vpl_all where plid = ?"), lPlID, true);
    return d;
}

// Keyed by FID, so the result carries no entry keys, Aktion or Command.
TvlPlaylistDetail TVLFunction::GetPlaylistDetailByFID(const QString &sFID)
{
    TvlPlaylistDetail d;
    loadDetail(d, QStringLiteral("select * from db_all where fid = ?"), sFID, false);
    return d;
}

} // namespace tvl
