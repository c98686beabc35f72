// The track record of one FID, read from db_all.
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

TvlAllData TVLFunction::GetAllDataByFid(const QString &sFID)
{
    TvlAllData d;
    // Fields start at TvlAllData's defaults, so any column RowReader cannot read leaves 0 or an
    // empty text in that field.
    RowReader row(DbName, QStringLiteral("select * from db_all where fid = ?"), sFID);
    row.text("FID", d.FID);
    row.text("Titel", d.Titel);
    row.num("Pitch", d.Pitch);
    row.num("Volume", d.Volume);
    row.text("Track", d.Track);
    row.text("Note", d.Note);
    row.text("Interpret", d.Interpret);
    row.text("Kommentar", d.Kommentar);
    row.text("Album", d.Album);
    row.text("Jahr", d.Jahr);
    row.text("Genre", d.GenreName);
    row.text("DName", d.DName);
    row.num("DTimeMsec", d.DTimeMsec);
    row.num("DLen", d.DLen);
    row.text("DTime", d.DTime);
    row.text("DTSDatei", d.DTSDatei);
    row.text("DTSImport", d.DTSImport);
    row.num("DKhz", d.DKhz);
    row.num("DBit", d.DBit);
    row.text("BPM", d.BPM);
    row.num("DEL", d.DEL);
    row.num("FrameStart", d.FrameStart);
    row.num("FrameStop", d.FrameStop);
    // This must follow the FrameStop read: a stored 0 becomes DTimeMsec converted to frames, while
    // any other stop stays as read.
    row.stopFrame(d.FrameStop);
    row.num("Normalize", d.Normalize);
    row.text("Play", d.Play);
    row.num("PlayCountDay", d.PlayCountDay);
    row.num("PlayCountAll", d.PlayCountAll);
    row.text("Path", d.Path);
    row.num("DriveTyp", d.DriveTyp);
    row.text("DriveName", d.DriveName);
    row.text("MixIn", d.MixIn);
    row.text("MixOut", d.MixOut);
    row.text("eq", d.eq);
    row.num("MixTime", d.MixTime);
    // The file is resolved only after Path and DName are read, since it is built from both.
    d.Datei = resolveFile(d.Path, d.DName);
    row.text("Image", d.FilenameImage);
    row.text("Kategorie", d.Kategorie);
    row.text("Situation", d.Situation);
    row.text("Stimmung", d.Stimmung);
    row.text("Tempo", d.Tempo);
    row.text("User1", d.User1);
    row.text("User2", d.User2);
    row.text("User3", d.User3);
    row.text("User4", d.User4);
    row.text("User5", d.User5);
    // This comes last because the styles are parsed from MixIn, MixOut, eq and MixTime, all read
    // above.
    applyStyles(d.MixIn, d.MixOut, d.eq, d.MixTime, d.MixStyleIN, d.MixStyleOUT, d.EQSyle);
    return d;
}

} // namespace tvl
