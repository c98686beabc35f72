#include "playlistbackup/PlaylistBackup.h"

#include "foundation/StepGuard.h"
#include "importcommon/GlobalIntake.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Error.h"
#include "playlistbackup/BackupDir.h"
#include "playlistbackup/BackupFolders.h"
#include "playlistbackup/BackupNames.h"
#include "playlistbackup/BackupRecord.h"
#include "playlistbackup/BackupStation.h"
#include "playlistbackup/BackupWriter.h"
#include "playlistbackup/M3URows.h"
#include "playlistbackup/TvlM3U.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace tvl {

namespace {

const QString kGlobal = QStringLiteral("Global");
// "Permission denied": another run has the backup.
constexpr qint32 kPermissionDenied = 70;
// "Path/File access error": a file that could not be deleted.
constexpr qint32 kPathFileAccessError = 75;
// "Path not found": a group without a folder.
constexpr qint32 kPathNotFound = 76;
// Playlists handled in one transaction.
constexpr int kFlagBatch = 200;
// Backup files made at the same time, and written at the same time (a
// batch's files are then synced together), and the connections they read
// the entries through. More threads make the files no faster: their
// connections wait for each other.
constexpr int kWriterThreads = 2;
constexpr int kReaders = 2;

QString withSlash(QString folder)
{
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A file's line when it was not written, before its cause is known.
QString notWritten(const QString &path)
{
    return QStringLiteral("%1: nicht geschrieben").arg(path);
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

} // namespace

// One playlist of a batch, in the order of the run. Its log lines, the
// removal of its old files and the clearing of its flag wait until the
// batch's files are in place, so the log reads as if the playlists had been
// written one after the other.
struct PlaylistBackup::Planned {
    QList<LogLine> lines; // logged while it was prepared
    qint64 nid = 0;
    qint64 grid = 0;
    bool named = false; // group number, group name and playlist name not Null
    QVariant groupName;
    QVariant playlistName;
    QString fileName;         // in its group's folder, once the names are taken
    QString folder;           // the group folder's name below the backup folder
    BackupDir::Ptr dir;       // the group folder, opened
    QString path;             // the file to write, once it has a folder
    bool hasFile = false;     // handed to the writer
    qsizetype fileIndex = -1; // its place among the writer's files
    QString error;            // why its file is not (or not yet) in place
};

// What a run works with, and its open transaction: the playlists of a batch
// are read and their flags cleared in one write transaction, so no one can
// change a playlist between the reading of its entries and the clearing of
// its flag. One commit (and disk sync) per playlist would cost more than
// writing its file; a run cut short loses no backup, at worst it writes a
// few playlists again.
struct PlaylistBackup::Run {
    QString base;
    QString dbName;
    TvlM3U &m3u;
    jet::Database &db;
    BackupStation &station;
    BackupRecord &record;
    BackupFolders &folders;
    BackupWriter &writer;
    std::optional<M3URows::EntrySources> &sources; // outlives the writer's work
    QHash<qint64, BackupFolders::Found> groups{};  // the folder of each group met in this run
    QVariantList done{};                           // in place, flag still set
    bool inBatch = false;
    bool changed = false; // the record in memory is newer than on disk
    QString cause{};      // why the run was cut short, for each file it leaves unwritten
    // What the station keeps of the record: as it kept it last, and the
    // lines of the group folders it kept since the run began.
    std::optional<BackupStation::Stand> kept{};
    QHash<qint64, QByteArray> keptFolders{};

    void begin()
    {
        if (!sources) // before the transaction: opening reads the database
            sources.emplace(dbName, kReaders);
        if (!inBatch) {
            db.BeginTrans();
            inBatch = true;
        }
    }
    // Clears the flags of the playlists in place, in one statement through
    // the query, and commits.
    void commit()
    {
        if (!inBatch)
            return;
        auto rollback = qScopeGuard([&] {
            inBatch = false;
            done.clear();
            tryStep([&] { db.Rollback(); });
        });
        if (!done.isEmpty()) {
            QStringList marks;
            marks.fill(QStringLiteral("?"), done.size());
            db.Execute(QStringLiteral("update VPLGROUP_SAVE set Sicherung = False where NID in (%1)")
                           .arg(marks.join(QStringLiteral(", "))),
                       done);
        }
        keep();
        done.clear();
        db.CommitTrans();
        rollback.dismiss();
        inBatch = false;
    }
    // The station keeps, with the flags it clears, what is in place for
    // them (the files' lines and their folders') and the stand of the
    // record that says so.
    void keep()
    {
        QList<std::pair<QString, QByteArray>> lines;
        for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
            QByteArray line = record.folderLine(it.key());
            if (!line.isEmpty() && keptFolders.value(it.key()) != line) {
                lines.append({QStringLiteral("G %1").arg(it.key()), line});
                keptFolders.insert(it.key(), std::move(line));
            }
        }
        for (const QVariant &nid : std::as_const(done)) {
            const QByteArray line = record.fileLine(nid.toLongLong());
            if (!line.isEmpty())
                lines.append({QStringLiteral("F %1").arg(nid.toLongLong()), line});
        }
        const BackupStation::Stand stand{record.generation(), record.parts()};
        if (lines.isEmpty() && kept == stand)
            return;
        station.keep(record.baseDir()->id(), stand, lines);
        kept = stand;
    }
};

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
    if (m_keptLog) {
        *m_keptLog << JobLogLine(QDateTime::currentDateTime(), JobName(), line.action, line.detail,
                                 line.errorText, line.errorNumber);
        return;
    }
    // A log line that cannot be written must not stop the backup itself.
    try {
        WriteJobLog(m_context.dataPath(), JobName(), line.action, line.detail, line.errorText,
                    line.errorNumber);
    } catch (const std::exception &) {
    }
}

