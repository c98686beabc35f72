#pragma once
// Moves playlists of the station database out to extended M3U files (backup
// and export with audio files) and reads M3U files back into playlists. Every operation opens the database
// named by DbName itself and closes it again. Failures are reported, never thrown: a line in
// "M3UImportError.log" in the data folder plus the Message or VBError event, and ErrorCount counts the
// reports.
#include "platform/vbrt/Variant.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>

namespace tvl {

namespace gxmplay {
class GXMPlay3;
}
class TVLFunction;
class M3UExporter;
class M3UImport;
class M3UTrackImport;
class PlaylistInsert;

// One row of the stored query vpl_save (an entry of the playlist with its
// track's values), with its 1-based position among the playlist's rows.
struct M3URow {
    QVariantMap values; // column name (as the query names it) -> value; a missing or null value is Null
    qint32 position = 0;

    QVariant value(const QString &column) const;
};

class TvlM3U : public QObject {
    Q_OBJECT
public:
    // Message numbers of the reports.
    enum : qint32 {
        MsgPathNotFound = 10001,
        MsgFileNotFound = 10002,
        MsgBadMp3 = 10003,
        MsgUnreadableMp3 = 10004,
        MsgNotFromCdRom = 10005,
        MsgDatabaseError = 20001,
        MsgFileError = 20002,
        MsgUnknownError = 40000,
    };

    QString sM3UBasPath;                   // target folder of written files, joined directly with a file name
    QString DbName;                        // the station database
    gxmplay::GXMPlay3 *oGxmPlay = nullptr; // the caller's player control, for reading files on import
    qint32 ErrorCount = 0;                 // reports written to the error log since the last writer started
    bool bExit = false;                    // the caller's request to stop an export before the next entry
    QString Template;                      // path template of RollwardenFiles
    qint32 lAktion = 0;                    // stored in pl_all.Aktion for entries added by Append and Insert
    bool bM3uTavolier = true;              // RollwardenFiles writes the header and the #TVL lines

    // dataPath: the folder of the error log "M3UImportError.log".
    explicit TvlM3U(const QString &dataPath, QObject *parent = nullptr);
    ~TvlM3U() override;

    QString GetMessageText(qint32 lMessageNum) const;
    // True when at least one playlist waits for its backup.
    bool IsChangePlaylist();
    // Flags every playlist for backup; the result is always false.
    bool ChangeAllPlaylist();
    // Adds a playlist to group GRID; its new NID, 0 when none was added.
    qint32 CreatePlaylist(const QString &sPLName, const vbrt::Variant &GRID);

    // Writes playlist PNID as an extended M3U file into sM3UBasPath. An empty
    // sFileName names the file after the playlist. The result is always
    // false; failures are reported (20002) and counted in ErrorCount.
    bool Rollwarden(qint32 PNID, const QString &sFileName, bool bLocalFile);
    // The file Rollwarden writes: its path and bytes. Throws when the
    // playlist cannot be made into a file.
    struct BackupFile {
        QString target;
        QByteArray bytes;
    };
    BackupFile backupFile(qint32 PNID, const QString &sFileName, bool bLocalFile);
    // Reports a backup file that could not be made or written (20002), as
    // Rollwarden does; for the backup job, which writes its files itself.
    void reportBackupFailure(const QString &reason);
    // Exports the playlist with copies of its audio files, paths from Template.
    void RollwardenFiles(qint32 PNID, const QString &sSaveDirType, const QString &sSaveFileType);
    // Exports the playlist with copies of its audio files, paths from a folder
    // kind ("genre", "album", "genre-album") and a file kind
    // ("titel-interpret", "interpret-titel").
    void RollwardenFilesOld(qint32 PNID, const QString &sSaveDirType, const QString &sSaveFileType);
    // The relative path a template gives for a row (its folders are made
    // under sM3UBasPath), or a sample path when rec is null. Empty when it
    // cannot be made.
    QString Template2Path(const QString &sTemplate, const M3URow *rec, qint32 lCount);

    // Reads an M3U file into the staging table TEMP_PLImportM3U, importing
    // listed audio files the library lacks (oGxmPlay reads them). Failures
    // are reported and counted in ErrorCount, which starts again at 0.
    void LoadPlaylist(const QString &sFileName);
    // Loads the library's genre table for the import.
    void LoadGenre();
    // Adds the staged entries after the last entry of playlist lPNID.
    void Append(qint32 lPNID);
    // Adds the staged entries in front of the entry at position lSID: they
    // take lSID + 1 onwards and the entries from lSID on move behind them.
    void Insert(qint32 lSID, qint32 lPNID);

    // Cleans a value for a file name: each character of sChars becomes
    // sReplace; Null counts as empty.
    static QString ReplaceValueChars(const vbrt::Variant &value, const QString &sChars,
                                     const QString &sReplace);
    // The nine characters a file name cannot hold on the station's systems.
    static const QString &FileNameChars();

signals:
    void Message(qint32 lMessageNum, const QString &sMessageData, const QString &sModul);
    void ProgressSave(const QString &sFileName, qint32 lTotal, qint32 lPos);
    void VBError(qint32 lErrNum, const QString &sErrDesc, const QString &sModul);
    void ProgressImport(const QString &sFileName);

private:
    friend class M3UExporter;
    friend class M3UImport;
    friend class M3UTrackImport;
    friend class PlaylistInsert;

    // The one way the class reports: a log line, then Message (error number
    // 0 or less) or VBError.
    void ReportMessage(qint32 number, const QString &detail, const QString &operation, qint32 errorNumber);
    // A run-time error as report 40000 with its own number (VBError);
    // numberInText appends " - " and the number to the text.
    void reportFailure(const std::exception &e, const QString &operation, bool numberInText = false);
    static qint32 errorNumberOf(const std::exception &e);
    static QString errorTextOf(const std::exception &e);
    void DeleteErrorLog();
    QString errorLogPath() const;
    TVLFunction &library();

    QString m_dataPath;
    QMap<qint32, QString> m_messages;
    std::unique_ptr<TVLFunction> m_library;
    std::unique_ptr<M3UExporter> m_exporter;
    std::unique_ptr<M3UImport> m_import;
    std::unique_ptr<PlaylistInsert> m_insert;
};

} // namespace tvl
