#include "library/TVLFunction.h"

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

namespace {

vbrt::Error objectNotSet()
{
    return vbrt::Error(91, QStringLiteral("Object variable or With block variable not set"));
}

// A date-time as the regional short date and time; a time of midnight
// shows the date alone.
QString dateText(const QDateTime &dt)
{
    const QLocale locale = QLocale::system();
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() != QTime(0, 0))
        text += QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss"));
    return text;
}

QString textOf(const QVariant &v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return dateText(v.toDateTime());
    return v.toString();
}

qint32 longOf(const QVariant &v)
{
    if (v.isNull())
        throw vbrt::Error::invalidUseOfNull();
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? -1 : 0;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok)
        throw vbrt::Error::typeMismatch();
    return vbrt::CLng(d);
}

QVariant column(const jet::Recordset &rs, const char *name)
{
    return rs.Fields(QLatin1String(name)).Value();
}

// Readers' rule: Null gives "" or 0; a value that does not convert fails.
void readText(const jet::Recordset &rs, const char *name, QString &out)
{
    const QVariant v = column(rs, name);
    out = v.isNull() ? QString() : textOf(v);
}

void readLong(const jet::Recordset &rs, const char *name, qint32 &out)
{
    const QVariant v = column(rs, name);
    out = v.isNull() ? 0 : longOf(v);
}

qint32 framesOf(qint32 ms)
{
    return vbrt::CLng(ms / TVLFunction::FrameDurationMs);
}

// A key given as text must be a whole number, as it would have to be to
// stand in SQL text; anything else fails like a broken statement.
qint64 keyNumber(const QString &key)
{
    bool ok = false;
    const qint64 n = key.trimmed().toLongLong(&ok);
    if (!ok)
        throw jet::Error(jet::errSyntax, QStringLiteral("Syntax error in query expression '%1'").arg(key));
    return n;
}

QString properCase(const QString &text)
{
    QString out = text.toLower();
    bool start = true;
    for (QChar &c : out) {
        if (start && c.isLetter())
            c = c.toUpper();
        start = c == QLatin1Char(' ');
    }
    return out;
}

// Folder and name joined with one separator.
QString pathJoin(const QString &folder, const QString &name)
{
    const auto isSep = [](QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); };
    if ((!folder.isEmpty() && isSep(folder.back())) || (!name.isEmpty() && isSep(name.front())) ||
        folder.isEmpty())
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Stored folders may come from another machine: backslashes become "/".
QString nativePath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

// Only an absolute path on this machine is tested; a stored folder never
// resolves against the working folder.
bool isFile(const QString &nativeCandidate)
{
    return QDir::isAbsolutePath(nativeCandidate) && QFileInfo(nativeCandidate).isFile();
}

bool isFolder(const QString &nativeCandidate)
{
    return QDir::isAbsolutePath(nativeCandidate) && QFileInfo(nativeCandidate).isDir();
}

// The items of a style text read as whole numbers.
QList<qint32> styleNumbers(const QStringList &items)
{
    QList<qint32> numbers;
    for (const QString &item : items)
        numbers << vbrt::CLng(vbrt::Val(item));
    return numbers;
}

QString joinNumbers(std::initializer_list<qint32> numbers)
{
    QStringList parts;
    for (qint32 n : numbers)
        parts << QString::number(n);
    return parts.join(QLatin1Char(','));
}

// A recordset opened on one row, read column by column: a column that
// cannot be read leaves its field as it was.
struct RowReader {
    std::optional<jet::Database> db;
    jet::Recordset rs;

    RowReader(const QString &dbName, const QString &sql, const QVariant &key)
    {
        tryStep([&] {
            db.emplace(dbName);
            rs = db->OpenRecordset(sql, {key});
        });
    }
    void text(const char *name, QString &out)
    {
        tryStep([&] { readText(rs, name, out); });
    }
    void num(const char *name, qint32 &out)
    {
        tryStep([&] { readLong(rs, name, out); });
    }
    // Stop frame 0 means the end of the track.
    void stopFrame(qint32 &frameStop)
    {
        if (frameStop != 0)
            return;
        tryStep([&] {
            const QVariant ms = column(rs, "DTimeMsec");
            if (!ms.isNull())
                frameStop = framesOf(longOf(ms));
        });
    }
};