void PlaylistBackup::writeKeptLog()
{
    if (!m_keptLog)
        return;
    const QStringList lines = std::exchange(*m_keptLog, {});
    m_keptLog = nullptr;
    try {
        WriteJobLogLines(m_context.dataPath(), JobName(), lines);
    } catch (const std::exception &) {
    }
}

QString PlaylistBackup::ReplaceChars(QString text, const QString &chars, const QString &replacement)
{
    return ReplaceCharSet(text, chars, replacement);
}

QString PlaylistBackup::Prefix(qint64 number)
{
    return BackupNames::prefix(number);
}

QString PlaylistBackup::PlaylistFileName(qint64 playlistNumber, const QString &playlistName)
{
    return BackupNames::playlistFile(playlistNumber, playlistName).text;
}

QList<PlaylistBackup::Planned> PlaylistBackup::readBatch(jet::Recordset &rs)
{
    QList<Planned> batch;
    for (; !rs.Eof() && batch.size() < kFlagBatch; rs.MoveNext()) {
        Planned p;
        const jet::Field grid = rs.Fields(QStringLiteral("GRID"));
        const jet::Field groupName = rs.Fields(QStringLiteral("grname"));
        const jet::Field playlistName = rs.Fields(QStringLiteral("plname"));
        p.nid = rs.Fields(QStringLiteral("NID")).AsLong();
        p.grid = grid.AsLong();
        p.named = !grid.IsNull() && !groupName.IsNull() && !playlistName.IsNull();
        p.groupName = groupName.Value();
        p.playlistName = playlistName.Value();
        batch << p;
    }
    return batch;
}

void PlaylistBackup::planNames(Run &run, Planned &p)
{
    if (!p.named) {
        // A playlist the station left without a group or a name has no file
        // name; it keeps its flag and must not hold up the backup of every
        // playlist after it.
        log(QStringLiteral("Save Playlist"), QStringLiteral("Playlist %1").arg(p.nid),
            QStringLiteral("Ungültige Verwendung von Null"), 94);
        return;
    }
    BackupNames::Name file;
    BackupNames::Name folder;
    try {
        file = BackupNames::playlistFile(p.nid, p.playlistName);
        folder = BackupNames::groupFolder(p.grid, p.groupName);
    } catch (const std::runtime_error &e) {
        // A name that leaves nothing is refused as the export refuses it;
        // the flag stays until it has a name.
        log(QStringLiteral("Save Playlist"), QStringLiteral("Playlist %1").arg(p.nid),
            QString::fromUtf8(e.what()), TvlM3U::MsgFileError);
        return;
    }
    auto shortened = [this](const QVariant &name, const QString &given) {
        log(QStringLiteral("Save Playlist"),
            QStringLiteral("Name zu lang, gekürzt: %1 --> %2").arg(name.toString(), given));
    };
    if (!run.groups.contains(p.grid)) {
        if (folder.shortened)
            shortened(p.groupName, folder.text);
        const qint64 grid = p.grid;
        const QVariant groupName = p.groupName;
        run.groups.insert(grid, run.folders.GroupFolderPath(grid, folder.text, [grid, groupName](int copy) {
            return BackupNames::groupFolder(grid, groupName, copy).text;
        }));
    }
    if (file.shortened)
        shortened(p.playlistName, file.text);
    p.fileName = file.text;
}

