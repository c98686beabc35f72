/*
 * Implements the parts of TvlM3U that it handles itself: message texts, the error log and its
 * reports, a few direct playlist operations and the making of the backup file. Export, import and
 * insertion are handed to M3UExporter, M3UImport and PlaylistInsert, which the constructor creates
 * with a reference back to this object. Rollwarden turns its failures into reports through
 * ReportMessage, which appends a UTF-8 line to the log and then emits Message or VBError.
 * IsChangePlaylist, ChangeAllPlaylist and CreatePlaylist catch their failures without reporting
 * them and answer false or 0.
 */
#include "playlistbackup/TvlM3U.h"

#include "importcommon/GlobalIntake.h"
#include "jobcommon/GlobalAutosave.h"
#include "library/TVLFunction.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/jet/RowReader.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Print.h"
#include "playlistbackup/M3UExporter.h"
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/M3UImport.h"
#include "playlistbackup/M3URows.h"
#include "playlistbackup/PlaylistInsert.h"

#include <QDateTime>
#include <QFile>

#include <stdexcept>

namespace tvl {

// The name is lower-cased before the lookup, so only keys stored in lower case are found; an
// absent key gives an invalid QVariant, which counts as Null.
QVariant M3URow::value(const QString &column) const
{
    const auto it = values.constFind(column.toLower());
    return it == values.constEnd() ? QVariant() : *it;
}

// The helpers are built last and get this object by reference; as members declared after
// m_messages, they are destroyed before it.
TvlM3U::TvlM3U(const QString &dataPath, QObject *parent) : QObject(parent), m_dataPath(dataPath)
{
    m_messages.insert(MsgDatabaseError, QStringLiteral("Datenbank Fehler"));
    m_messages.insert(MsgFileError, QStringLiteral("Datei Fehler"));
    m_messages.insert(MsgBadMp3, QStringLiteral("Fehlerhafte MP3"));
    m_messages.insert(MsgUnreadableMp3, QStringLiteral("Fehlerhafe MP3"));
    m_messages.insert(MsgFileNotFound, QStringLiteral("Datei nicht gefunden"));
    m_messages.insert(MsgPathNotFound, QStringLiteral("Path nicht gefunden"));
    m_messages.insert(MsgUnknownError, QStringLiteral("Unbekannter Fehler"));
    m_messages.insert(MsgNotFromCdRom,
                      QStringLiteral("Die Datei kann an dieser Stelle nicht von CDROM importiert werden"));
    m_exporter = std::make_unique<M3UExporter>(*this);
    m_import = std::make_unique<M3UImport>(*this);
    m_insert = std::make_unique<PlaylistInsert>(*this);
}

TvlM3U::~TvlM3U() = default;

QString TvlM3U::GetMessageText(qint32 lMessageNum) const
{
    // A number without a registered text gives "MessageText - Undef".
    return m_messages.value(lMessageNum, QStringLiteral("MessageText - Undef"));
}

const QString &TvlM3U::FileNameChars()
{
    static const QString chars = QStringLiteral("\"/\\:*?<>|");
    return chars;
}

QString TvlM3U::ReplaceValueChars(const vbrt::Variant &value, const QString &sChars, const QString &sReplace)
{
    // Null or Empty becomes an empty text before the replacement, so a Null value always yields
    // "".
    return ReplaceCharSet(value.isNull() || value.isEmpty() ? QString() : value.toString(), sChars, sReplace);
}

QString TvlM3U::errorLogPath() const
{
    return m_dataPath + QStringLiteral("/M3UImportError.log");
}

// The log line is written in print zones: date, number, message text, source "TvlM3U.<operation>"
// and the escaped detail. ErrorCount rises only when the append succeeds, but the event is emitted
// either way. For example, ReportMessage(MsgFileError, "x", "Rollwarden", 0) emits Message(20002,
// "x", "TvlM3U.Rollwarden").
void TvlM3U::ReportMessage(qint32 number, const QString &detail, const QString &operation, qint32 errorNumber)
{
    const QString source = QStringLiteral("TvlM3U.") + operation;
    // A line break inside a name or a playlist line must not start an entry of its own.
    const QString line =
        vbrt::printZones({generalDateText(QDateTime::currentDateTime()), vbrt::Variant(number),
                          GetMessageText(number), source, shell::escapedText(detail)});
    // UTF-8 like every log the suite writes for people: a name in any script
    // must be found again as it stands, not as "????".
    if (shell::appendToOutsideFile(errorLogPath(), (line + QStringLiteral("\r\n")).toUtf8()))
        ++ErrorCount;
    // Only a positive error number selects VBError; 0 or a negative number goes to Message.
    if (errorNumber > 0)
        emit VBError(errorNumber, detail, source);
    else
        emit Message(number, detail, source);
}

qint32 TvlM3U::errorNumberOf(const std::exception &e)
{
    if (const auto *jetError = dynamic_cast<const jet::Error *>(&e))
        return jetError->number;
    if (const auto *vbError = dynamic_cast<const vbrt::Error *>(&e))
        return vbError->number();
    // An exception that is neither a jet::Error nor a vbrt::Error gets this fixed number.
    return vbrt::errInvalidProcedureCall;
}

QString TvlM3U::errorTextOf(const std::exception &e)
{
    if (const auto *jetError = dynamic_cast<const jet::Error *>(&e))
        return jetError->text;
    if (const auto *vbError = dynamic_cast<const vbrt::Error *>(&e))
        return vbError->description();
    return QString::fromUtf8(e.what());
}

// For a jet::Error with number N and text T, numberInText gives the text "T - N", reported as
// 40000 with N, and so as VBError when N > 0.
void TvlM3U::reportFailure(const std::exception &e, const QString &operation, bool numberInText)
{
    const qint32 number = errorNumberOf(e);
    QString text = errorTextOf(e);
    if (numberInText)
        text += QStringLiteral(" - ") + QString::number(number);
    ReportMessage(MsgUnknownError, text, operation, number);
}

void TvlM3U::DeleteErrorLog()
{
    QFile::remove(errorLogPath());
}

// Created on first use; DbName is copied on every call, so a changed DbName reaches the library.
TVLFunction &TvlM3U::library()
{
    if (!m_library)
        m_library = std::make_unique<TVLFunction>();
    m_library->DbName = DbName;
    return *m_library;
}

bool TvlM3U::IsChangePlaylist()
{
    try {
        jet::Database db(DbName);
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("select count(*) as anz from VPLGROUP_SAVE"));
        // Any exception, such as a missing database or table, ends in the catch below and gives
        // false.
        return !rs.Eof() && rs.Fields(QStringLiteral("anz")).AsLong() > 0;
    } catch (const std::exception &) {
        return false;
    }
}

