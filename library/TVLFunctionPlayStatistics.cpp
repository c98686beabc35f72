// Play statistics.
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

// Counts one play of the track: the library row gets the play time and both counters, and a row is
// added to pl_stat. Without a FID nothing is written.
void TVLFunction::PlaylistSaveStatistik(const TvlPlaylistDetail &cPlaylist)
{
    if (cPlaylist.FID.isEmpty())
        return;
    // One reading of the clock for the stamp and every part of the log row.
    const QDateTime now = jet::currentDateTime();
    std::optional<jet::Database> db;
    if (!tryStep([&] { db.emplace(openDatabase()); }))
        return;
    tryStep([&] {
        // nz turns a Null counter into 0, so a track never played before ends at 1.
        db->Execute(QStringLiteral("update db_all set play = ?, PlayCountDay = nz(PlayCountDay, 0) + 1, "
                                   "PlayCountAll = nz(PlayCountAll, 0) + 1 where fid = ?"),
                    {now, cPlaylist.FID});
    });
    tryStep([&] {
        // A query that returns no rows opens the table for AddNew without reading any records.
        jet::Recordset rs = db->OpenRecordset(QStringLiteral("select * from pl_stat where 0 = 1"));
        rs.AddNew();
        const QDate day = now.date();
        // tday packs the date as year*10000 + month*100 + day, so day 7 of month 3 adds 307 to the
        // year times 10000.
        const std::pair<const char *, QVariant> values[] = {
            {"FID", cPlaylist.FID},
            {"FrameStart", cPlaylist.FrameStart},
            {"FrameStop", cPlaylist.FrameStop},
            {"Volume", cPlaylist.Volume},
            {"MixTime", cPlaylist.MixTime},
            {"Pitch", cPlaylist.Pitch},
            {"MixIn", cPlaylist.MixIn},
            {"MixOut", cPlaylist.MixOut},
            {"eq", cPlaylist.eq},
            {"tstamp", now},
            {"tmon", day.month()},
            {"tyear", day.year()},
            {"tday", day.year() * 10000 + day.month() * 100 + day.day()},
        };
        // Each field is set in its own tryStep, so a column that fails keeps its default; Update
        // is not guarded, so if it fails the whole row is dropped.
        for (const auto &[name, value] : values)
            tryStep([&] { rs.Fields(QLatin1String(name)) = value; });
        rs.Update();
    });
}

} // namespace tvl