void PlaylistBackup::planFile(Run &run, Planned &p)
{
    if (p.fileName.isEmpty())
        return; // refused
    const BackupFolders::Found &group = run.groups.value(p.grid);
    if (group.name.isEmpty()) {
        // Never written into the backup folder itself: the playlist waits
        // for a run that finds its group's folder.
        log(QStringLiteral("Save Playlist"),
            QStringLiteral("Kein Ordner für Gruppe %1 (%2): %3")
                .arg(p.grid)
                .arg(p.groupName.toString(), p.playlistName.toString()),
            group.error, kPathNotFound);
        return;
    }
    p.folder = group.name;
    p.dir = run.record.folderDir(p.folder);
    if (!p.dir) {
        // Gone meanwhile, or no longer the folder made: the playlist waits.
        log(QStringLiteral("Save Playlist"),
            QStringLiteral("Kein Ordner für Gruppe %1 (%2): %3")
                .arg(p.grid)
                .arg(p.groupName.toString(), p.playlistName.toString()),
            QStringLiteral("Pfad nicht gefunden"), kPathNotFound);
        return;
    }
    const BackupDir &dir = *p.dir;
    QList<BackupRecord::File> &files = run.record.files(p.nid);
    const QString wanted = p.fileName;
    auto pathOf = [&](const QString &name) { return run.base + p.folder + QLatin1Char('/') + name; };
    // Only the backup's own file is written over: one that holds other
    // bytes than the backup gave it is a person's now, and the backup goes
    // beside it under a name of its own (limited, so a folder full of such
    // names cannot hold the run).
    constexpr int kMostCopies = 100;
    for (int copy = 1;; ++copy) {
        if (copy > kMostCopies) {
            p.path = pathOf(wanted);
            p.error = QStringLiteral("%1: Die Datei stammt nicht von der Sicherung und bleibt unverändert.")
                          .arg(p.path);
            return;
        }
        const QString name = copy == 1 ? wanted : BackupNames::playlistFile(p.nid, p.playlistName, copy).text;
        const QString path = pathOf(name);
        const qsizetype own = ownFile(files, p.folder, name);
        const std::optional<struct stat> there = dir.statAt(name);
        const bool taken = there.has_value();
        std::optional<BackupRecord::Content> ours;
        // A read-only backup is one someone wants kept as it is.
        if (own >= 0 && taken && !(S_ISREG(there->st_mode) && shell::isReadOnly(*there)))
            ours = run.record.ownContent(files[own]);
        if (own >= 0 && !ours)
            files.removeAt(own); // gone, or no longer the backup's: forgotten
        if (taken && !ours)
            continue;
        if (ours) {
            // What it holds now is the backup's (the bytes a killed run
            // was writing too): the bytes to keep should this write fail.
            if (!(files[own].written == *ours))
                files[own].seen = {};
            files[own].written = *ours;
            files[own].pending = {};
        } else {
            files << BackupRecord::File{p.folder, name, {}, {}, {}};
        }
        p.fileName = name;
        p.path = path;
        // Said when the name beside is taken; from then on it is the backup's own.
        if (copy > 1 && !ours)
            log(QStringLiteral("Save Playlist"),
                QStringLiteral(
                    "%1: Die Datei stammt nicht von der Sicherung und bleibt unverändert, gesichert als %2")
                    .arg(pathOf(wanted), name));
        break;
    }
    p.hasFile = true;
    p.error = notWritten(p.path); // until it is placed
}

qsizetype PlaylistBackup::ownFile(const QList<BackupRecord::File> &files, const QString &folder,
                                  const QString &name)
{
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i].folder == folder && files[i].name == name)
            return i;
    }
    return -1;
}