QString styleText(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        throw vbrt::Error::invalidUseOfNull();
    return v.toString();
}

} // namespace

// ---------------------------------------------------------------------------
// Frame and private helpers

QString TVLFunction::EscapeQuote(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1Char('*'));
    return out;
}

jet::Database TVLFunction::openDatabase() const
{
    return jet::Database(DbName);
}

qint32 TVLFunction::DefaultMixTime(qint32 mixTime) const
{
    if (mixTime != 0)
        return mixTime;
    return PlaylistDealultMixTime >= 1 ? PlaylistDealultMixTime : 0;
}

std::shared_ptr<TVLMixStyle> TVLFunction::MixStyleOrDefault(const std::shared_ptr<TVLMixStyle> &style,
                                                            bool mixIn) const
{
    if (style && style->IsMix)
        return style;
    const QString def = mixIn ? PlaylistDefaultMixStyleIN : PlaylistDefaultMixStyleOUT;
    if (def == QLatin1String("null"))
        return style;
    return MixStyleSplit(def);
}

std::shared_ptr<TvlEQStyle> TVLFunction::EQStyleOrDefault(const std::shared_ptr<TvlEQStyle> &style) const
{
    if (style && style->IsEq)
        return style;
    return EQStyleSplit(PlaylistDefaultEQ);
}

// ---------------------------------------------------------------------------
// Style texts

std::shared_ptr<TVLMixStyle> TVLFunction::MixStyleSplit(const QVariant &vMix) const
{
    const QStringList items = vbrt::Split(styleText(vMix), QStringLiteral(","));
    auto style = std::make_shared<TVLMixStyle>();
    if (items.size() < 5)
        return style;
    // Every item is read before the style is filled, so an overflow leaves
    // no half-made style behind.
    const QList<qint32> n = styleNumbers(items.mid(0, items.size() == 6 ? 6 : 5));
    style->MixTime1 = n[0];
    style->MixTime2 = n[1];
    style->MixTime3 = n[2];
    style->MixTime4 = n[3];
    style->MixVolume = n[4];
    style->MixType = n.size() == 6 ? n[5] : 0;
    style->IsMix = true;
    return style;
}

std::shared_ptr<TVLMixStyle>
TVLFunction::MixStyleComputeTime(qint32 LMixTime, const std::shared_ptr<TVLMixStyle> &cMixStyle) const
{
    if (!cMixStyle)
        throw objectNotSet();
    const double factor = double(LMixTime) / 10000.0;
    const auto scaled = [factor](qint32 t) {
        const double v = std::floor(factor * double(t));
        if (v < double(std::numeric_limits<qint32>::min()) || v > double(std::numeric_limits<qint32>::max()))
            throw vbrt::Error::overflow();
        return qint32(v);
    };
    const qint32 t1 = scaled(cMixStyle->MixTime1);
    const qint32 t2 = scaled(cMixStyle->MixTime2);
    const qint32 t3 = scaled(cMixStyle->MixTime3);
    const qint32 t4 = scaled(cMixStyle->MixTime4);
    auto style = std::make_shared<TVLMixStyle>();
    style->MixTime1 = t1;
    style->MixTime2 = t2;
    style->MixTime3 = t3;
    style->MixTime4 = t4;
    return style;
}

QString TVLFunction::MixStyleToString(const std::shared_ptr<TVLMixStyle> &cMixStyle) const
{
    if (!cMixStyle)
        throw objectNotSet();
    return joinNumbers({cMixStyle->MixTime1, cMixStyle->MixTime2, cMixStyle->MixTime3, cMixStyle->MixTime4,
                        cMixStyle->MixVolume});
}

