#pragma once
// One run of the playlist backup: every playlist flagged for backup is
// written as an extended M3U file into its group's folder below the backup
// folder, then its flag is cleared. A backup replaces the previous file only
// once it is completely written, and a playlist whose file could not be
// written keeps its flag for the next run. Nothing is written through a
// group folder that leads out of the backup folder, and no read-only file
// is deleted or replaced. The old files of a playlist are looked for in its
// group's folder and in every other group folder (it may have moved); only
// names the backup writes itself count, every other file stays.
#include "foundation/ProgramContext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace tvl {

class PlaylistBackup {
public:
    // The job's key in the job file and the first field of its log lines.
    static const QString &JobName();

    explicit PlaylistBackup(ProgramContext &context);

    // The run. False when it ended early on an error (logged; the playlists
    // not yet handled keep their flag and "PlaylistverzeichnisNew" stays).
    bool SaveChangedPlaylists();

    // The folder of a group below base (base ends with "/"): the group's
    // existing folder, renamed when the group's name changed, or a new one.
    // Empty when no folder could be found or made.
    QString GroupFolderPath(const QString &base, qint64 groupNumber, const QString &groupName);
    // Renames folder to newName in its parent; the name in force afterwards.
    QString RenameGroupFolder(const QString &folder, const QString &newName);
    // The file name for a playlist in its group folder. Throws
    // std::runtime_error for a name that leaves nothing, as the export does.
    static QString PlaylistFileName(qint64 playlistNumber, const QString &playlistName);
    // The files of the group folder that belong to the playlist, in name order:
    // names the backup writes for it (PlaylistFilePrefix).
    static QStringList PlaylistFiles(const QString &groupFolder, qint64 playlistNumber);
    // The prefix of a file name the backup writes ("0012-" of "0012-Mix.m3u"):
    // a playlist's prefix, "-", a cleaned name and ".m3u". Empty for every
    // other name: such a file is a person's own and is never touched.
    static QString PlaylistFilePrefix(const QString &fileName);
    // True for the name of a group's folder: a group's prefix and "-".
    static bool IsGroupFolderName(const QString &folderName);

    // Each character of chars replaced by replacement, all occurrences.
    static QString ReplaceChars(QString text, const QString &chars, const QString &replacement);
    // The number zero-padded to four digits ("0007"); longer numbers in full.
    static QString Prefix(qint64 number);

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
    struct Pending;

    void log(const QString &action, const QString &detail, const QString &errorText = QString(),
             qint32 errorNumber = 0);
    void writeLog(const LogLine &line);
    // Deletes a playlist's old file from folder (ending with "/"), logged with
    // name; a read-only file stays, and the log line says so.
    void deleteOldFile(const QString &folder, const QString &name);
    // A name for the file system: the nine characters a file name cannot
    // hold made "_", blanks trimmed.
    static QString cleanName(const QString &name);

    ProgramContext &m_context;
    // While set, log lines are kept here instead of written: they belong to
    // a playlist whose predecessors' files are still being written.
    QList<LogLine> *m_heldLines = nullptr;
};

} // namespace tvl
