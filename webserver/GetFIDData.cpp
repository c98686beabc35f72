/*
 * Loads one db_all row by its FID into this object's fields, derives artist and title from the
 * stored file name, and queues a FID in db_edit for tag rewriting. Each public method opens the
 * database named by m_DBName for itself, so no connection is kept between calls. FillByFID reads
 * the columns one after another through small helpers that either turn a Null into zero or throw
 * error 94, so a throw leaves the fields read before it already set. SplitDateiname works only
 * from m_DName, so it needs FillByFID or setDName first.
 */
#include "webserver/GetFIDData.h"

#include "platform/jet/Jet.h"
#include "platform/vbrt/Conversion.h"

namespace tvl {

using namespace jet;

namespace {

[[noreturn]] void invalidUseOfNull(const QString &column)
{
    throw Error(94, QStringLiteral("Invalid use of Null (%1)").arg(column));
}

// The column's number as a 32-bit whole number, halves to even.
qint32 number(const Field &f)
{
    const QVariant v = f.Value();
    // A value that converts to a double is rounded directly; any other value has its text read by
    // vbrt::Val first.
    bool ok = false;
    const double d = v.toDouble(&ok);
    return vbrt::CLng(ok ? d : vbrt::Val(v.toString()));
}

// For optional numeric columns, a Null reads as 0 and never throws.
qint32 numberOrZero(const Recordset &rs, const char *column)
{
    const Field f = rs.Fields(QString::fromLatin1(column));
    return f.IsNull() ? 0 : number(f);
}

// The required helpers throw error 94 naming the column, at the first Null met.
qint32 requiredNumber(const Recordset &rs, const char *column)
{
    const Field f = rs.Fields(QString::fromLatin1(column));
    if (f.IsNull())
        invalidUseOfNull(f.Name());
    return number(f);
}

QString requiredText(const Recordset &rs, const char *column)
{
    const Field f = rs.Fields(QString::fromLatin1(column));
    if (f.IsNull())
        invalidUseOfNull(f.Name());
    return f.AsText();
}

QString text(const Recordset &rs, const char *column)
{
    return rs.Fields(QString::fromLatin1(column)).AsText();
}

QDateTime date(const Recordset &rs, const char *column)
{
    return rs.Fields(QString::fromLatin1(column)).AsDateTime();
}

// Lower-cases everything, then upper-cases each character that follows whitespace or starts the
// text, e.g. "the BEATLES" becomes "The Beatles".
QString properCase(const QString &s)
{
    QString out = s.toLower();
    bool wordStart = true;
    for (QChar &c : out) {
        if (c.isSpace()) {
            wordStart = true;
        } else {
            if (wordStart)
                c = c.toUpper();
            wordStart = false;
        }
    }
    return out;
}

} // namespace

bool GetFIDData::FillByFID(const QString &fid)
{
    Database db(m_DBName);
    // With duplicate FIDs only the first row the query returns is loaded.
    Recordset rs = db.OpenRecordset(QStringLiteral("select top 1 * from db_all where fid = ?"), {fid});
    // No row: return before any field is touched.
    if (rs.Eof())
        return false;
    m_FID = fid;
    m_Interpret = text(rs, "Interpret");
    m_Titel = text(rs, "Titel");
    m_Kommentar = text(rs, "Kommentar");
    m_Album = text(rs, "Album");
    m_Jahr = text(rs, "Jahr");
    m_DName = requiredText(rs, "DName");
    m_DTimeMsec = numberOrZero(rs, "DTimeMsec");
    m_DTime = text(rs, "DTime");
    m_DTSDatei = date(rs, "DTSDatei");
    m_DTSImport = date(rs, "DTSImport");
    m_DKhz = numberOrZero(rs, "DKhz");
    m_DBit = numberOrZero(rs, "DBit");
    m_BPM = numberOrZero(rs, "BPM");
    // DEL is checked for Null here rather than through a helper because it is read as a bool.
    if (rs.Fields(QStringLiteral("DEL")).IsNull())
        invalidUseOfNull(QStringLiteral("DEL"));
    m_DEL = rs.Fields(QStringLiteral("DEL")).AsBool();
    m_Play = date(rs, "Play");
    m_PlayCountDay = numberOrZero(rs, "PlayCountDay");
    m_PlayCountAll = numberOrZero(rs, "PlayCountAll");
    m_Path = requiredText(rs, "Path");
    m_DriveTyp = requiredNumber(rs, "DriveTyp");
    m_DriveName = requiredText(rs, "DriveName");
    m_FrameStart = requiredNumber(rs, "FrameStart");
    m_FrameStop = numberOrZero(rs, "FrameStop");
    m_Normalize = requiredNumber(rs, "Normalize");
    m_Volume = requiredNumber(rs, "Volume");
    // The order of these names is the index order the MIX_IN_1 to band4 accessors read from m_mix;
    // the loop bound matches the 14 entries.
    static const char *const mixColumns[] = {
        "MIX_IN_1",  "MIX_IN_2",   "MIX_IN_3",    "MIX_IN_4", "MIX_OUT_1", "MIX_OUT_2", "MIX_OUT_3",
        "MIX_OUT_4", "MIX_IN_VOL", "MIX_OUT_VOL", "band1",    "band2",     "band3",     "band4"};
    for (int i = 0; i < 14; ++i)
        m_mix[i] = requiredNumber(rs, mixColumns[i]);
    m_Genre = QString::number(requiredNumber(rs, "Genre_ID"));
    return true;
}

void GetFIDData::SplitDateiname(const QString &sSplit, bool bConvert)
{
    QString name = m_DName;
    // Trace: "Artist_-_Song.MP3" with sSplit " - " loses ".MP3", becomes "Artist - Song", splits
    // at 6, giving Interpret "Artist" and Titel "Song".
    const qsizetype ext = name.indexOf(QLatin1String(".mp3"), 0, Qt::CaseInsensitive);
    if (ext >= 0)
        name.remove(ext, 4);
    name.replace(u'_', u' ');
    if (bConvert)
        name = properCase(name);
    // An empty or unmatched sSplit leaves both Interpret and Titel holding the whole trimmed name.
    const qsizetype at = sSplit.isEmpty() ? -1 : name.indexOf(sSplit);
    m_Interpret = (at < 0 ? name : name.left(at)).trimmed();
    m_Titel = at < 0 ? m_Interpret : name.mid(at + sSplit.size()).trimmed();
}

void GetFIDData::SaveEditFID(const QString &fid)
{
    Database db(m_DBName);
    db.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid.trimmed()});
}

} // namespace tvl