std::shared_ptr<TvlEQStyle> TVLFunction::EQStyleSplit(const QVariant &vEQ) const
{
    const QStringList items = vbrt::Split(styleText(vEQ), QStringLiteral(","));
    auto style = std::make_shared<TvlEQStyle>();
    if (items.size() != 5)
        return style;
    const QList<qint32> v = styleNumbers(items);
    style->EqOn = v[0];
    style->band1 = v[1];
    style->band2 = v[2];
    style->band3 = v[3];
    style->band4 = v[4];
    style->IsEq = true;
    return style;
}

QString TVLFunction::EQStyleToString(const std::shared_ptr<TvlEQStyle> &cEQStyle) const
{
    if (!cEQStyle)
        throw objectNotSet();
    return joinNumbers({cEQStyle->EqOn, cEQStyle->band1, cEQStyle->band2, cEQStyle->band3, cEQStyle->band4});
}

// ---------------------------------------------------------------------------
// Track record

TvlAllData TVLFunction::GetAllDataByFid(const QString &sFID)
{
    TvlAllData d;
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
    applyStyles(d.MixIn, d.MixOut, d.eq, d.MixTime, d.MixStyleIN, d.MixStyleOUT, d.EQSyle);
    return d;
}

// ---------------------------------------------------------------------------
// Audio file resolution

QString TVLFunction::ExistFile(QString &sPath, QString sDatei)
{
    const QString name = vbrt::Trim(sDatei);
    QString candidate = nativePath(pathJoin(sPath, name));
    if (isFile(candidate))
        return candidate;
    candidate = nativePath(sPath + QLatin1Char('*') + name);
    if (isFile(candidate))
        return candidate;
    if (!LoadDirMappings())
        return sPath + name;

    // Folders are compared without regard to case and to the kind of slash.
    const QString folderKey = nativePath(sPath).toLower();
    for (const TvlHelper &mapping : *m_dirMappings) {
        if (mapping.Name != QLatin1String("Dir"))
            continue;
        const qsizetype n = mapping.PathFrom.size();
        if (folderKey.size() < n || folderKey.left(n) != nativePath(mapping.PathFrom).toLower())
            continue;
        // The rest starts at the prefix's last character, so a prefix ending
        // in a separator hands that separator on.
        const QString rest = sPath.mid(n - 1);
        const QString folder = nativePath(pathJoin(mapping.PathTo, rest));
        candidate = pathJoin(folder, name);
        if (isFile(candidate)) {
            sPath = folder;
            return candidate;
        }
    }
    return sPath + name;
}

bool TVLFunction::LoadDirMappings()
{
    if (!m_dirMappings) {
        m_dirMappings.emplace();
        m_dirMappings->append(TvlHelper{QStringLiteral("Dummy"), {}, {}});
        tryStep([&] {
            QFile file(GetDataPath() + QStringLiteral("/ChangeDir.conf"));
            if (!file.exists() || !file.open(QIODevice::ReadOnly))
                return;
            const QString content = vbrt::decodeText(file.readAll());
            for (QString line : content.split(QLatin1Char('\n'))) {
                if (line.endsWith(QLatin1Char('\r')))
                    line.chop(1);
                line = vbrt::Trim(line);
                if (line.size() < 6)
                    continue;
                const QStringList parts = vbrt::Split(line, QStringLiteral("??"));
                if (parts.size() != 2)
                    continue;
                const QString from = vbrt::Trim(parts[0]);
                const QString to = vbrt::Trim(parts[1]);
                // A mapping without a prefix would match every folder.
                if (from.isEmpty() || !isFolder(nativePath(to)))
                    continue;
                m_dirMappings->append(TvlHelper{QStringLiteral("Dir"), from, to});
            }
        });
    }
    return m_dirMappings->size() >= 2;
}

// ---------------------------------------------------------------------------
// Playlist entry loading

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
        styleIn->MixTime = DefaultMixTime(mixTime);
    });
}

