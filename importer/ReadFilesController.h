#pragma once
// The import window's logic: run mode, start timer, the scan (stepped by a
// zero timer, so the window stays live and Cancel works), the questions at
// its end, and the commit when the window closes.
#include "foundation/WorkerThreads.h"
#include "importer/AudioFileReader.h"
#include "importer/CDDiscID.h"
#include "importer/FileScan.h"
#include "platform/shell/Drives.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace tvl {

class ImporterDialogs;
class ProgramContext;
struct IntakeSession;
namespace gxmplay {
class GXMPlay3;
}
namespace jet {
class Database;
}

class ReadFilesController : public QObject {
    Q_OBJECT
public:
    // commit shows the commit window (or, in tests, commits directly).
    ReadFilesController(ProgramContext &context, IntakeSession &session, ImporterDialogs &dialogs,
                        std::function<void()> commit, QObject *parent = nullptr);
    ~ReadFilesController() override;

    // The window's load: mode, caption, start timer, genres, options.
    void load();
    void activate();
    void start();  // cmdStart
    void cancel(); // cmdAbbruch
    // Every way of closing; fromControlMenu for the close box. Commits when
    // the run should.
    void closing(bool fromControlMenu);

    void setId3Option(int index);
    void setDateiDoppelt(bool on);
    void setDateiVerschoben(bool on);

    QString caption() const { return m_caption; }
    int id3Option() const { return m_id3Option; }
    bool dateiDoppelt() const { return m_dateiDoppelt; }
    bool dateiVerschoben() const { return m_dateiVerschoben; }
    bool scanning() const { return m_scanning; }
    bool startTimerActive() const { return Timer1.isActive(); }

    // Counters and texts of the display.
    qint32 FilesTotal = 0;
    qint32 FilesNew = 0;
    // Audio files that could not be read, pipes and devices named as such
    // files among them: logged with their reason.
    qint32 FilesFailed = 0;
    // Audio files and folders whose names are not valid UTF-8: logged with
    // their bytes escaped, neither read nor counted as failed.
    qint32 NamesNotStored = 0;
    // Folders left out whole: folders that cannot be opened, and a folder to
    // scan that is not there or whose name is not UTF-8. Logged with their
    // reason; a run that left out a folder ends with a failure code.
    qint32 FoldersLeftOut = 0;
    // Symbolic links the scan does not follow: to folders, without a target,
    // in a loop, to a file whose real name is not UTF-8. Logged with their
    // reason. (A link to a file is followed: the file is read under its real
    // path, and the link is logged as a link.)
    qint32 LinksNotFollowed = 0;
    qint32 FolderCount = 0;
    QString CurrentFolder;
    QString CurrentFileName;
    QString DiscId;

    // The Timer1 tick (also driven by tests).
    void timer1Tick();

    // The program's exit code for the runs so far: 1 when a folder was left out.
    int exitCode() const { return m_leftOutFolders ? 1 : 0; }

    // Test seam: a folder for which it returns true cannot be listed.
    void setListFault(std::function<bool(const QString &folder)> fault) { m_listFault = std::move(fault); }
    // Test seam: while it returns true the scan takes no further step, so a
    // test acts "during the scan" at a moment it chose, not by outrunning it.
    void setStepHold(std::function<bool()> hold) { m_stepHold = std::move(hold); }

signals:
    void displayChanged();
    void controlsEnabled(bool enabled);
    void closeRequested();
    void scanEnded();

private:
    void EnableControls(bool enabled);
    void CheckStagedRows();
    void beginNextFolder();
    void scanStep();
    void finishScan();
    void onFindFile(const QString &folder, const QString &name, const QString &extension, int driveType);
    void onFindFolder(const QString &folder, const QString &parent, const QString &name);
    void onFilesListed(const QString &folder, const QStringList &names);
    void onUnstorableName(const QString &folder, const QByteArray &name, bool isFolder);
    void onSpecialFile(const QString &folder, const QByteArray &name, const QString &reason);
    void onFolderNotOpened(const QString &folder);
    void onLink(const QString &folder, const QByteArray &name, FileScan::LinkKind kind,
                const QString &target);
    // A whole folder left out, with the reason the log gives.
    void leaveOutFolder(const QString &shownPath, const QString &reason);
    // Folders to scan that were not there, for the message at the scan's end.
    QStringList m_foldersNotFound;
    // The folder to scan in modes 3 and 5, when it can be scanned.
    bool canScan(const QString &folder);
    QString catalogueText(const QString &key) const;
    QString catalogueDescription(const QString &key, const QStringList &values) const;
    void openDatabase();
    void closeDatabase();
    void saveStagedRows();
    void saveRows(const QList<QVariantMap> &rows, const QString &dbName); // on the saver's thread
    void waitForSavedRows();
    shell::DriveInfo driveOf(const QString &folder);

    ProgramContext &m_context;
    IntakeSession &m_session;
    ImporterDialogs &m_dialogs;
    std::function<void()> m_commit;
    std::unique_ptr<gxmplay::GXMPlay3> m_player;
    std::unique_ptr<ReadAhead> m_readAhead; // reads the files of a folder on worker threads
    std::unique_ptr<AudioFileReader> m_reader;
    std::unique_ptr<FileScan> m_scan;
    std::unique_ptr<jet::Database> m_db;
    // Staged rows are saved in batches of up to 200 rows or 100 ms, each in
    // one short transaction: the database is never held while files are read.
    // A thread of their own saves them, in order, through a connection of its
    // own, while the scan goes on; the scan waits for them before it ends.
    QList<QVariantMap> m_pendingRows;
    QElapsedTimer m_pendingAge;
    std::unique_ptr<jet::Database> m_saverDb; // the saver's, used by one save at a time
    WorkerThreads m_saver{1};                 // after m_saverDb: its save ends first
    CDDiscID m_discId;
    QTimer Timer1;              // starts the scan half a second after the window shows (modes 2 and 5)
    QTimer TimerRefreshDisplay; // refreshes the display during a scan
    QTimer m_stepTimer;         // drives the scan one file at a time
    QString m_caption = QStringLiteral("Form1");
    QStringList m_pendingFolders;
    std::optional<shell::DriveInfo> m_folderDrive;
    // The drives of this scan by mount: folders on one mount are on one drive.
    QHash<quint64, shell::DriveInfo> m_drivesByMount;
    int m_id3Option = 1;
    bool m_dateiDoppelt = false;
    bool m_dateiVerschoben = false;
    bool m_activated = false;
    bool m_scanning = false;
    bool StopRequested = false;
    bool ScanFinished = true;
    bool m_aborted = false; // cancelled or closed during the scan: no questions
    bool m_closing = false;
    bool m_leftOutFolders = false; // in any run of this window
    std::function<bool(const QString &)> m_listFault;
    std::function<bool()> m_stepHold;
};

} // namespace tvl
