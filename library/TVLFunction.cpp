#include "library/TVLFunction.h"

#include "foundation/Mod_API.h"
#include "foundation/PhoneticKey.h"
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

// Runs one step; a failing step is dropped and the caller goes on.
template <class F> bool tryStep(F &&step)
{
    try {
        step();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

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
    const qint32 t1 = vbrt::CLng(vbrt::Val(items[0]));
    const qint32 t2 = vbrt::CLng(vbrt::Val(items[1]));
    const qint32 t3 = vbrt::CLng(vbrt::Val(items[2]));
    const qint32 t4 = vbrt::CLng(vbrt::Val(items[3]));
    const qint32 volume = vbrt::CLng(vbrt::Val(items[4]));
    const qint32 type = items.size() == 6 ? vbrt::CLng(vbrt::Val(items[5])) : 0;
    style->MixTime1 = t1;
    style->MixTime2 = t2;
    style->MixTime3 = t3;
    style->MixTime4 = t4;
    style->MixVolume = volume;
    style->MixType = type;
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
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(cMixStyle->MixTime1)
        .arg(cMixStyle->MixTime2)
        .arg(cMixStyle->MixTime3)
        .arg(cMixStyle->MixTime4)
        .arg(cMixStyle->MixVolume);
}

std::shared_ptr<TvlEQStyle> TVLFunction::EQStyleSplit(const QVariant &vEQ) const
{
    const QStringList items = vbrt::Split(styleText(vEQ), QStringLiteral(","));
    auto style = std::make_shared<TvlEQStyle>();
    if (items.size() != 5)
        return style;
    qint32 v[5];
    for (int i = 0; i < 5; ++i)
        v[i] = vbrt::CLng(vbrt::Val(items[i]));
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
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(cEQStyle->EqOn)
        .arg(cEQStyle->band1)
        .arg(cEQStyle->band2)
        .arg(cEQStyle->band3)
        .arg(cEQStyle->band4);
}

// ---------------------------------------------------------------------------
// Track record

TvlAllData TVLFunction::GetAllDataByFid(const QString &sFID)
{
    TvlAllData d;
    std::optional<jet::Database> db;
    jet::Recordset rs;
    tryStep([&] {
        db.emplace(openDatabase());
        rs = db->OpenRecordset(QStringLiteral("select * from db_all where fid = ?"), {sFID});
    });
    const auto text = [&](const char *name, QString &out) { tryStep([&] { readText(rs, name, out); }); };
    const auto num = [&](const char *name, qint32 &out) { tryStep([&] { readLong(rs, name, out); }); };

    text("FID", d.FID);
    text("Titel", d.Titel);
    num("Pitch", d.Pitch);
    num("Volume", d.Volume);
    text("Track", d.Track);
    text("Note", d.Note);
    text("Interpret", d.Interpret);
    text("Kommentar", d.Kommentar);
    text("Album", d.Album);
    text("Jahr", d.Jahr);
    text("Genre", d.GenreName);
    text("DName", d.DName);
    num("DTimeMsec", d.DTimeMsec);
    num("DLen", d.DLen);
    text("DTime", d.DTime);
    text("DTSDatei", d.DTSDatei);
    text("DTSImport", d.DTSImport);
    num("DKhz", d.DKhz);
    num("DBit", d.DBit);
    text("BPM", d.BPM);
    num("DEL", d.DEL);
    num("FrameStart", d.FrameStart);
    num("FrameStop", d.FrameStop);
    if (d.FrameStop == 0)
        tryStep([&] { d.FrameStop = framesOf(d.DTimeMsec); });
    num("Normalize", d.Normalize);
    text("Play", d.Play);
    num("PlayCountDay", d.PlayCountDay);
    num("PlayCountAll", d.PlayCountAll);
    text("Path", d.Path);
    num("DriveTyp", d.DriveTyp);
    text("DriveName", d.DriveName);
    text("MixIn", d.MixIn);
    text("MixOut", d.MixOut);
    text("eq", d.eq);
    num("MixTime", d.MixTime);
    tryStep([&] {
        QString folder = d.Path;
        d.Datei = ExistFile(folder, d.DName);
    });
    text("Image", d.FilenameImage);
    text("Kategorie", d.Kategorie);
    text("Situation", d.Situation);
    text("Stimmung", d.Stimmung);
    text("Tempo", d.Tempo);
    text("User1", d.User1);
    text("User2", d.User2);
    text("User3", d.User3);
    text("User4", d.User4);
    text("User5", d.User5);

    tryStep([&] { d.MixStyleIN = MixStyleOrDefault(MixStyleSplit(d.MixIn), true); });
    tryStep([&] { d.MixStyleOUT = MixStyleOrDefault(MixStyleSplit(d.MixOut), false); });
    tryStep([&] { d.EQSyle = EQStyleOrDefault(EQStyleSplit(d.eq)); });
    tryStep([&] { d.MixStyleIN->MixTime = DefaultMixTime(d.MixTime); });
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

void TVLFunction::applyStyles(TvlPlaylistDetail &d) const
{
    tryStep([&] { d.MixStyleIN = MixStyleOrDefault(MixStyleSplit(d.MixIn), true); });
    tryStep([&] { d.MixStyleOUT = MixStyleOrDefault(MixStyleSplit(d.MixOut), false); });
    tryStep([&] { d.EQSyle = EQStyleOrDefault(EQStyleSplit(d.eq)); });
    tryStep([&] { d.MixStyleIN->MixTime = DefaultMixTime(d.MixTime); });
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
    std::optional<jet::Database> db;
    jet::Recordset rs;
    tryStep([&] {
        db.emplace(openDatabase());
        rs = db->OpenRecordset(sql, {key});
    });
    const auto text = [&](const char *name, QString &out) { tryStep([&] { readText(rs, name, out); }); };
    const auto num = [&](const char *name, qint32 &out) { tryStep([&] { readLong(rs, name, out); }); };

    if (entry) {
        // The keys are taken as they are: a Null leaves the field alone.
        tryStep([&] {
            const QVariant v = column(rs, "FID");
            if (v.isNull())
                throw vbrt::Error::invalidUseOfNull();
            d.FID = v.toString();
        });
        tryStep([&] { d.PLID = longOf(column(rs, "PLID")); });
        tryStep([&] { d.PNID = longOf(column(rs, "PNID")); });
    } else {
        d.PLID = -1;
        d.PNID = -1;
        text("FID", d.FID);
    }
    text("Titel", d.Titel);
    num("Pitch", d.Pitch);
    num("Volume", d.Volume);
    text("Interpret", d.Interpret);
    text("DName", d.DName);
    num("DKhz", d.DKhz);
    num("DBit", d.DBit);
    text("BPM", d.BPM);
    num("FrameStart", d.FrameStart);
    num("FrameStop", d.FrameStop);
    if (d.FrameStop == 0) {
        tryStep([&] {
            const QVariant ms = column(rs, "DTimeMsec");
            if (!ms.isNull())
                d.FrameStop = framesOf(longOf(ms));
        });
    }
    num("Normalize", d.Normalize);
    text("Path", d.Path);
    num("DriveTyp", d.DriveTyp);
    text("MixIn", d.MixIn);
    text("MixOut", d.MixOut);
    text("eq", d.eq);
    num("MixTime", d.MixTime);
    tryStep([&] {
        QString folder = d.Path;
        d.Datei = ExistFile(folder, d.DName);
    });
    text("DriveName", d.DriveName);
    applyStyles(d);
    if (entry) {
        num("Aktion", d.Aktion);
        text("Command", d.sCommand);
    }
    tryStep([&] { rs.Close(); });
    if (entry && db)
        tryStep([&] { d.GNID = GroupOfPlaylist(*db, d.PNID); });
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

} // namespace tvl