bool PlaylistBackup::deleteOldFile(Run &run, const Planned &p, BackupRecord::File &old)
{
    // Named as in its own folder, or below the backup folder when it lies
    // in another group's folder (the playlist moved).
    const QString name = old.folder == p.folder ? old.name : old.folder + QLatin1Char('/') + old.name;
    // Deleted only from the very folder the backup made, reached from the
    // backup folder without following a link: never through a link in its
    // place, never in a folder moved elsewhere.
    const BackupDir::Ptr dir = run.record.folderDir(old.folder);
    if (!dir) {
        if (run.record.baseDir()->anythingAt(old.folder))
            log(QStringLiteral("Delete old Playlist"), name,
                QStringLiteral("Der Ordner ist nicht mehr der der Sicherung; die Datei bleibt."),
                kPathFileAccessError);
        return false;
    }
    if (!dir->anythingAt(old.name))
        return false; // deleted by someone else: nothing to do
    fileid::FileVersion checked;
    if (!run.record.ownContent(old, &checked)) {
        // Changed or replaced since the backup wrote it: a person's now.
        log(QStringLiteral("Delete old Playlist"), name,
            QStringLiteral("Die Datei wurde nach der Sicherung geändert und bleibt."), kPathFileAccessError);
        return false;
    }
    if (dir->isReadOnly(old.name) || !dir->removeFile(old.name, checked)) {
        // A read-only file is kept, as the station's file systems keep it.
        log(QStringLiteral("Delete old Playlist"), name, QStringLiteral("Fehler beim Zugriff auf Pfad/Datei"),
            kPathFileAccessError);
        return true;
    }
    log(QStringLiteral("Delete old Playlist"), name);
    return false;
}

void PlaylistBackup::finish(Run &run, Planned &p)
{
    for (const LogLine &line : std::as_const(p.lines))
        writeLog(line);
    if (p.path.isEmpty())
        return;
    QList<BackupRecord::File> &files = run.record.files(p.nid);
    const qsizetype own = p.hasFile ? ownFile(files, p.folder, p.fileName) : -1;
    if (!p.error.isEmpty() || own < 0) {
        // The previous backup and the flag stay as they were. The file
        // stays on record while it holds bytes the backup gave it.
        if (own >= 0) {
            BackupRecord::File &file = files[own];
            if (const std::optional<BackupRecord::Content> now = run.record.ownContent(file)) {
                if (!(file.written == *now))
                    file.seen = {};
                file.written = *now;
                file.pending = {};
            } else {
                files.removeAt(own);
            }
        }
        if (files.isEmpty())
            run.record.forgetFiles(p.nid);
        if (p.error.isEmpty())
            p.error = notWritten(p.path);
        if (p.error == notWritten(p.path) && !run.cause.isEmpty())
            p.error = notWritten(p.path) + QStringLiteral(" (%1)").arg(run.cause);
        run.m3u.reportBackupFailure(p.error);
        log(QStringLiteral("Save Playlist"), p.path, p.error, TvlM3U::MsgFileError);
        return;
    }
    BackupRecord::File written = files.takeAt(own);
    written.written = written.pending;
    written.pending = {};
    // As it stands now that the backup has put those bytes there.
    written.seen = p.dir->versionAt(p.fileName).value_or(fileid::FileVersion());
    QList<BackupRecord::File> older = std::exchange(files, {written});
    log(QStringLiteral("Save Playlist"), p.path);
    ++m_backedUp;
    // The old files go only now that the new one is complete. (One it
    // replaced at its own name is gone with that: nothing to delete.)
    for (BackupRecord::File &old : older) {
        if (deleteOldFile(run, p, old))
            files << old; // still there: tried again with the next backup
    }
    run.done << p.nid;
}

void PlaylistBackup::prepare(Run &run, QList<Planned> &batch)
{
    if (!batch.isEmpty())
        run.changed = true;
    auto release = qScopeGuard([this] { m_heldLines = nullptr; });
    for (Planned &p : batch) {
        m_heldLines = &p.lines;
        planNames(run, p);
    }
    m_heldLines = nullptr;
    // A folder to make is on record before it is made.
    bool toMake = false;
    for (const BackupFolders::Found &group : std::as_const(run.groups))
        toMake = toMake || group.toMake;
    if (toMake) {
        run.record.save();
        for (auto it = run.groups.begin(); it != run.groups.end(); ++it) {
            if (it->toMake)
                *it = run.folders.make(it.key(), it->name);
        }
    }
    for (Planned &p : batch) {
        m_heldLines = &p.lines;
        planFile(run, p);
    }
    m_heldLines = nullptr;
}