bool TvlM3U::ChangeAllPlaylist()
{
    try {
        jet::Database db(DbName);
        db.Execute(QStringLiteral("update pl_name set sicherung=true"));
        db.Close();
        jet::Idle(jet::dbRefreshCache);
    } catch (const std::exception &) {
    }
    return false;
}

// Adds the row, moves to the last modified record to read its NID, then writes that NID into SID
// as well. A failure before the NID is read gives 0; a later one still returns the NID.
qint32 TvlM3U::CreatePlaylist(const QString &sPLName, const vbrt::Variant &GRID)
{
    qint32 nid = 0;
    try {
        jet::Database db(DbName);
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("pl_name"));
        rs.AddNew();
        rs.Fields(QStringLiteral("Name")).setValue(sPLName);
        rs.Fields(QStringLiteral("GRID")).setValue(GRID.toQVariant());
        rs.Update();
        rs.setBookmark(rs.LastModified());
        nid = qint32(rs.Fields(QStringLiteral("NID")).AsLong());
        rs.Edit();
        rs.Fields(QStringLiteral("SID")).setValue(nid);
        rs.Update();
    } catch (const std::exception &) {
    }
    return nid;
}

bool TvlM3U::Rollwarden(qint32 PNID, const QString &sFileName, bool bLocalFile)
{
    // Reset on every call, so the count covers this backup only.
    ErrorCount = 0;
    try {
        const BackupFile file = backupFile(PNID, sFileName, bLocalFile);
        M3UFile::save(file.target, file.bytes);
    } catch (const std::exception &e) {
        // Both a failing backupFile and a failing save end here as report 20002 with the
        // exception's what() text.
        reportBackupFailure(QString::fromUtf8(e.what()));
    }
    return false;
}

// A given name gets ".m3u" unless hasM3uExtension accepts it, so "Morning" becomes sM3UBasPath +
// "Morning.m3u". The path is joined without a separator, so sM3UBasPath has to end in one.
TvlM3U::BackupFile TvlM3U::backupFile(qint32 PNID, const QString &sFileName, bool bLocalFile)
{
    // The rows are read one by one straight into the file's text.
    jet::Database db(DbName);
    const std::unique_ptr<jet::RowReader> entries = M3URows::reader(db);
    const M3URows::BackupText text =
        M3URows::backupText(*entries, M3URows::ValueColumns(*entries), PNID, bLocalFile);
    QString name = sFileName;
    if (!name.isEmpty()) {
        if (!M3URows::hasM3uExtension(name))
            name += QStringLiteral(".m3u");
    } else {
        // Only a name taken from the playlist needs an entry; with a given name, a playlist
        // without entries still yields a file.
        if (!text.hasEntries)
            throw std::runtime_error("Kein aktueller Datensatz.");
        name = M3URows::playlistFileName(text.plname);
    }
    return BackupFile{sM3UBasPath + name, text.bytes};
}

void TvlM3U::reportBackupFailure(const QString &reason)
{
    ReportMessage(MsgFileError, reason, QStringLiteral("Rollwarden"), 0);
}

void TvlM3U::RollwardenFiles(qint32 PNID, const QString &sSaveDirType, const QString &sSaveFileType)
{
    Q_UNUSED(sSaveDirType);
    Q_UNUSED(sSaveFileType);
    m_exporter->exportWithTemplate(PNID);
}

void TvlM3U::RollwardenFilesOld(qint32 PNID, const QString &sSaveDirType, const QString &sSaveFileType)
{
    m_exporter->exportWithKinds(PNID, sSaveDirType, sSaveFileType);
}

QString TvlM3U::Template2Path(const QString &sTemplate, const M3URow *rec, qint32 lCount)
{
    return m_exporter->Template2Path(sTemplate, rec, lCount);
}

void TvlM3U::LoadPlaylist(const QString &sFileName)
{
    m_import->LoadPlaylist(sFileName);
}

void TvlM3U::LoadGenre()
{
    m_import->LoadGenre();
}

// Append and Insert only forward to PlaylistInsert, which runs the transaction and the undo
// snapshot.
void TvlM3U::Append(qint32 lPNID)
{
    m_insert->Append(lPNID);
}

void TvlM3U::Insert(qint32 lSID, qint32 lPNID)
{
    m_insert->Insert(lSID, lPNID);
}

} // namespace tvl
