#include "playlistbackup/M3UImport.h"

#include "library/TVLFunction.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/shell/Drives.h"
#include "platform/shell/OutsideFile.h"
#include "platform/vbrt/Conversion.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Strings.h"
#include "playlistbackup/M3UReader.h"
#include "playlistbackup/TvlM3U.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace tvl {

namespace {
// Staged rows written in one transaction.
constexpr qsizetype kStagedBatch = 1000;
// "Bad file name or number": a NUL can be part of no path.
constexpr qint32 kBadFileName = 52;
} // namespace

M3UImport::M3UImport(TvlM3U &owner) : m_m3u(owner), m_tracks(owner, m_genres) {}

M3UImport::~M3UImport() = default;

int M3UImport::id3v2TagsSetting() const
{
    const auto value = ini::readValue(m_m3u.m_dataPath + QStringLiteral("/tavolier4.ini"),
                                      QStringLiteral("Global"), QStringLiteral("ID3v2Tags"));
    if (!value)
        return 2;
    const double n = vbrt::Val(*value);
    return n >= -2147483648.0 && n <= 2147483647.0 ? int(vbrt::roundHalfEven(n)) : 2;
}

void M3UImport::LoadGenre()
{
    try {
        if (m_db) {
            m_genres.LoadGenre(*m_db);
        } else {
            jet::Database db(m_m3u.DbName);
            m_genres.LoadGenre(db);
        }
    } catch (const std::exception &e) {
        m_m3u.reportFailure(e, QStringLiteral("LoadGenre"));
    }
}

void M3UImport::writeStaged(jet::Database &db)
{
    db.BeginTrans();
    try {
        for (const auto &[entry, sid] : m_staged)
            db.Execute(
                QStringLiteral("insert into TEMP_PLImportM3U (FID, Path, DName, Volume, Pitch, FrameStart, "
                               "FrameStop, MixTime, MixIn, MixOut, eq, SID, PNID) "
                               "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)"),
                {entry.FID, entry.Path, entry.DName, entry.Volume, entry.Pitch, entry.FrameStart,
                 entry.FrameStop, entry.MixTime, entry.MixIn, entry.MixOut, entry.eq, sid});
    } catch (...) {
        db.CommitTrans(); // the rows staged so far stay
        m_staged.clear();
        throw;
    }
    db.CommitTrans();
    m_staged.clear();
}