void PlaylistBackup::recordMade(Run &run, QList<Planned> &batch)
{
    // The bytes each file is about to get are on record before it gets
    // them: noted at the record's end, a few lines, where saving the whole
    // record wrote and synced every file's line. What the batches before
    // made goes on record with the whole record at the end of the run:
    // until then the record has those files with the bytes they were
    // getting, which is enough to know them as the backup's. A batch
    // goes in parts, each released once it is made and noted, so the disk
    // has the first files while the rest are still being made; a part is
    // large enough that the notes' own syncs stay few beside the files'.
    constexpr qsizetype kPart = 50;
    const qsizetype count = run.writer.size();
    std::vector<Planned *> byFile(size_t(count), nullptr);
    for (Planned &p : batch) {
        if (p.hasFile && p.fileIndex >= 0 && p.fileIndex < count)
            byFile[size_t(p.fileIndex)] = &p;
    }
    qsizetype at = 0;
    while (at < count) {
        const qsizetype end = std::min(count, at + kPart);
        QList<std::pair<qint64, BackupRecord::File>> pending;
        for (qsizetype i = at; i < end; ++i) {
            const BackupWriter::Made &file = run.writer.made(i);
            Planned *p = byFile[size_t(i)];
            if (!p || !file.error.isEmpty())
                continue; // place() reports it
            QList<BackupRecord::File> &files = run.record.files(p->nid);
            const qsizetype own = ownFile(files, p->folder, p->fileName);
            if (own >= 0) {
                files[own].pending = file.content;
                pending.append({p->nid, files[own]});
            }
        }
        run.record.note(pending);
        run.writer.release(end);
        at = end;
    }
}

void PlaylistBackup::runBatches(Run &run, jet::Recordset &rs)
{
    QList<Planned> batch = readBatch(rs);
    QList<Planned> next;
    qsizetype finished = 0;
    bool placing = false; // the batch's files are with the writer
    auto takeResults = [&](const QStringList &results) {
        placing = false;
        for (Planned &p : batch) {
            if (p.hasFile && p.fileIndex >= 0)
                p.error = results.value(p.fileIndex, p.error);
        }
    };
    try {
        prepare(run, batch);
        while (!batch.isEmpty()) {
            for (Planned &p : batch) {
                if (!p.hasFile)
                    continue;
                run.begin();
                placing = true;
                // The entries are read and the file made on a writer thread,
                // within this batch's transaction.
                M3URows::EntrySources *entries = &*run.sources;
                const qint32 number = qint32(p.nid);
                p.fileIndex = run.writer.size();
                run.writer.write(p.dir, p.fileName,
                                 [entries, number] { return entries->backupBytes(number, false); });
            }
            // The next batch is read and readied while these files are
            // written: it shares no folder that is not found already, and
            // no file.
            next = readBatch(rs);
            if (!next.isEmpty())
                prepare(run, next);
            if (placing) {
                recordMade(run, batch);
                takeResults(run.writer.place());
            }
            {
                QStringList keptLog;
                m_keptLog = &keptLog;
                const auto writeKept = qScopeGuard([this] { writeKeptLog(); });
                for (finished = 0; finished < batch.size(); ++finished)
                    finish(run, batch[finished]);
            }
            run.commit();
            batch = std::exchange(next, {});
            finished = 0;
        }
    } catch (const std::exception &e) {
        m_heldLines = nullptr;
        // Each file left unwritten says why: what its disk shows (full,
        // read-only, gone), else the error itself.
        run.cause = run.record.baseDir()->failureCause();
        if (run.cause.isEmpty())
            run.cause = runErrorOf(e).text;
        // The playlists handed to the writer before the error are finished
        // first; one that cannot be finished keeps its flag, and so does
        // every playlist not written. A file whose bytes cannot be put on
        // record first is not written at all.
        if (placing) {
            try {
                recordMade(run, batch);
                takeResults(run.writer.place());
            } catch (const std::exception &) {
            }
        }
        for (QList<Planned> *left : {&batch, &next}) {
            for (; finished < left->size(); ++finished) {
                try {
                    finish(run, (*left)[finished]);
                } catch (const std::exception &) {
                }
            }
            finished = 0;
        }
        try {
            run.record.save();
        } catch (const std::exception &) {
        }
        throw;
    }
}

