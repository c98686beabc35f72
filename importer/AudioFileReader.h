#pragma once
// Reads one audio file into the staging table: the library test, the tags
// and audio figures through the player control, the tag record, the cover
// picture and one staged row. Files that cannot be read go to the error log
// "IMP_ERR_MP3.txt" of the data folder (IntakeErrorLog.h).
#include "foundation/WorkerThreads.h"
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "importcommon/TvlID3Field.h"
#include "importer/FileIdentity.h"
#include "importer/ReadAhead.h"
#include "platform/shell/Drives.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tvl {

class ProgramContext;
namespace jet {
class Connection;
class Database;
class RowReader;
} // namespace jet
namespace gxmplay {
class GXMPlay3;
}
namespace safewrite {
class SyncBatch;
}

// Inserts staged rows into the staging table. Rows with the same columns
// (nearly all of a scan) share one statement text, bound by position.
class StagedRowInserter {
public:
    // A failed insert leaves the row missing.
    void insert(jet::Database &db, const QVariantMap &row);

private:
    QStringList m_columns;
    QString m_sql;
};

class AudioFileReader {
public:
    enum class Outcome { Known, Failed, Staged };

    AudioFileReader(ProgramContext &context, gxmplay::GXMPlay3 &player);
    ~AudioFileReader();

    // Files are then taken from readAhead's readings where it has them.
    void setReadAhead(ReadAhead *readAhead) { m_readAhead = readAhead; }
    // Staged rows then go to sink (which saves them with insertStagedRow)
    // instead of being inserted one by one as they are read.
    void setRowSink(std::function<void(QVariantMap)> sink) { m_rowSink = std::move(sink); }
    // Makes every tag record written so far durable (before the commit
    // makes the library rely on them) and hands on the rows that waited for
    // their record.
    void syncWrites();
    // The files of the staged rows, as they were staged, go to files.
    void setStagedFiles(StagedFiles *files) { m_stagedFiles = files; }
    // Inserts one staged row; a failed insert leaves the row missing.
    static void insertStagedRow(jet::Database &db, const QVariantMap &row);

    // Genre names by number (0 to 256) and numbers by lower-cased name.
    void LoadGenres(jet::Database &db);

    // Reads filePath; drive is the drive of its folder, discId the disc
    // identifier when the scan is on a CD-ROM ("" otherwise).
    Outcome ReadAudioFile(jet::Database &db, const QString &filePath, const shell::DriveInfo &drive,
                          const QString &discId);

    // Library rows of exactly this file (folder with its trailing "/" and
    // name), as the library stood when the folder was first asked for on
    // this database (forgetDatabase() forgets it).
    int FindInLibrary(jet::Database &db, const QString &folderPath, const QString &fileName);
    // Lets go of what was prepared on the database last used (it holds the
    // connection open).
    void forgetDatabase();
    // A cover to be written into the data folder's Image/ (target), with
    // the scan's other writes.
    struct Cover {
        QString target;
        QByteArray jpeg; // empty: none to write
    };
    // Whether the file at path (read last) has a cover for the library's
    // FID fid: at its place already, or to be written (cover.jpeg).
    bool ExtractCover(const QString &fid, const QString &path, Cover &cover);
    // A line of the error log: the file's path, and a reason where the file
    // is not simply unreadable.
    void appendErrorLog(const QString &path, const QString &reason = QString());
    // A name in folder that is not valid UTF-8: logged with its bytes escaped.
    void logUnstorableName(const QString &folder, const QByteArray &name, bool isFolder);
    QString errorLogPath() const;

    static QString FormatTrack(const QString &track);
    // Artist and title from a file name such as "the_band - some song.mp3".
    static void SplitFileName(const QString &fileName, QString &artist, QString &title);
    static QString DriveName(const shell::DriveInfo &drive, const QString &discId);

    QStringList GenreNames; // 257 entries
    QHash<QString, int> GenreIds;

private:
    ReadAhead::Reading readFile(const QString &filePath);
    void fillRecord(TagRecord &tag, QString &title, QString &artist, QString &album, QString &comment,
                    QString &genreText, const QString &fileName);

    ProgramContext &m_context;
    gxmplay::GXMPlay3 &m_player;
    ID3Fields m_fields;
    ReadAhead *m_readAhead = nullptr;
    std::unique_ptr<jet::RowReader> m_libraryTest; // the library test, on the connection below
    const jet::Connection *m_libraryTestConnection = nullptr;
    QHash<QString, QHash<QString, int>> m_libraryFolders; // library rows by folder and name
    std::function<void(QVariantMap)> m_rowSink;
    StagedFiles *m_stagedFiles = nullptr;
    // Device and inode of the files whose record was written: a reading
    // made before such a write is read again.
    QSet<std::pair<quint64, quint64>> m_written;
    // The records and covers are written on a thread of their own and go
    // to the disk together, while the scan goes on; the file's row (with
    // the file's size and times once its record is in it) waits for them.
    struct WrittenRow {
        QVariantMap row;
        QString stagedKey;
        QString path;
        std::optional<FileIdentity> staged; // the file as read, when no record is written
        quint64 coverKey = 0;               // its cover's key in the batch; 0: none written
        quint64 recordKey = 0;              // its record's key in the batch; 0: none written
    };
    void queueWrites(const QString &path, const TagRecord *tag, const Cover &cover, WrittenRow row);
    // The rows queued since the last call go to the disk as one group: once
    // the writer has handed their writes to the batch, the syncer makes the
    // batch durable and puts the rows, with their files as they now stand,
    // among the ready ones. The scan goes on meanwhile; it waits only while
    // kGroupsInFlight groups are on their way.
    void syncGroup();
    // Hands on the ready rows (to the row sink, else inserted into db); a
    // row whose cover could not be written names none; a file whose record
    // could not be written is staged all the same and logged, with the reason.
    void passReady(jet::Database *db);
    // Every row queued so far to the disk, then on.
    void settleAll(jet::Database *db);
    void passRow(QVariantMap row, jet::Database *db);
    std::vector<WrittenRow> m_writtenRows; // queued since the last group
    QSet<QString> m_coversQueued;          // covers this scan writes
    quint64 m_writeKeys = 0;
    std::mutex m_coverMutex; // guards the two below, filled on the writer's and the syncer's thread
    QSet<quint64> m_failedCovers;
    QHash<quint64, QString> m_failedRecords; // why, by the record's key
    std::mutex m_readyMutex;                 // guards the two below, filled on the syncer's thread
    std::condition_variable m_groupDone;
    std::vector<WrittenRow> m_readyRows;
    int m_groupsInFlight = 0;
    std::unique_ptr<safewrite::SyncBatch> m_writes;
    // Declared before the writer, which posts to it: it goes after the writer.
    std::unique_ptr<WorkerThreads> m_syncer;
    std::unique_ptr<WorkerThreads> m_writer; // after m_writes: its writes end first
};

} // namespace tvl