void M3UImport::LoadPlaylist(const QString &sFileName)
{
    m_m3u.ErrorCount = 0;
    NewTracks.clear();
    m_tracks.clearDrives();
    m_tracks.setId3v2Tags(id3v2TagsSetting());
    NextSID = 1;
    try {
        jet::Database db(m_m3u.DbName);
        m_db = &db;
        m_findFile = std::make_unique<jet::QueryDef>(db.QueryDefs(QStringLiteral("QU_FindFile")));
        db.Execute(QStringLiteral("delete from TEMP_PLImportM3U"));
        M3UFolder = QFileInfo(sFileName).absolutePath();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::ExcludeSocketNotifiers);

        // Opened once, as every file from outside is: a named pipe or a
        // device would never end, so only a regular file is read, and it is
        // the file that was checked. It is read line by line, never whole:
        // no bound on its size.
        shell::OutsideFile opened(sFileName, shell::OutsideFile::Access::Read, shell::readInPieces());
        if (opened.isMissing())
            throw vbrt::Error(53, QStringLiteral("Datei nicht gefunden: ") + sFileName);
        if (!opened.isOpen())
            throw vbrt::Error(75, opened.failure());
        QFile file;
        if (!file.open(opened.handle(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            throw vbrt::Error(75, sFileName + QStringLiteral(": ") + file.errorString());
        opened.release(); // the QFile closes it now
        m_onCdRom = shell::driveTypeOfPath(M3UFolder) == shell::DriveCdRom;
        // The genre tables are there before the first file is imported.
        LoadGenre();
        // Each entry is placed as soon as its lines are read, and the staged
        // rows are written a batch at a time: neither the file nor its rows
        // are ever held whole.
        M3UReader reader;
        try {
            reader.read(
                file,
                [&](M3UEntry &entry) {
                    SaveData(entry);
                    if (m_staged.size() >= kStagedBatch)
                        writeStaged(db);
                },
                [&](const M3UReport &report) { reportLine(report); });
        } catch (const std::exception &) {
            // The rows staged before the error stay.
            try {
                writeStaged(db);
            } catch (const std::exception &) {
            }
            throw;
        }
        file.close();
        writeStaged(db);
        if (!NewTracks.isEmpty()) {
            try {
                m_tracks.ImportData(db, NewTracks);
            } catch (const std::exception &e) {
                m_m3u.reportFailure(e, QStringLiteral("ImportData"), true);
            }
        }
    } catch (const std::exception &e) {
        m_staged.clear();
        m_m3u.ReportMessage(TvlM3U::MsgFileError, TvlM3U::errorTextOf(e), QStringLiteral("LoadPlaylist"), 0);
    }
    m_findFile.reset();
    m_db = nullptr;
}

void M3UImport::reportLine(const M3UReport &report)
{
    // Enough of the line to find it again; a NUL would end the log line.
    constexpr qsizetype kShown = 300;
    QString shown = report.text.left(kShown);
    shown.replace(QChar(0), QStringLiteral("<NUL>"));
    if (report.text.size() > kShown)
        shown += QStringLiteral("...");
    QString what;
    qint32 number = vbrt::errOverflow;
    switch (report.kind) {
    case M3UReport::Overflow:
        what = QStringLiteral("Überlauf");
        break;
    case M3UReport::TooLong:
        what = QStringLiteral("Zeile zu lang");
        break;
    case M3UReport::Nul:
        what = QStringLiteral("NUL-Zeichen");
        number = kBadFileName;
        break;
    }
    m_m3u.ReportMessage(TvlM3U::MsgUnknownError,
                        QStringLiteral("Zeile %1: %2: %3").arg(report.line).arg(what, shown),
                        QStringLiteral("LoadData"), number);
}

void M3UImport::SaveData(M3UEntry &entry)
{
    try {
        if (!FindFID(entry.FID)) {
            if (m_onCdRom) {
                m_m3u.ReportMessage(TvlM3U::MsgNotFromCdRom, M3UFolder + QLatin1Char('/') + entry.Datei,
                                    QStringLiteral("SaveData"), 0);
                return;
            }
            if (!FindFile(entry))
                return;
        }
        stage(entry);
    } catch (const std::exception &e) {
        m_m3u.reportFailure(e, QStringLiteral("SaveData"));
    }
}

void M3UImport::stage(const M3UEntry &entry)
{
    // Kept until the playlist is read, then written in one go: the station's
    // programs are not kept waiting while files are read.
    m_staged.append({entry, NextSID});
    ++NextSID;
}

bool M3UImport::FindFID(const QString &fid)
{
    // Only a well-formed identifier is looked up.
    if (!M3UReader::allDigits(fid))
        return false;
    try {
        jet::Recordset rs =
            m_db->OpenRecordset(QStringLiteral("select count(*) as anz from db_all where fid=?"), {fid});
        return !rs.Eof() && rs.Fields(QStringLiteral("anz")).AsLong() != 0;
    } catch (const std::exception &e) {
        m_m3u.reportFailure(e, QStringLiteral("FindFID"));
        return false;
    }
}

std::optional<QString> M3UImport::locate(M3UEntry &entry)
{
    // A name given exactly keeps its blanks, and its folder is looked at as
    // it stands before the folder mappings are tried.
    const QString name = entry.exact ? entry.DName : vbrt::Trim(entry.DName);
    if (entry.exact && M3UReader::isAbsolute(entry.Datei) && QFileInfo(entry.Datei).isFile()) {
        const QFileInfo info(entry.Datei);
        return info.absolutePath();
    }
    if (M3UReader::isAbsolute(entry.Datei)) {
        QString listed = entry.Path;
        const QString hit = m_m3u.library().ExistFile(listed, name);
        const QFileInfo info(hit);
        if (info.isAbsolute() && info.isFile()) {
            entry.Datei = info.absoluteFilePath();
            return info.absolutePath();
        }
        QString folder = entry.Path;
        folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!QFileInfo(folder).isAbsolute() || !QFileInfo(folder).isDir()) {
            m_m3u.ReportMessage(TvlM3U::MsgPathNotFound, entry.Datei, QStringLiteral("FindFile"), 0);
            return std::nullopt;
        }
        folder = QFileInfo(folder).absoluteFilePath();
        entry.Datei = folder + QLatin1Char('/') + name;
        return folder;
    }
    const std::optional<QString> below = M3UReader::folderBelow(M3UFolder, entry.Path);
    if (!below || !QFileInfo(*below).isDir()) {
        m_m3u.ReportMessage(TvlM3U::MsgPathNotFound, below ? *below + QLatin1Char('/') + name : entry.Datei,
                            QStringLiteral("FindFile"), 0);
        return std::nullopt;
    }
    entry.Datei = *below + QLatin1Char('/') + name;
    return below;
}

bool M3UImport::FindFile(M3UEntry &entry)
{
    try {
        const std::optional<QString> folder = locate(entry);
        if (!folder)
            return false;
        entry.Path = *folder;
        entry.DName = QFileInfo(entry.Datei).fileName();
        if (entry.DName.isEmpty()) {
            m_m3u.ReportMessage(TvlM3U::MsgFileNotFound, entry.Datei, QStringLiteral("FindFile"), 0);
            return false;
        }
        m_findFile->Parameters(QStringLiteral("sPath")) =
            entry.Path.endsWith(QLatin1Char('/')) ? entry.Path : entry.Path + QLatin1Char('/');
        m_findFile->Parameters(QStringLiteral("sDName")) = entry.DName;
        jet::Recordset rs = m_findFile->OpenRecordset();
        if (rs.Eof()) {
            // Only a regular file is read: a device or a pipe could never end.
            if (!QFileInfo(entry.Datei).isFile()) {
                m_m3u.ReportMessage(TvlM3U::MsgFileNotFound, entry.Datei, QStringLiteral("FindFile"), 0);
                return false;
            }
            TvlAllData row = m_tracks.ImportFileReadTag(entry);
            if (row.FID.isEmpty())
                row = m_tracks.ImportFile(entry);
            if (row.FID.isEmpty())
                return false;
            NewTracks << row;
            return true;
        }
        auto text = [&](const char *column) { return rs.Fields(QLatin1String(column)).AsText(); };
        auto number = [&](const char *column) {
            const jet::Field f = rs.Fields(QLatin1String(column));
            return f.IsNull() ? 0 : qint32(f.AsLong());
        };
        entry.FID = text("FID");
        entry.MixIn = text("MixIn");
        entry.MixOut = text("MixOut");
        entry.eq = text("eq");
        entry.MixTime = number("MixTime");
        entry.FrameStart = number("FrameStart");
        entry.FrameStop = number("FrameStop");
        entry.Pitch = number("Pitch");
        entry.Volume = number("Volume");
        if (entry.FrameStop == 0)
            entry.FrameStop = qint32(vbrt::roundHalfEven(number("DTimeMsec") / TVLFunction::FrameDurationMs));
        return true;
    } catch (const std::exception &e) {
        m_m3u.reportFailure(e, QStringLiteral("FindFile"));
        return false;
    }
}

} // namespace tvl