bool PlaylistBackup::openRecord(jet::Database &db, BackupStation &station, BackupRecord &record,
                                const Place &place, std::optional<BackupStation::Stand> &kept)
{
    const bool known = place.known;
    QString reason;
    const BackupRecord::Loaded loaded = record.load(&reason);
    if (loaded != BackupRecord::Loaded::Yes && known && !place.provenByIdentity && !place.onPurpose)
        throw vbrt::Error(
            kPathNotFound,
            QStringLiteral("Der Sicherungsordner %1 ist nicht der, in dem zuletzt gesichert wurde: das "
                           "Sicherungsprotokoll %2 %3 (ist der richtige Datenträger eingebunden?). Es wird "
                           "nichts geschrieben; die Playlisten bleiben zur Sicherung markiert. Soll in "
                           "diesem Ordner weiter gesichert werden, wird er einmal über "
                           "PlaylistverzeichnisNew angegeben.")
                .arg(place.path, record.fileName(),
                     loaded == BackupRecord::Loaded::Missing ? QStringLiteral("fehlt") : reason));
    // Reached through another device than when the station kept it: what
    // the station kept goes under its present identity first.
    if (loaded == BackupRecord::Loaded::Yes && record.movedFrom())
        station.remember(record.baseDir()->id(), place.path, record.fileName(), record.folderName(),
                         record.movedFrom());
    kept = known ? station.stand(record.baseDir()->id()) : std::nullopt;
    if (loaded == BackupRecord::Loaded::Yes && known) {
        if (!kept || !(BackupStation::Stand{record.generation(), record.parts()} < *kept)) {
            // Known from now on by the file system's own identity, so a
            // remount before anything is flagged finds it too.
            if (record.inEarlierLayout())
                record.save();
            return false;
        }
        // The station's own, but one it wrote before its last (put back
        // from a copy, or cut at a seal): what was put in place since, as
        // the station kept it, is the backup's all the same. Said once: it
        // is saved at once as the station's newest.
        log(QStringLiteral("Save Playlist"), record.filePath(),
            QStringLiteral("Das Sicherungsprotokoll ist älter als das zuletzt geschriebene und wird um das "
                           "seither Gesicherte ergänzt."),
            kPathFileAccessError);
        record.addNewer(station.lines(record.baseDir()->id()));
        record.followGeneration(kept->generation);
        record.save();
        return false;
    }
    if (kept)
        record.followGeneration(kept->generation);
    if (loaded == BackupRecord::Loaded::Refused) {
        // Whatever stands at its name stays as it is (a link is not followed,
        // a pipe not waited for); the record goes under a name of its own.
        log(QStringLiteral("Save Playlist"), record.filePath(),
            QStringLiteral("Das Sicherungsprotokoll %1 und gilt nicht.").arg(reason), kPathFileAccessError);
        for (int copy = 1;; ++copy) {
            const QString name = BackupRecord::fileNameFor(record.station(), copy);
            if (!record.baseDir()->anythingAt(name)) {
                record.setFileName(name);
                break;
            }
        }
    } else if (loaded == BackupRecord::Loaded::Missing && known) {
        log(QStringLiteral("Save Playlist"), record.filePath(),
            QStringLiteral("Das Sicherungsprotokoll fehlt."), kPathFileAccessError);
    }
    // Backups are taken by their names only in a folder this station never
    // kept a record in, and where no other station keeps one: never after a
    // record was lost, never another station's files.
    // Where the folder holds a record of this station's of another folder
    // (a copy of it), only what still holds the bytes that record names is
    // taken: a file edited since is a person's.
    bool adopted = false;
    if (loaded != BackupRecord::Loaded::Yes && !known && !otherStationIn(record)) {
        BackupRecord copied(record.baseDir(), record.station(), BackupRecord::fileNameFor(record.station()));
        const bool fromCopy = loaded == BackupRecord::Loaded::Refused &&
                              copied.load(nullptr, true) == BackupRecord::Loaded::Yes;
        BackupFolders folders(record,
                              [this](const QString &action, const QString &detail) { log(action, detail); });
        folders.adopt(db, fromCopy ? &copied : nullptr);
        adopted = true;
    }
    // On record before anything is made, under the name the station will
    // look for. The station knows from now on that it uses this folder, on
    // its disk, even should the record not be made: no later run takes
    // another disk's folder at its path (an empty mount point) for it.
    if (!known)
        station.rememberTried(record.baseDir()->id(), place.path);
    record.save();
    return adopted;
}

