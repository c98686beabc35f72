#pragma once
// One run of the playlist backup: every playlist flagged for backup is
// written as an extended M3U file into its group's folder below the backup
// folder, then its flag is cleared. A backup replaces the previous file only
// once it is completely written, and a playlist whose file could not be
// written keeps its flag for the next run.
//
// The backup keeps a record of the folders and files it made (BackupRecord)
// and deletes, renames or writes into only what that record names and what
// still is what it made: a person's file or folder is never touched,
// whatever its name, and the backup goes beside it under a free name
// (logged), so no playlist waits for good on a file in its way. A record
// that does not prove itself counts as none, and then nothing that is there
// is the backup's; only a backup folder the station never kept a record in
// (an earlier version's) has exactly the names the backup would write now
// taken as its own (BackupStation). A name too long for one file name is
// shortened (logged); a playlist whose name leaves nothing is refused, its
// flag kept; a group whose name leaves nothing has the folder of its
// number and "-" alone. One run at a time, and one per station whichever
// data folder starts it: a run that finds another one going on ends at once.
//
// The backup folder, once the station has kept a record in it, is never
// made anew: when it is missing (a disk not mounted), or what stands at its
// path lies on another file system than it did (the disk's mount point, or
// a folder below it on the disk beneath), nothing is written,
// the playlists keep their flags and the log says why. Everything in it is
// reached through its handle and the handles of its group folders
// (BackupDir): a folder moved away or swapped for a link meanwhile is
// neither written into nor deleted from.
#include "foundation/ProgramContext.h"
#include "playlistbackup/BackupRecord.h"
#include "playlistbackup/BackupStation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tvl {

namespace jet {
class Database;
class Recordset;
} // namespace jet

class PlaylistBackup {
public:
    // The job's key in the job file and the first field of its log lines.
    static const QString &JobName();

    explicit PlaylistBackup(ProgramContext &context);

    // The run. False when it ended early on an error (logged; the playlists
    // not yet handled keep their flag and "PlaylistverzeichnisNew" stays).
    bool SaveChangedPlaylists();

    // The file name for a playlist in its group folder. Throws
    // std::runtime_error for a name that leaves nothing, as the export does.
    static QString PlaylistFileName(qint64 playlistNumber, const QString &playlistName);
    // Each character of chars replaced by replacement, all occurrences.
    static QString ReplaceChars(QString text, const QString &chars, const QString &replacement);
    // The number zero-padded to four digits ("0007"); longer numbers in full.
    static QString Prefix(qint64 number);

    // The playlists whose backup the run put in place.
    int backedUp() const { return m_backedUp; }

    // Test seam: called with each log line's fields instead of nothing; the
    // line is written to the job log in any case.
    std::function<void(const QString &action, const QString &detail, qint32 errorNumber)> onLog;

private:
    struct LogLine {
        QString action;
        QString detail;
        QString errorText;
        qint32 errorNumber = 0;
    };
    struct Planned;
    struct Run;

    // Reads the backup folder's record; one that does not prove itself is
    // logged and counts as none, and the record is then kept under a name of
    // its own. One the station wrote before its last is logged and takes in
    // what the station kept since. Takes an earlier version's backups by
    // their names where the station never kept a record (known false): true
    // when it did. kept: what the station kept of the record it wrote last.
    // A record missing or refused in a folder the station kept one in at
    // that path is said, and the run goes on beside it, only where the
    // folder is proven the one it kept it in (by its file system's own
    // identity), or named on purpose as the one-time folder; anywhere else
    // (an empty mount point, another disk at the same place) it throws, and
    // nothing is written.
    struct Place {
        QString path;
        bool known = false;            // the station kept a record at this path
        bool provenByIdentity = false; // by its file system's own identity
        bool onPurpose = false;        // the one-time folder
    };
    bool openRecord(jet::Database &db, BackupStation &station, BackupRecord &record, const Place &place,
                    std::optional<BackupStation::Stand> &kept);
    // Makes the backup folder the settings name when it is missing, as the
    // first run does; throws when the station kept a record in it and it is
    // needed (not replaced by the one-time folder) this run.
    static void makeBackupFolder(BackupStation &station, const QString &folder, bool needed);
    // Throws when the folder the settings name lies on another file system
    // than the one the station kept its record in at that path (a disk not
    // mounted: its mount point, or a folder below it, stands there).
    static void checkFileSystem(BackupStation &station, const BackupDir &folder);
    // True when another station keeps a sound record in the record's folder.
    static bool otherStationIn(const BackupRecord &record);

    void log(const QString &action, const QString &detail, const QString &errorText = QString(),
             qint32 errorNumber = 0);
    void writeLog(const LogLine &line);
    // Writes the lines kept while a batch was finished, in one go.
    void writeKeptLog();

    // The next rows of the query, up to a batch.
    static QList<Planned> readBatch(jet::Recordset &rs);
    // The batches of the run: each readied (names, folders, the files to
    // write on record), written, and finished in order (log, old files,
    // flags), the next readied while one is written.
    void runBatches(Run &run, jet::Recordset &rs);
    void prepare(Run &run, QList<Planned> &batch);
    void planNames(Run &run, Planned &p);
    void planFile(Run &run, Planned &p);
    void finish(Run &run, Planned &p);
    // Puts on record the bytes the batch's files are about to get.
    void recordMade(Run &run, QList<Planned> &batch);
    // Where the file folder/name is among a playlist's recorded files; -1 when it is not.
    static qsizetype ownFile(const QList<BackupRecord::File> &files, const QString &folder,
                             const QString &name);
    // Deletes an older file of a playlist whose new one is in place, if it
    // still is the backup's; true when it stays on record.
    bool deleteOldFile(Run &run, const Planned &p, BackupRecord::File &old);

    ProgramContext &m_context;
    // While set, log lines are kept here instead of written: they belong to
    // a playlist whose predecessors' files are still being written.
    QList<LogLine> *m_heldLines = nullptr;
    // While set, the job log's lines are kept here, made with their times,
    // and written together: a batch's hundreds of lines in one write, where
    // a line each opened the file each time.
    QStringList *m_keptLog = nullptr;
    int m_backedUp = 0;
};

} // namespace tvl
