/*
 * Builds db_all rows from the audio files that playlist entries name, then stores them.
 * ImportFileReadTag takes a file whose stored tag record is current as it stands, and clears the
 * entry's FID when it declines one. ImportFile reads the file in full, makes an identifier and
 * writes a new record into the file when the identifier changed. Both fill in the file's size,
 * dates and drive, and copy the resulting identifier and frames back into the entry. ImportData
 * inserts the rows in one transaction and skips those already present.
 */
#include "playlistbackup/M3UTrackImport.h"

#include "foundation/Mod_MilliSecToMin.h"
#include "importcommon/GlobalIntake.h"
#include "importcommon/Mod_Make_FID.h"
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "importcommon/TvlID3Field.h"
#include "library/TVLFunction.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/shell/Drives.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Strings.h"
#include "playlistbackup/M3UGenres.h"
#include "playlistbackup/M3UReader.h"
#include "playlistbackup/TvlM3U.h"

#include <QDateTime>
#include <QFileInfo>

#include <limits>

namespace tvl {

namespace {

gxmplay::GXMPlay3 &player(TvlM3U &m3u)
{
    // Error 91 is thrown instead of dereferencing an absent player; both imports catch it and
    // report it.
    if (!m3u.oGxmPlay)
        throw vbrt::Error(91, QStringLiteral("Object variable or With block variable not set"));
    return *m3u.oGxmPlay;
}

// The rating character of a stored rating code: "1" to "5", else none.
QString ratingOf(int code)
{
    // Codes 49 to 53 are the character codes of the digits "1" to "5", so the rating is that digit
    // itself.
    return code >= 49 && code <= 53 ? QString(QChar(code)) : QString();
}

} // namespace

QString M3UTrackImport::choose(const QString &v1, const QString &v2, bool numeric, int length) const
{
    // The m_id3v2Tags setting decides how the ID3v1 and ID3v2 values are weighed against each
    // other.
    return ChooseTagValue(v1, v2, numeric, length, m_id3v2Tags);
}

QString M3UTrackImport::commentOf() const
{
    // The comment frame without a description; described ones carry the
    // station's own classification.
    ID3Fields frames;
    // The player is used without a check here, since both callers only reach this after player()
    // has succeeded.
    frames.AddID3v2Tags(QStringLiteral("COMM"), m_m3u.oGxmPlay->V2Comments());
    return frames.FindID3v2TagName(QString(), QStringLiteral("COMM")).Value;
}

qint32 M3UTrackImport::frameStopOf(qint32 storedStop, qint32 durationMs) const
{
    if (storedStop != 0)
        return storedStop;
    // Without a stored stop, the duration in frames is taken, rounded half to even: a quotient of
    // 2.5 gives 2, and 3.5 gives 4.
    return qint32(vbrt::roundHalfEven(double(durationMs) / TVLFunction::FrameDurationMs));
}

void M3UTrackImport::fillFileFacts(TvlAllData &row, const M3UEntry &entry)
{
    const QFileInfo info(entry.Datei);
    row.DName = entry.DName;
    row.Path = entry.Path;
    row.DTSImport = QDateTime::currentDateTime().toString(Qt::ISODate);
    row.DTSDatei = info.lastModified().toString(Qt::ISODate);
    // Sizes beyond the 32-bit range are stored as its maximum instead of wrapping.
    row.DLen = qint32(qMin<qint64>(info.size(), std::numeric_limits<qint32>::max()));
    // Drive facts are cached per folder, so driveOfPath runs once per distinct Path.
    auto drive = m_drives.constFind(entry.Path);
    if (drive == m_drives.constEnd()) {
        const shell::DriveInfo d = shell::driveOfPath(entry.Datei);
        drive = m_drives.insert(entry.Path, {d.driveType, d.volumeName});
    }
    row.DriveTyp = drive->first;
    row.DriveName = drive->second;
}

void M3UTrackImport::takeIntoEntry(const TvlAllData &row, M3UEntry &entry) const
{
    entry.FID = row.FID;
    entry.FrameStart = row.FrameStart;
    entry.FrameStop = row.FrameStop;
    // The entry's own volume, pitch, mix and equalizer values from its "#TVL:" lines are reset;
    // only identifier and frames come from the track.
    entry.Volume = 0;
    entry.Pitch = 0;
    entry.MixIn.clear();
    entry.MixOut.clear();
    entry.eq.clear();
}

TvlAllData M3UTrackImport::ImportFileReadTag(M3UEntry &entry)
{
    TvlAllData row;
    try {
        gxmplay::GXMPlay3 &gx = player(m_m3u);
        gx.ReadTags(entry.Datei);
        const QString fid = vbrt::Trim(gx.StoredFid());
        // Only a current record with a well-formed identifier and valid
        // stream data is taken as it stands; anything else is read in full.
        if (gx.BlockVersion() != 300 || gx.DurationMs() == 0 || gx.SampleRate() == 0 || gx.BitRate() == 0 ||
            !M3UReader::allDigits(fid)) {
            entry.FID.clear();
            return row;
        }
        row.FID = fid;
        row.Titel = choose(gx.V1Title(), gx.V2Title(), false, 255);
        row.Interpret = choose(gx.V1Artist(), gx.V2Artist(), false, 255);
        const QString rating = ratingOf(gx.StoredRating());
        // A missing rating is stored as "0".
        row.Note = rating.isEmpty() ? QStringLiteral("0") : rating;
        row.Track = FormatTrack(gx.V1Track());
        row.BPM = vbrt::Trim(gx.StoredBpm());
        row.DTimeMsec = gx.DurationMs();
        row.DTime = FormatMilliseconds(row.DTimeMsec, 3);
        row.DKhz = gx.SampleRate();
        row.DBit = gx.BitRate();
        row.Jahr = choose(gx.V1Year(), gx.V2Year(), true, 4);
        // The ID3v2 genre is resolved first; the ID3v1 genre number is used only when that gives
        // no name.
        row.GenreName = m_genres.resolve(gx.V2Genre());
        if (row.GenreName.isEmpty())
            row.GenreName = m_genres.nameOf(gx.V1GenreNumber());
        row.Album = choose(gx.V1Album(), gx.V2Album(), false, 255);
        row.Kommentar = choose(gx.V1Comment(), commentOf(), false, 255);
        row.FrameStart = gx.StoredFrameStart();
        row.FrameStop = frameStopOf(gx.StoredFrameStop(), row.DTimeMsec);
        row.Normalize = gx.StoredNormalize();
        fillFileFacts(row, entry);
        takeIntoEntry(row, entry);
    } catch (const std::exception &e) {
        // On any error both FIDs are cleared, and the partly filled row goes back with no
        // identifier.
        entry.FID.clear();
        row.FID.clear();
        m_m3u.reportFailure(e, QStringLiteral("ImportFileReadTag"));
    }
    return row;
}

TvlAllData M3UTrackImport::ImportFile(M3UEntry &entry)
{
    TvlAllData row;
    emit m_m3u.ProgressImport(entry.Datei);
    try {
        gxmplay::GXMPlay3 &gx = player(m_m3u);
        // A zero from the full read marks an unreadable file, and the entry's FID is cleared.
        if (gx.ReadFileFull(entry.Datei) == 0) {
            m_m3u.ReportMessage(TvlM3U::MsgUnreadableMp3, entry.Datei, QStringLiteral("ImportFile"), 0);
            entry.FID.clear();
            return row;
        }
        // Bad stream data is reported and gives an empty row, but the entry's FID is left as it
        // was.
        if (gx.SampleRate() == 0 || gx.BitRate() == 0) {
            m_m3u.ReportMessage(TvlM3U::MsgBadMp3, entry.Datei, QStringLiteral("ImportFile"), 0);
            return row;
        }
        TagRecord rec;
        const QString oldFid = vbrt::Trim(gx.StoredFid());
        // MakeFID starts from the stored identifier; when it returns the same one, nothing is
        // written back to the file.
        const QString fid = vbrt::Trim(MakeFID(oldFid));
        TagRecord::setText(rec.FID, fid);

        const QString album = choose(gx.V1Album(), gx.V2Album(), false, 255);
        QString titel = choose(gx.V1Title(), gx.V2Title(), false, 255);
        QString interpret = choose(gx.V1Artist(), gx.V2Artist(), false, 255);
        // named holds when both title and artist are blank, and then both are taken from the file
        // name.
        const bool named = vbrt::Trim(titel).isEmpty() && vbrt::Trim(interpret).isEmpty();
        if (named)
            SplitFileName(entry.DName, interpret, titel);

        const qint32 v2GenreId = m_genres.LookupGenreId(m_genres.resolve(gx.V2Genre()));
        qint32 genre = m_genres.CheckGenreNumber(gx.V1GenreNumber());
        // The checked ID3v1 number is the default; a known ID3v2 genre replaces it under settings
        // 2 and 4, and fills it in when ID3v1 gives 0. For example, ID3v1 0 and ID3v2 17 under
        // setting 1 gives 17.
        if ((m_id3v2Tags == 2 || m_id3v2Tags == 4) && v2GenreId != 0)
            genre = v2GenreId;
        if (genre == 0 && v2GenreId != 0)
            genre = v2GenreId;
        const QString year = choose(gx.V1Year(), gx.V2Year(), true, 4);
        const QString comment = choose(gx.V1Comment(), commentOf(), false, 255);
        const QString track = choose(gx.V1Track(), gx.V2Track(), false, 2);
        // The record's ID3v1 side as every import writes it: what the row
        // took, the file's own values where the row takes none of them.
        const Id3v1Values own{gx.V1Title(),   gx.V1Artist(), gx.V1Album(),      gx.V1Year(),
                              gx.V1Comment(), gx.V1Track(),  gx.V1GenreNumber()};
        const Id3v1Values taken{titel, interpret, album, year, comment, track, genre};
        SetRecordId3v1(rec, ImportedRecordId3v1(own, taken, named, m_id3v2Tags));
        const QString rating = ratingOf(gx.StoredRating());
        TagRecord::setText(rec.Note, rating.isEmpty() ? QStringLiteral("0") : rating);
        TagRecord::setText(rec.BPM, choose(gx.StoredBpm(), gx.V2Bpm(), false, 3));
        rec.FrameStart = gx.StoredFrameStart();
        rec.FrameStop = frameStopOf(gx.StoredFrameStop(), gx.DurationMs());
        rec.Normalize = qint16(gx.StoredNormalize());
        rec.DKhz = gx.SampleRate();
        rec.DTimeMsec = gx.DurationMs();
        rec.DBit = gx.BitRate();

        // A new identifier goes into the file, so the track brings it along
        // next time; a read-only file keeps what it has (the record's
        // writer leaves it as it is).
        if (fid != oldFid)
            WriteTagRecord(entry.Datei, rec);

        row.FID = fid;
        row.Titel = titel;
        row.Interpret = interpret;
        // Unlike the record, which gets "0", the row keeps an empty rating here.
        row.Note = rating;
        // A track or BPM whose numeric value is not above zero, such as "0" or "", is stored
        // empty.
        row.Track = vbrt::Val(track) > 0 ? FormatTrack(track) : QString();
        const QString bpm = vbrt::Trim(TagRecord::text(rec.BPM));
        row.BPM = vbrt::Val(bpm) > 0 ? bpm : QString();
        row.DTimeMsec = rec.DTimeMsec;
        row.DTime = FormatMilliseconds(row.DTimeMsec, 3);
        row.DKhz = rec.DKhz;
        row.DBit = rec.DBit;
        row.Jahr = year;
        row.GenreName = m_genres.resolve(gx.V2Genre());
        if (row.GenreName.isEmpty())
            row.GenreName = m_genres.nameOf(gx.V1GenreNumber());
        row.Album = album;
        row.Kommentar = comment;
        row.FrameStart = rec.FrameStart;
        row.FrameStop = rec.FrameStop;
        row.Normalize = rec.Normalize;
        fillFileFacts(row, entry);
        takeIntoEntry(row, entry);
    } catch (const std::exception &e) {
        // Any error is reported twice, as an unreadable file and as the failure itself, and both
        // FIDs are cleared.
        m_m3u.ReportMessage(TvlM3U::MsgUnreadableMp3, entry.Datei, QStringLiteral("ImportFile"), 0);
        m_m3u.reportFailure(e, QStringLiteral("ImportFile"));
        entry.FID.clear();
        row.FID.clear();
    }
    return row;
}

void M3UTrackImport::ImportData(jet::Database &db, const QList<TvlAllData> &rows)
{
    static const QString insert = QStringLiteral(
        "insert into db_all (Path, FID, DName, Note, BPM, DTimeMsec, Normalize, FrameStart, FrameStop, "
        "Genre, "
        "Album, Titel, Interpret, Track, DKhz, DBit, DLen, DTSDatei, DriveName, DriveTyp, Kommentar, DTime, "
        "Jahr, DTSImport) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Every insert runs inside one transaction on db.
    db.BeginTrans();
    try {
        for (const TvlAllData &r : rows) {
            // Dates are stored as dates, not as the texts of some locale.
            const QVariantList values{r.Path.endsWith(QLatin1Char('/')) ? r.Path : r.Path + QLatin1Char('/'),
                                      r.FID,
                                      r.DName,
                                      r.Note,
                                      r.BPM,
                                      r.DTimeMsec,
                                      r.Normalize,
                                      r.FrameStart,
                                      r.FrameStop,
                                      r.GenreName,
                                      r.Album,
                                      r.Titel,
                                      r.Interpret,
                                      r.Track,
                                      r.DKhz,
                                      r.DBit,
                                      r.DLen,
                                      QDateTime::fromString(r.DTSDatei, Qt::ISODate),
                                      r.DriveName,
                                      r.DriveTyp,
                                      r.Kommentar,
                                      r.DTime,
                                      r.Jahr,
                                      QDateTime::fromString(r.DTSImport, Qt::ISODate)};
            try {
                db.Execute(insert, values);
            } catch (const jet::Error &e) {
                // A duplicate key leaves the existing db_all row as it is and the loop goes on;
                // any other database error leaves the loop.
                if (e.number != jet::errDuplicateKey)
                    throw;
            }
        }
    } catch (...) {
        // On any error the transaction is still committed before rethrowing, so the rows inserted
        // before the failure stay.
        db.CommitTrans();
        throw;
    }
    db.CommitTrans();
}

} // namespace tvl