bool PlaylistBackup::otherStationIn(const BackupRecord &record)
{
    const BackupDir &base = *record.baseDir();
    for (const QString &name : base.names()) {
        if (!BackupRecord::isRecordName(name))
            continue;
        const std::optional<QString> station = BackupRecord::stationOf(base, name);
        if (station && *station != record.station())
            return true;
    }
    return false;
}

void PlaylistBackup::makeBackupFolder(BackupStation &station, const QString &folder, bool needed)
{
    if (QFileInfo(folder).isDir())
        return;
    // A folder the station kept a record in (or tried to) is not made anew:
    // a disk that is not mounted would get a new folder below its mount
    // point, and the playlists' flags would be cleared for backups no one
    // finds.
    if (station.recorded(folder) || station.folderAt(folder)) {
        if (!needed)
            return; // the one-time folder is used
        throw vbrt::Error(
            kPathNotFound,
            QStringLiteral("Der Sicherungsordner %1 fehlt (ist der Datenträger eingebunden?). Er "
                           "wurde schon gesichert und wird nicht neu angelegt; die Playlisten "
                           "bleiben zur Sicherung markiert.")
                .arg(folder));
    }
    // A folder whose parent is not there is not found; one that cannot be
    // made (a read-only or full disk) says why.
    const int made = ::mkdir(QFile::encodeName(folder).constData(), 0777);
    const int error = errno;
    if (made == 0 || QFileInfo(folder).isDir())
        return;
    if (error == ENOENT)
        throw vbrt::Error(kPathNotFound, QStringLiteral("Pfad nicht gefunden: %1").arg(folder));
    throw vbrt::Error(
        kPathFileAccessError,
        QStringLiteral("Pfad kann nicht angelegt werden: %1 (%2)").arg(folder, shell::systemText(error)));
}

void PlaylistBackup::checkFileSystem(BackupStation &station, const BackupDir &folder)
{
    // The folder at the path the station kept its record at lies on another
    // file system than it did then: the disk is not mounted, and what stands
    // there is its mount point or a folder below it on the disk it is
    // mounted on. Nothing is written there: the backups would lie where no
    // one finds them once the disk is back, their flags cleared. A file
    // system with an identity of its own and one without are two; where
    // neither has one (a stick through another port), this is not known.
    const std::optional<fileid::FileId> recorded = station.folderAt(folder.path());
    const fileid::FileId &now = folder.id();
    if (!recorded || !fileid::identityTells(*recorded, now) || recorded->sameFileSystem(now))
        return;
    throw vbrt::Error(
        kPathNotFound,
        QStringLiteral("Der Sicherungsordner %1 liegt auf einem anderen Datenträger als bei der "
                       "letzten Sicherung (ist der Datenträger eingebunden?). Es wird nichts "
                       "geschrieben; die Playlisten bleiben zur Sicherung markiert. Ein neuer "
                       "Datenträger wird einmal über PlaylistverzeichnisNew angegeben.")
            .arg(folder.path()));
}