// The audio file of a record; the record keeps its stored folder.
QString TVLFunction::resolveFile(const QString &path, const QString &name)
{
    QString folder = path;
    QString file;
    tryStep([&] { file = ExistFile(folder, name); });
    return file;
}

qint32 TVLFunction::GroupOfPlaylist(jet::Database &db, qint32 nid)
{
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from pl_name where nid = ?"), {nid});
    const qint32 grid = longOf(column(rs, "GRID"));
    rs.Close();
    return grid;
}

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
    d.Datei = resolveFile(d.Path, d.DName);
    row.text("DriveName", d.DriveName);
    applyStyles(d.MixIn, d.MixOut, d.eq, d.MixTime, d.MixStyleIN, d.MixStyleOUT, d.EQSyle);
    if (entry) {
        row.num("Aktion", d.Aktion);
        row.text("Command", d.sCommand);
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

TvlPlaylistDetail TVLFunction::GetPlaylistDetailByFID(const QString &sFID)
{
    TvlPlaylistDetail d;
    loadDetail(d, QStringLiteral("select * from db_all where fid = ?"), sFID, false);
    return d;
}

// ---------------------------------------------------------------------------
// Entry command text

CommandMap &TVLFunction::CommandMapAdd(CommandMap &mDict, const QString &sKey, const QString &sItem) const
{
    mDict.Item(sKey) = sItem;
    return mDict;
}

CommandMap TVLFunction::CommandToMap(const QString &sCmd) const
{
    CommandMap map;
    for (const QString &piece : vbrt::Split(sCmd, QStringLiteral("&"))) {
        const QStringList pair = vbrt::Split(piece, QStringLiteral("="));
        if (pair.size() == 2)
            map.Add(pair[0], pair[1]);
    }
    return map;
}

QString TVLFunction::MapToCommand(const CommandMap &mDict) const
{
    QString text;
    for (const auto &[key, value] : mDict)
        text += QLatin1Char('&') + key + QLatin1Char('=') + vbrt::Trim(value);
    return text;
}

// ---------------------------------------------------------------------------
// In-memory playlist

void TVLFunction::PlayListFill()
{
    m_playlistItems.emplace();
    auto &items = *m_playlistItems;
    jet::Database db = openDatabase();
    jet::Recordset rs = db.OpenRecordset(
        QStringLiteral("select * from VPL_FILL where pnid = ? order by sid asc"), {PlaylistNameID});
    PlaylistCDFiles = 0;
    for (qint32 counter = 1; !rs.Eof(); ++counter) {
        auto item = std::make_shared<TvlPlaylistField>();
        const QVariant drive = column(rs, "DriveTyp");
        if (!drive.isNull() && longOf(drive) == 4)
            PlaylistCDFiles = 1;
        const QVariant fid = column(rs, "FID");
        if (fid.isNull())
            throw vbrt::Error::invalidUseOfNull();
        item->FID = fid.toString();
        item->PLID = longOf(column(rs, "PLID"));
        item->SID = longOf(column(rs, "SID"));
        item->TrackNo = counter;
        items.append(item);
        rs.MoveNext();
    }
    rs.Close();
    db.Close();
    PlaylistAbsolutePosition = 1;
    PlaylistCount = qint32(items.size());
    if (!items.isEmpty())
        PlaylistCurrentField = items.first();
}

void TVLFunction::PlaylistRefresh()
{
    if (!PlaylistCurrentField)
        throw objectNotSet();
    const qint32 plid = PlaylistCurrentField->PLID;
    PlayListFill();
    const auto &items = *m_playlistItems;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->PLID == plid) {
            PlaylistCurrentField = items[i];
            PlaylistAbsolutePosition = qint32(i + 1);
            return;
        }
    }
}

qint32 TVLFunction::PlaylistFindTrackNO(qint32 lPlID) const
{
    if (!m_playlistItems)
        throw objectNotSet();
    const auto &items = *m_playlistItems;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i]->PLID == lPlID)
            return qint32(i + 1);
    return 10000;
}

