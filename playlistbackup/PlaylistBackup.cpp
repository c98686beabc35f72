#include "playlistbackup/PlaylistBackup.h"

#include "foundation/StepGuard.h"
#include "importcommon/GlobalIntake.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/shell/FileNames.h"
#include "platform/vbrt/Error.h"
#include "playlistbackup/BackupWriter.h"
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/M3URows.h"
#include "playlistbackup/TvlM3U.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRegularExpression>
#include <QScopeGuard>

#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>

namespace tvl {

namespace {

const QString kGlobal = QStringLiteral("Global");
// "Path/File access error": a file that could not be deleted.
constexpr qint32 kPathFileAccessError = 75;
// Playlists handled in one transaction.
constexpr int kFlagBatch = 200;
// Backup files made and written at the same time (a batch's files are then
// synced together) and the connections they read the entries through. More
// threads make the files no faster: their connections wait for each other.
constexpr int kWriterThreads = 2;
constexpr int kReaders = 2;

QString withSlash(QString folder)
{
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A failure that ends the run, with the number the log shows.
struct RunError {
    qint32 number;
    QString text;
};

RunError runErrorOf(const std::exception &e)
{
    if (const auto *jet = dynamic_cast<const jet::Error *>(&e))
        return {jet->number, jet->text};
    if (const auto *vb = dynamic_cast<const vbrt::Error *>(&e))
        return {vb->number(), vb->description()};
    return {5, QString::fromUtf8(e.what())}; // "Invalid procedure call or argument"
}

// True when path, links resolved, lies below folder.
bool liesBelow(const QString &path, const QString &folder)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString base = QFileInfo(folder).canonicalFilePath();
    return !real.isEmpty() && !base.isEmpty() && real.startsWith(base + QLatin1Char('/'));
}

// The group folders of one run and, per folder, the files of each playlist
// number in name order. A folder is listed once: while the run goes on, the
// only files that appear in it belong to playlists already handled. When
// the run has the backup to itself, the listing also removes the temporary
// files an earlier, killed run left in the folder.
class RunFolders {
public:
    explicit RunFolders(bool removeLeftovers) : m_removeLeftovers(removeLeftovers) {}

    QStringList playlistFiles(const QString &folder, qint64 nid)
    {
        if (nid < 0)
            return PlaylistBackup::PlaylistFiles(folder, nid);
        auto it = m_files.constFind(folder);
        if (it == m_files.constEnd())
            it = m_files.insert(folder, list(folder));
        return it->value(PlaylistBackup::Prefix(nid) + QLatin1Char('-'));
    }
    // The playlist's files in the group folders of base other than its own
    // folder, as paths below base ("0003-Rock/0012-Mix.m3u"): it was in
    // another group before.
    QStringList formerFiles(const QString &base, const QString &ownFolder, qint64 nid)
    {
        if (!m_groupFolders)
            m_groupFolders = groupFolders(base);
        QStringList files;
        for (const QString &name : std::as_const(*m_groupFolders)) {
            if (base + name == ownFolder)
                continue;
            for (const QString &file : playlistFiles(base + name, nid))
                files << name + QLatin1Char('/') + file;
        }
        return files;
    }
    // A group folder may have been made or renamed: the next look lists them again.
    void forgetGroupFolders() { m_groupFolders.reset(); }
    // A group's folder found or made before in this run, else empty.
    QString group(qint64 number, const QString &name) const { return m_groups.value(key(number, name)); }
    void setGroup(qint64 number, const QString &name, const QString &folder)
    {
        m_groups.insert(key(number, name), folder);
    }

private:
    static QString key(qint64 number, const QString &name) { return QString::number(number) + u'/' + name; }
    QHash<QString, QStringList> list(const QString &folder) const
    {
        QHash<QString, QStringList> byPrefix;
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString &name : files) {
            if (M3UFile::isStagedName(name)) {
                if (m_removeLeftovers)
                    QFile::remove(folder + QLatin1Char('/') + name);
                continue;
            }
            const QString prefix = PlaylistBackup::PlaylistFilePrefix(name);
            if (!prefix.isEmpty())
                byPrefix[prefix] << name;
        }
        return byPrefix;
    }
    // The group folders directly below base, in name order; one that leads
    // out of the backup folder is not looked into.
    QStringList groupFolders(const QString &base)
    {
        QStringList names =
            QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        names.removeIf([&](const QString &name) {
            if (!PlaylistBackup::IsGroupFolderName(name))
                return true;
            auto below = m_liesBelow.constFind(name);
            if (below == m_liesBelow.constEnd())
                below = m_liesBelow.insert(name, liesBelow(base + name, base));
            return !*below;
        });
        return names;
    }