bool PlaylistBackup::SaveChangedPlaylists()
{
    GlobalValues &settings = m_context.settings();
    try {
        jet::Idle(jet::dbRefreshCache);
        const QString configured =
            withSlash(settings.GetKeyValue(kGlobal, QStringLiteral("PlaylistVerzeichnis"),
                                           m_context.dataPath() + QStringLiteral("/Playlisten/")));
        const QString once =
            settings.GetKeyValue(kGlobal, QStringLiteral("PlaylistverzeichnisNew"), QString());

        // One run at a time: the record is this run's to change, and what a
        // killed run left is this run's to clean up.
        // The kernel's lock on a file of its own, opened without waiting and
        // never through a link: a killed run holds it no longer, and a lock
        // file that cannot be made (a full or read-only disk, a pipe at its
        // name) is said as such, never taken for another run.
        shell::OutsideLock runLock;
        switch (runLock.lock(m_context.dataPath() + QStringLiteral("/Rollwarden.run.lock"),
                             shell::OutsideLock::Mode::Exclusive, 0, true)) {
        case shell::OutsideLock::Result::Locked:
            break;
        case shell::OutsideLock::Result::Held:
            throw vbrt::Error(kPermissionDenied, QStringLiteral("Eine andere Sicherung läuft gerade."));
        case shell::OutsideLock::Result::Failed:
            throw vbrt::Error(
                kPathFileAccessError,
                QStringLiteral("Sperrdatei kann nicht angelegt werden: %1").arg(runLock.failure()));
        }

        TvlM3U m3u(m_context.dataPath());
        m3u.DbName = settings.DbName;
        jet::Database db(settings.DbName);
        // And one run per station, whichever data folder starts it: two data
        // folders may name one station database.
        const StationRunLock stationLock(settings.DbName);
        if (!stationLock.held())
            throw vbrt::Error(stationLock.busy() ? kPermissionDenied : kPathFileAccessError,
                              stationLock.error());
        BackupStation station(db);
        const bool useOnce = !once.isEmpty() && QFileInfo(once).isDir();
        makeBackupFolder(station, configured, !useOnce);
        const QString base = useOnce ? withSlash(once) : configured;
        // Opened once: everything in it is reached through this handle.
        const BackupDir::Ptr baseDir = BackupDir::open(base);
        if (!baseDir)
            throw vbrt::Error(kPathNotFound, QStringLiteral("Pfad nicht gefunden: %1").arg(base));
        if (!useOnce)
            checkFileSystem(station, *baseDir);
        const std::optional<QString> known = station.recordIn(baseDir->id(), base);
        const bool keysCurrent = station.keysCurrent();
        const std::optional<fileid::FileId> keptAt = station.folderAt(base);
        const std::optional<QString> folderName = station.folderNameAt(base);
        // Kept by an earlier version, or under the device of another mount,
        // where the file system has an identity of its own: from now on under
        // the keys a remount keeps. (Where it has none, only once the record
        // proves the folder.)
        if (known && !keysCurrent && fileid::identityTells(baseDir->id(), baseDir->id()))
            station.remember(baseDir->id(), base, *known);
        BackupRecord record(baseDir, station.id(), known.value_or(BackupRecord::fileNameFor(station.id())));
        record.expectFolderName(folderName.value_or(QString()));
        BackupFolders folders(record,
                              [this](const QString &action, const QString &detail) { log(action, detail); });
        std::optional<BackupStation::Stand> kept;
        const Place place{.path = base,
                          .known = known.has_value(),
                          .provenByIdentity = keptAt && fileid::identityTells(*keptAt, baseDir->id()) &&
                                              *keptAt == baseDir->id(),
                          .onPurpose = useOnce};
        const bool adopted = openRecord(db, station, record, place, kept);
        // The folder's name with the rest, once it is proven.
        if (known != record.fileName() || !keysCurrent || folderName != record.folderName())
            station.remember(baseDir->id(), base, record.fileName(), record.folderName(), keptAt);
        jet::Recordset rs = db.OpenRecordset(QStringLiteral("VPLGROUP_SAVE"));
        std::optional<M3URows::EntrySources> sources;
        BackupWriter writer(kWriterThreads);
        Run run{.base = base,
                .dbName = settings.DbName,
                .m3u = m3u,
                .db = db,
                .station = station,
                .record = record,
                .folders = folders,
                .writer = writer,
                .sources = sources,
                .changed = adopted,
                .kept = kept};
        // On an error the flags of the files already in place are cleared.
        auto commitOnError = qScopeGuard([&] {
            try {
                run.commit();
            } catch (const std::exception &) {
            }
        });
        runBatches(run, rs);
        if (run.changed)
            record.save();
        // Should the station not keep this stand, the next run finds the
        // record ahead of what it kept, which is as good.
        tryStep([&] { run.keep(); });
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