std::shared_ptr<TvlPlaylistField> TVLFunction::PlaylistGetNext()
{
    const qint32 count = m_playlistItems ? qint32(m_playlistItems->size()) : 0;
    ++PlaylistAbsolutePosition;
    if (m_playlistItems && PlaylistAbsolutePosition > count)
        PlaylistAbsolutePosition = 1;
    if (m_playlistItems && PlaylistAbsolutePosition >= 1 && PlaylistAbsolutePosition <= count) {
        PlaylistCurrentField = (*m_playlistItems)[PlaylistAbsolutePosition - 1];
        return PlaylistCurrentField;
    }
    PlaylistCurrentField = std::make_shared<TvlPlaylistField>();
    return std::make_shared<TvlPlaylistField>();
}

std::shared_ptr<TvlPlaylistField> TVLFunction::PlaylistSetPosition(qint32 lPos)
{
    if (!m_playlistItems)
        return PlaylistCurrentField;
    const qint32 count = qint32(m_playlistItems->size());
    if (count >= lPos) {
        PlaylistAbsolutePosition = lPos;
        if (lPos >= 1)
            PlaylistCurrentField = (*m_playlistItems)[lPos - 1];
    }
    return PlaylistCurrentField;
}

// ---------------------------------------------------------------------------
// Track edits