    bool m_removeLeftovers;
    QHash<QString, QHash<QString, QStringList>> m_files;
    QHash<QString, QString> m_groups;
    std::optional<QStringList> m_groupFolders;
    QHash<QString, bool> m_liesBelow; // by folder name: listing them again asks only new names
};

} // namespace

const QString &PlaylistBackup::JobName()
{
    static const QString name = QStringLiteral("Rollwarden");
    return name;
}

PlaylistBackup::PlaylistBackup(ProgramContext &context) : m_context(context) {}

void PlaylistBackup::log(const QString &action, const QString &detail, const QString &errorText,
                         qint32 errorNumber)
{
    const LogLine line{action, detail, errorText, errorNumber};
    if (m_heldLines)
        m_heldLines->append(line);
    else
        writeLog(line);
}

void PlaylistBackup::writeLog(const LogLine &line)
{
    if (onLog)
        onLog(line.action, line.detail, line.errorNumber);
    // A log line that cannot be written must not stop the backup itself.
    try {
        WriteJobLog(m_context.dataPath(), JobName(), line.action, line.detail, line.errorText,
                    line.errorNumber);
    } catch (const std::exception &) {
    }
}

QString PlaylistBackup::ReplaceChars(QString text, const QString &chars, const QString &replacement)
{
    return ReplaceCharSet(text, chars, replacement);
}

QString PlaylistBackup::Prefix(qint64 number)
{
    return QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
}

QString PlaylistBackup::cleanName(const QString &name)
{
    return M3URows::fileNamePart(name);
}

QString PlaylistBackup::PlaylistFileName(qint64 playlistNumber, const QString &playlistName)
{
    return Prefix(playlistNumber) + QLatin1Char('-') + M3URows::playlistFileName(playlistName);
}

QStringList PlaylistBackup::PlaylistFiles(const QString &groupFolder, qint64 playlistNumber)
{
    const QString prefix = Prefix(playlistNumber) + QLatin1Char('-');
    QStringList files = QDir(groupFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    files.removeIf([&](const QString &name) { return PlaylistFilePrefix(name) != prefix; });
    return files;
}

QString PlaylistBackup::PlaylistFilePrefix(const QString &fileName)
{
    // A prefix of four digits or more, "-", a name as fileNamePart leaves it
    // (none of the characters it replaces but the backslashes of its
    // escapes, no control character, no blank at either end), ".m3u".
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4,}-)(.*)\\.m3u$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return QString();
    const QString name = match.captured(2);
    if (name != name.trimmed() || shell::escapedText(name) != name)
        return QString();
    for (const QChar c : name) {
        if (c != u'\\' && TvlM3U::FileNameChars().contains(c))
            return QString();
    }
    return match.captured(1);
}

bool PlaylistBackup::IsGroupFolderName(const QString &folderName)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{4,}-"));
    return pattern.match(folderName).hasMatch();
}

void PlaylistBackup::deleteOldFile(const QString &folder, const QString &name)
{
    // A read-only file is kept, as the station's file systems keep it.
    if (M3UFile::isReadOnly(folder + name) || !QFile::remove(folder + name))
        log(QStringLiteral("Delete old Playlist"), name, QStringLiteral("Fehler beim Zugriff auf Pfad/Datei"),
            kPathFileAccessError);
    else
        log(QStringLiteral("Delete old Playlist"), name);
}

QString PlaylistBackup::RenameGroupFolder(const QString &folder, const QString &newName)
{
    const QFileInfo info(folder);
    const QString oldName = info.fileName();
    if (!QDir(info.path()).rename(oldName, newName))
        return oldName;
    log(QStringLiteral("Rename Folder"), oldName + QStringLiteral(" --> ") + newName);
    return newName;
}

QString PlaylistBackup::GroupFolderPath(const QString &base, qint64 groupNumber, const QString &groupName)
{
    const QString prefix = Prefix(groupNumber) + QLatin1Char('-');
    const QString wanted = prefix + cleanName(groupName);
    const QDir dir(base);
    if (!dir.exists())
        return QString();
    // In name order, so the same folder is taken on every run. Names are
    // compared exactly: a group renamed in letter case only renames its
    // folder too, unless a folder of the new name is there already.
    QStringList folders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    folders.removeIf([&](const QString &name) { return !name.startsWith(prefix); });
    if (folders.contains(wanted))
        folders = QStringList{wanted};
    for (const QString &name : std::as_const(folders)) {
        // A link that leads out of the backup folder is not written through.
        if (!liesBelow(base + name, base))
            return QString();
        if (name == wanted)
            return base + name;
        return base + RenameGroupFolder(base + name, wanted);
    }
    if (!dir.mkdir(wanted))
        return QString();
    return base + wanted;
}

