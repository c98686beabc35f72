// Changes to tracks: edits, the edit queue and the phonetic index rows.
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

namespace {

// The FIDs (without blanks at either end) of the tracks sql selects.
QStringList fidsOf(jet::Database &db, const QString &sql, const QVariantList &params)
{
    // Collects the trimmed first-column values of the rows sql selects; values that trim to empty
    // are left out.
    QStringList fids;
    jet::Recordset rs = db.OpenRecordset(sql, params);
    for (; !rs.Eof(); rs.MoveNext()) {
        const QString fid = vbrt::Trim(rs.Fields(0).AsText());
        if (!fid.isEmpty())
            fids << fid;
    }
    rs.Close();
    return fids;
}

} // namespace

void TVLFunction::SaveEditFID(const QString &FID)
{
    // The FID is trimmed before it is queued in db_edit and indexed; the inner scope ends db
    // before changeIndexByFid opens its own.
    const QString fid = vbrt::Trim(FID);
    {
        jet::Database db = openDatabase();
        db.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
    }
    // The same FID that was queued is indexed, blanks or not.
    changeIndexByFid(fid);
}

void TVLFunction::changeIndexByFid(const QString &FID)
{
    jet::Database db = openDatabase();
    // The track rows are read before the old index rows of the FID are deleted; each row's
    // phonetic words are then inserted again, so the index holds only words from the current
    // columns.
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from db_all where fid = ?"), {FID});
    db.Execute(QStringLiteral("delete from index_phonetic_all where fid = ?"), {FID});
    for (; !rs.Eof(); rs.MoveNext()) {
        QString rowFid;
        // A row whose FID cannot be read is skipped whole.
        if (!tryStep([&] { rowFid = column(rs, "FID").toString(); }))
            continue;
        for (const QString &name :
             {QStringLiteral("interpret"), QStringLiteral("album"), QStringLiteral("titel")}) {
            QString key;
            // A Null column gives no rows.
            if (!tryStep([&] {
                    const QVariant v = rs.Fields(name).Value();
                    if (v.isNull())
                        throw vbrt::Error::invalidUseOfNull();
                    key = PhoneticKey(textOf(v));
                }))
                continue;
            // The phonetic key is split at single blanks, and empty or blank words from runs of
            // spaces are skipped, so "AB  CD" gives just AB and CD.
            for (const QString &word : vbrt::Split(key, QStringLiteral(" "))) {
                if (vbrt::Trim(word).isEmpty())
                    continue;
                // Each insert is guarded alone, so one failing word does not stop the words or
                // fields after it.
                tryStep([&] {
                    db.Execute(QStringLiteral(
                                   "insert into index_phonetic_all (Field, FID, phonetic) values (?, ?, ?)"),
                               {name, rowFid, word});
                });
            }
        }
    }
    tryStep([&] { rs.Close(); });
    tryStep([&] { db.Close(); });
}

void TVLFunction::SetCollapsInfoState(const QString &SID, const QString &sState)
{
    tryStep([&] {
        // The state is SQL text of a yes/no or a number.
        const QString state = sState.trimmed().toLower();
        QVariant value;
        // Yes/no are matched after trimming and lower-casing, so " True " stores -1 and "FALSE"
        // stores 0; any other state, and the SID, must be whole numbers, and if either is not,
        // keyNumber fails before the update and nothing is written.
        if (state == QLatin1String("true"))
            value = -1;
        else if (state == QLatin1String("false"))
            value = 0;
        else
            value = keyNumber(state);
        const qint64 id = keyNumber(SID);
        jet::Database db = openDatabase();
        db.Execute(QStringLiteral("update TreeErweitertConfig set RowExpand = ? where id = ?"), {value, id});
    });
}

void TVLFunction::SaveBPM(const QString &FID, const QString &sBPM)
{
    // A BPM text whose Val is not above 0 is ignored, and nothing is written or queued; a positive
    // one is stored as the text given.
    if (!(vbrt::Val(sBPM) > 0))
        return;
    const QString fid = vbrt::Trim(FID);
    jet::Database db = openDatabase();
    QueueTrackChange(db, fid, [&] {
        db.Execute(QStringLiteral("update db_all set BPM = ? where fid = ?"), {sBPM, fid});
        return true;
    });
}

void TVLFunction::SaveImage(const QString &FID, const QString &sImage)
{
    const QString image = vbrt::Trim(sImage);
    if (image.isEmpty())
        return;
    const QString fid = vbrt::Trim(FID);
    jet::Database db = openDatabase();
    // Every track that gets the new name is queued with the change, so each
    // of their files gets it too: the track itself and those sharing its cover.
    QueueTrackChanges(db, [&] {
        const QString shared = fid + QStringLiteral(".jpg");
        // The sharing tracks are selected before the update, while their Image still reads
        // "<fid>.jpg"; afterwards they no longer match. For FID 123, the rows with Image "123.jpg"
        // and track 123 itself all get the new name.
        const QStringList fids =
            QStringList{fid} + fidsOf(db, QStringLiteral("select fid from db_all where image = ?"), {shared});
        db.Execute(QStringLiteral("update db_all set Image = ? where fid = ? or image = ?"),
                   {image, fid, shared});
        return fids;
    });
}

void TVLFunction::SaveImageUndoKlammern(const QString &FID)
{
    if (vbrt::Trim(FID).isEmpty())
        return;
    const QString shared = FID + QStringLiteral(".jpg");
    jet::Database db = openDatabase();
    // The tracks whose name changes are queued with the change, so their
    // files get their own names too.
    QueueTrackChanges(db, [&] {
        // Only tracks that share the cover but do not own it are selected, before the update;
        // track 456 holding "123.jpg" then gets "456.jpg", while track 123 keeps "123.jpg".
        const QStringList fids = fidsOf(
            db, QStringLiteral("select fid from db_all where image = ? and image <> fid & '.jpg'"), {shared});
        db.Execute(QStringLiteral("update db_all set Image = fid & '.jpg' where image = ?"), {shared});
        return fids;
    });
}

void TVLFunction::SplitDateiname(TvlAllData &cTvlAllData, const QString &sSplit, bool bConvert)
{
    QString name = cTvlAllData.DName;
    // Only the first ".mp3" in any case is removed, wherever it stands; underscores then become
    // blanks, so "Abba_-_Sos.MP3" becomes "Abba - Sos".
    const qsizetype at = name.indexOf(QLatin1String(".mp3"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        name.remove(at, 4);
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (bConvert)
        name = properCase(name);
    // The name is split into at most two parts: with sSplit " - ", "A - B - C" gives Interpret "A"
    // and Titel "B - C"; without the separator, both fields get the whole trimmed name.
    const QStringList parts = vbrt::Split(name, sSplit, 2);
    if (parts.isEmpty())
        throw vbrt::Error::subscript();
    if (parts.size() == 2) {
        cTvlAllData.Interpret = vbrt::Trim(parts[0]);
        cTvlAllData.Titel = vbrt::Trim(parts[1]);
    } else {
        cTvlAllData.Interpret = vbrt::Trim(parts[0]);
        cTvlAllData.Titel = vbrt::Trim(parts[0]);
    }
}

} // namespace tvl