void TVLFunction::SaveEditFID(const QString &FID)
{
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
    jet::Recordset rs = db.OpenRecordset(QStringLiteral("select * from db_all where fid = ?"), {FID});
    db.Execute(QStringLiteral("delete from index_phonetic_all where fid = ?"), {FID});
    for (; !rs.Eof(); rs.MoveNext()) {
        QString rowFid;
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
            for (const QString &word : vbrt::Split(key, QStringLiteral(" "))) {
                if (vbrt::Trim(word).isEmpty())
                    continue;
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
    if (!(vbrt::Val(sBPM) > 0))
        return;
    const QString fid = vbrt::Trim(FID);
    jet::Database db = openDatabase();
    db.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
    db.Execute(QStringLiteral("update db_all set BPM = ? where fid = ?"), {sBPM, fid});
}

void TVLFunction::SaveImage(const QString &FID, const QString &sImage)
{
    const QString image = vbrt::Trim(sImage);
    if (image.isEmpty())
        return;
    const QString fid = vbrt::Trim(FID);
    jet::Database db = openDatabase();
    db.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
    db.Execute(QStringLiteral("update db_all set Image = ? where fid = ? or image = ?"),
               {image, fid, fid + QStringLiteral(".jpg")});
}

void TVLFunction::SaveImageUndoKlammern(const QString &FID)
{
    if (vbrt::Trim(FID).isEmpty())
        return;
    jet::Database db = openDatabase();
    db.Execute(QStringLiteral("update db_all set Image = fid & '.jpg' where image = ?"),
               {FID + QStringLiteral(".jpg")});
}

void TVLFunction::SplitDateiname(TvlAllData &cTvlAllData, const QString &sSplit, bool bConvert)
{
    QString name = cTvlAllData.DName;
    const qsizetype at = name.indexOf(QLatin1String(".mp3"), 0, Qt::CaseInsensitive);
    if (at >= 0)
        name.remove(at, 4);
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (bConvert)
        name = properCase(name);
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

// ---------------------------------------------------------------------------
// Playlists and groups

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

void TVLFunction::DeletePlaylistItem(qint32 PLID)
{
    tryStep([&] {
        jet::Database db = openDatabase();
        db.Execute(QStringLiteral("delete from pl_all where plid = ?"), {PLID});
    });
}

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
    const QStringList items = sType.split(QLatin1Char(','));
    for (const QString &item : items)
        if (!orderItem.match(item).hasMatch())
            return;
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

// ---------------------------------------------------------------------------
// Archive tree flags and the tree change queue

void TVLFunction::updateTreeFlag(const QString &RowDataText, const QString &sqlAction, bool dropLastChar,
                                 const QList<std::pair<QString, QStringList>> &statements)
{
    const QStringList parts = vbrt::Split(RowDataText, QStringLiteral("??"));
    if (parts.size() < 2)
        throw vbrt::Error::subscript();
    QString key = parts[1];
    if (key.isEmpty())
        return;
    if (dropLastChar)
        key.chop(1);
    key = EscapeQuote(key);
    const QString action = sqlAction.toLower();
    for (const auto &[name, sqls] : statements) {
        if (name != action)
            continue;
        std::optional<jet::Database> db;
        if (!tryStep([&] { db.emplace(openDatabase()); }))
            return;
        for (const QString &sql : sqls)
            tryStep([&] { db->Execute(sql, {key}); });
    }
}

void TVLFunction::UpdateTreeDirFavorit(const QString &, const QString &RowDataText, const QString &sqlAction)
{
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

// ---------------------------------------------------------------------------
// Play statistics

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
        db->Execute(QStringLiteral("update db_all set play = ?, PlayCountDay = nz(PlayCountDay, 0) + 1, "
                                   "PlayCountAll = nz(PlayCountAll, 0) + 1 where fid = ?"),
                    {now, cPlaylist.FID});
    });
    tryStep([&] {
        jet::Recordset rs = db->OpenRecordset(QStringLiteral("select * from pl_stat where 0 = 1"));
        rs.AddNew();
        const QDate day = now.date();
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
        for (const auto &[name, value] : values)
            tryStep([&] { rs.Fields(QLatin1String(name)) = value; });
        rs.Update();
    });
}

// ---------------------------------------------------------------------------
// Playlist entry updates

void TVLFunction::editEntryRow(qint32 plid, const std::function<void(jet::Recordset &)> &changes)
{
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
        tryStep([&] {
            const QVariant stored = column(rs, "Command");
            if (stored.isNull() || stored.toString() != cPlaylist.sCommand)
                rs.Fields(QStringLiteral("Command")) = cPlaylist.sCommand;
        });
        if (cPlaylist.EQSyle && cPlaylist.EQSyle->IsChange) {
            tryStep([&] {
                const QString text = EQStyleToString(cPlaylist.EQSyle);
                rs.Fields(QStringLiteral("eq")) = text;
                cPlaylist.eq = text;
            });
        }
    });
}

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
    if (cPlaylist.MixStyleIN->IsMix || cPlaylist.MixStyleOUT->IsMix)
        saveEntryColumn(cPlaylist, "MixIn", MixStyleToString(cPlaylist.MixStyleIN));
}

void TVLFunction::PlaylistSaveMixOUT(const TvlPlaylistDetail &cPlaylist)
{
    if (!cPlaylist.MixStyleIN || !cPlaylist.MixStyleOUT)
        return;
    if (cPlaylist.MixStyleIN->IsMix || cPlaylist.MixStyleOUT->IsMix)
        saveEntryColumn(cPlaylist, "MixOut", MixStyleToString(cPlaylist.MixStyleOUT));
}

void TVLFunction::PlaylistSaveEQ(const TvlPlaylistDetail &cPlaylist)
{
    if (cPlaylist.EQSyle && cPlaylist.EQSyle->IsChange)
        saveEntryColumn(cPlaylist, "eq", EQStyleToString(cPlaylist.EQSyle));
}

void TVLFunction::PlaylistSaveStartStopDefault(const TvlPlaylistDetail &cPlaylist)
{
    if (!cPlaylist.bComputeAutoCue)
        return;
    tryStep([&] {
        jet::Database db = openDatabase();
        db.Execute(QStringLiteral("update db_all set FrameStart = ?, FrameStop = ? where fid = ?"),
                   {cPlaylist.FrameStart, cPlaylist.FrameStop, cPlaylist.FID});
    });
}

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