// One playlist of the run, in the order of the run. Its file may still be
// being written; its log lines, the removal of its old file and the clearing
// of its flag wait until its batch's files are in place, so the log reads as
// if the playlists had been written one after the other.
struct PlaylistBackup::Pending {
    QList<LogLine> lines; // logged while it was prepared
    bool hasFile = false;
    QString error;  // when hasFile: the reason its file is not in place, once placed
    QString path;   // the file written
    QString folder; // its folder, ending with "/"
    QString fileName;
    // The playlist's files found in the folder before, other than fileName:
    // older names of the playlist, and after a killed run the file the new
    // one was to replace. Known by the playlist's number, not by their order.
    QStringList oldFiles;
    // Its files in other group folders, as paths below base (from groups it
    // was in before).
    QStringList formerFiles;
    QString base;
    bool replaces = false; // a file of the name fileName was there before
    qint64 nid = 0;
};

bool PlaylistBackup::SaveChangedPlaylists()
{
    GlobalValues &settings = m_context.settings();
    try {
        jet::Idle(jet::dbRefreshCache);
        QString base = withSlash(settings.GetKeyValue(kGlobal, QStringLiteral("PlaylistVerzeichnis"),
                                                      m_context.dataPath() + QStringLiteral("/Playlisten/")));
        if (!QFileInfo(base).isDir() && !QDir().mkdir(base))
            throw vbrt::Error(76, QStringLiteral("Pfad nicht gefunden: %1").arg(base));
        const QString once =
            settings.GetKeyValue(kGlobal, QStringLiteral("PlaylistverzeichnisNew"), QString());
        if (!once.isEmpty() && QFileInfo(once).isDir())
            base = withSlash(once);

        TvlM3U m3u(m_context.dataPath());
        m3u.DbName = settings.DbName;

        jet::Database db(settings.DbName);
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("VPLGROUP_SAVE"));
        // The playlists are handled in batches, each in one write
        // transaction: it begins before the first of them is read, so no one
        // can change a playlist between the reading of its entries and the
        // clearing of its flag, and ends once the batch's files are done and
        // the flags of those in place are cleared, in one statement through
        // the query. One commit (and disk sync) per playlist would cost more
        // than writing its file; a run cut short loses no backup, at worst it
        // writes a few playlists again.
        bool inBatch = false;
        int batched = 0;
        QVariantList done; // in place, flag still set
        auto clearFlags = [&] {
            if (done.isEmpty())
                return;
            QStringList marks;
            marks.fill(QStringLiteral("?"), done.size());
            db.Execute(QStringLiteral("update VPLGROUP_SAVE set Sicherung = False where NID in (%1)")
                           .arg(marks.join(QStringLiteral(", "))),
                       done);
            done.clear();
        };
        auto commitBatch = [&] {
            if (!inBatch)
                return;
            auto rollback = qScopeGuard([&] {
                inBatch = false;
                done.clear();
                tryStep([&] { db.Rollback(); });
            });
            clearFlags();
            db.CommitTrans();
            rollback.dismiss();
            inBatch = false;
            batched = 0;
        };
        // On an error the flags of the files already in place are cleared.
        auto commitOnError = qScopeGuard([&] {
            try {
                commitBatch();
            } catch (const std::exception &) {
            }
        });

        // Leftovers of a killed run are removed only by a run that has the
        // backup to itself: those of a run still going on are in use.
        QLockFile runLock(m_context.dataPath() + QStringLiteral("/Rollwarden.run.lock"));
        runLock.setStaleLockTime(0);
        RunFolders folders(runLock.tryLock(0));
        std::optional<M3URows::EntrySources> sources; // outlives the writer's work
        BackupWriter writer(kWriterThreads);
        std::deque<Pending> pending;
        // The oldest playlist's outcome: log, old file, flag.
        auto finishOldest = [&] {
            Pending p = std::move(pending.front());
            pending.pop_front();
            for (const LogLine &line : p.lines)
                writeLog(line);
            if (!p.hasFile)
                return;
            if (!p.error.isEmpty()) {
                // The previous backup and the flag stay as they were.
                m3u.reportBackupFailure(p.error);
                log(QStringLiteral("Save Playlist"), p.path, p.error, TvlM3U::MsgFileError);
                return;
            }
            log(QStringLiteral("Save Playlist"), p.path);
            // The old files go only now that the new one is complete.
            if (p.oldFiles.isEmpty() && p.replaces)
                log(QStringLiteral("Delete old Playlist"), p.fileName);
            for (const QString &old : p.oldFiles)
                deleteOldFile(p.folder, old);
            // A file of a group folder renamed in this run is found again
            // under the folder's new name by the playlist's next backup.
            for (const QString &old : p.formerFiles) {
                if (QFileInfo::exists(p.base + old))
                    deleteOldFile(p.base, old);
            }
            done << p.nid;
        };
        // The batch's files are put in place, then every playlist handed
        // over so far is finished in order.
        auto takeResults = [&](const QStringList &results) {
            qsizetype next = 0;
            for (Pending &p : pending) {
                if (p.hasFile)
                    p.error = results.value(next++, QStringLiteral("%1: nicht geschrieben").arg(p.path));
            }
        };
        auto finishAll = [&] {
            takeResults(writer.place());
            while (!pending.empty())
                finishOldest();
        };

        try {
            for (; !rs.Eof(); rs.MoveNext()) {
                pending.emplace_back();
                Pending &p = pending.back();
                m_heldLines = &p.lines;
                auto release = qScopeGuard([this] { m_heldLines = nullptr; });

                const jet::Field grid = rs.Fields(QStringLiteral("GRID"));
                const jet::Field groupField = rs.Fields(QStringLiteral("grname"));
                const jet::Field nameField = rs.Fields(QStringLiteral("plname"));
                const qint64 nid = rs.Fields(QStringLiteral("NID")).AsLong();
                const QString groupName = groupField.AsText();
                const QString playlistName = nameField.AsText();

                const bool named = !grid.IsNull() && !groupField.IsNull() && !nameField.IsNull();
                // A name that leaves nothing is refused as the export refuses it.
                QString fileName;
                QString refused;
                if (named) {
                    try {
                        fileName = PlaylistFileName(nid, playlistName);
                    } catch (const std::runtime_error &e) {
                        refused = QString::fromUtf8(e.what());
                    }
                }
                QString folder =
                    named && refused.isEmpty() ? folders.group(grid.AsLong(), groupName) : QString();
                if (named && refused.isEmpty() && folder.isEmpty()) {
                    folder = GroupFolderPath(base, grid.AsLong(), groupName);
                    folders.forgetGroupFolders();
                    if (!folder.isEmpty())
                        folders.setGroup(grid.AsLong(), groupName, folder);
                }
                if (!named) {
                    // A playlist the station left without a group or a name
                    // has no file name; it keeps its flag and must not hold
                    // up the backup of every playlist after it.
                    log(QStringLiteral("Save Playlist"), QStringLiteral("Playlist %1").arg(nid),
                        QStringLiteral("Ungültige Verwendung von Null"), 94);
                } else if (!refused.isEmpty()) {
                    // Its flag stays until it has a name.
                    log(QStringLiteral("Save Playlist"), QStringLiteral("Playlist %1").arg(nid), refused,
                        TvlM3U::MsgFileError);
                } else if (folder.isEmpty()) {
                    // Never written into the base folder itself: the playlist
                    // waits for a run that finds its group's folder.
                    log(QStringLiteral("Save Playlist"),
                        QStringLiteral("Kein Ordner für Gruppe %1 (%2): %3")
                            .arg(grid.AsLong())
                            .arg(groupName, playlistName),
                        QStringLiteral("Pfad nicht gefunden"), 76);
                } else {
                    p.folder = folder + QLatin1Char('/');
                    p.fileName = fileName;
                    p.oldFiles = folders.playlistFiles(folder, nid);
                    p.replaces = p.oldFiles.removeAll(p.fileName) > 0;
                    p.base = base;
                    p.formerFiles = folders.formerFiles(base, folder, nid);
                    p.path = p.folder + p.fileName;
                    p.nid = nid;
                    if (!sources) // before the transaction: opening reads the database
                        sources.emplace(settings.DbName, kReaders);
                    if (!inBatch) {
                        db.BeginTrans();
                        inBatch = true;
                    }
                    ++batched;
                    // The entries are read and the file made on a writer thread,
                    // within this batch's transaction.
                    M3URows::EntrySources *entries = &*sources;
                    const qint32 number = qint32(nid);
                    writer.write(p.path, [entries, number] { return entries->backupBytes(number, false); });
                    p.hasFile = true;
                }
                release.dismiss();
                m_heldLines = nullptr;
                if (batched == kFlagBatch) {
                    finishAll();
                    commitBatch();
                }
            }
            finishAll();
            commitBatch();
        } catch (const std::exception &) {
            m_heldLines = nullptr;
            // The playlists handed to the writer before the error are
            // finished first; one that cannot be finished keeps its flag.
            QStringList results;
            try {
                results = writer.place();
            } catch (const std::exception &) {
            }
            takeResults(results);
            while (!pending.empty()) {
                try {
                    finishOldest();
                } catch (const std::exception &) {
                }
            }
            throw;
        }
        rs.Close();
        db.Close();
        settings.WriteKeyValue(kGlobal, QStringLiteral("PlaylistverzeichnisNew"), QString());
        return true;
    } catch (const std::exception &e) {
        const RunError err = runErrorOf(e);
        log(QStringLiteral("Save Playlist"), QStringLiteral("Error"), err.text, err.number);
        return false;
    }
}

} // namespace tvl
