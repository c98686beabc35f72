/*
 * Drives a scan of folders for audio files and stages what it finds for the commit. Timer1 starts
 * the scan, `start()` collects the folders, and a zero-interval step timer runs `FileScan` one
 * step at a time. Its signals feed counters, the error log and the read-ahead queue. Rows made by
 * the reader collect in `m_pendingRows` and go in batches to a saver thread, which writes them
 * through its own database connection. `finishScan` then flushes and closes everything and asks
 * the closing questions, and a commit through `m_commit` can follow from `CheckStagedRows` or from
 * `closing`.
 */
#include "importer/ReadFilesController.h"

#include "foundation/ProgramContext.h"
#include "foundation/StepGuard.h"
#include "importer/FileScan.h"
#include "importer/ImporterDialogs.h"
#include "importer/IntakeDatabase.h"
#include "importer/IntakeErrorLog.h"
#include "importer/IntakeSession.h"
#include "importer/ReadAhead.h"
#include "importer/mod_SQLSatements.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/jet/Database.h"
#include "platform/shell/FileNames.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Conversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <utility>

namespace tvl {

namespace {
const QString kGlobal = QStringLiteral("Global");
} // namespace

ReadFilesController::ReadFilesController(ProgramContext &context, IntakeSession &session,
                                         ImporterDialogs &dialogs, std::function<void()> commit,
                                         QObject *parent)
    : QObject(parent), m_context(context), m_session(session), m_dialogs(dialogs),
      m_commit(std::move(commit)), m_player(std::make_unique<gxmplay::GXMPlay3>())
{
    // `defaultThreads()` can be 0, so on a single-core machine every file is read by the scan
    // itself in `ReadAhead::take`.
    m_readAhead = std::make_unique<ReadAhead>(ReadAhead::defaultThreads());
    m_reader = std::make_unique<AudioFileReader>(m_context, *m_player);
    m_reader->setReadAhead(m_readAhead.get());
    m_reader->setStagedFiles(&m_session.FilesStaged);
    // Runs for each row the reader stages; the age clock starts with the first row of a batch, so
    // `onFindFile` can flush a batch that has waited 100 ms even when it is small.
    m_reader->setRowSink([this](QVariantMap row) {
        if (m_pendingRows.isEmpty())
            m_pendingAge.start();
        m_pendingRows.append(std::move(row));
    });
    Timer1.setInterval(500);
    TimerRefreshDisplay.setInterval(100);
    m_stepTimer.setInterval(0);
    connect(&Timer1, &QTimer::timeout, this, &ReadFilesController::timer1Tick);
    connect(&TimerRefreshDisplay, &QTimer::timeout, this, &ReadFilesController::displayChanged);
    connect(&m_stepTimer, &QTimer::timeout, this, &ReadFilesController::scanStep);
}

ReadFilesController::~ReadFilesController()
{
    // Rows read but not yet saved are not left behind.
    m_reader->syncWrites();
    saveStagedRows();
    waitForSavedRows();
}

QString ReadFilesController::catalogueText(const QString &key) const
{
    // Through GetDescription, which turns the catalogue's "\\n" (backslash and n) into a line break.
    return m_context.catalogue().FindObject(key)->GetDescription();
}

QString ReadFilesController::catalogueDescription(const QString &key, const QStringList &values) const
{
    // Missing values become empty strings through `QStringList::value`, so callers can pass fewer
    // than four.
    return m_context.catalogue().FindObject(key)->GetDescription(
        vbrt::Variant(values.value(0)), vbrt::Variant(values.value(1)), vbrt::Variant(values.value(2)),
        vbrt::Variant(values.value(3)));
}

void ReadFilesController::load()
{
    qint32 &mode = m_session.ImportMode;
    // Modes 22 and 33 are folded into 2 and 3 before the switch, so they get the same caption and
    // the same auto-start.
    if (mode == 22)
        mode = 2;
    if (mode == 33)
        mode = 3;
    switch (mode) {
    case 1:
        m_caption = QStringLiteral("Nach MP3 Dateien suchen");
        // Mode 1 is turned into mode 3 and, unlike 2 and 5, does not start Timer1, so the scan
        // waits for a manual `start()` and then asks for a folder.
        mode = 3;
        break;
    case 2:
        m_caption = QStringLiteral("Nach neuen Dateien in bereits importierten Verzeichnissen suchen");
        Timer1.start();
        break;
    case 3:
        m_caption = QStringLiteral("Verzeichnis beim Start selbst auswählen");
        break;
    case 5:
        m_caption = QStringLiteral("Nach MP3 Dateien suchen");
        Timer1.start();
        break;
    default:
        break;
    }
    // Genres are loaded through a short-lived connection of their own; the scan's connection is
    // opened later by `CheckStagedRows`.
    try {
        jet::Database db(m_context.settings().DbName);
        m_reader->LoadGenres(db);
        db.Close();
    } catch (...) {
        // Without genres the files keep the genre texts of their tags.
    }
    // The stored setting counts from 1 and the option from 0; anything out of 1..5 becomes option
    // 1. For example, a stored 0 gives -1, then option 1, and `setId3Option` writes 2 back.
    int option = m_context.settings().ID3v2Tags - 1;
    if (option < 0 || option > 4)
        option = 1;
    setId3Option(option);
    // The boxes show the switches as the commit will read them.
    m_dateiVerschoben = DuplicateSwitch(m_context, QStringLiteral("DateiVerschoben")) != 0;
    m_dateiDoppelt = DuplicateSwitch(m_context, QStringLiteral("DateiDoppelt")) != 0;
}

void ReadFilesController::setId3Option(int index)
{
    m_id3Option = index;
    m_context.settings().ID3v2Tags = index + 1;
    m_context.settings().StoreKeyValue(kGlobal, QStringLiteral("ID3v2Tags"), QString::number(index + 1));
}

void ReadFilesController::setDateiDoppelt(bool on)
{
    m_dateiDoppelt = on;
    m_context.settings().StoreKeyValue(kGlobal, QStringLiteral("DateiDoppelt"),
                                       on ? QStringLiteral("1") : QStringLiteral("0"));
}

void ReadFilesController::setDateiVerschoben(bool on)
{
    m_dateiVerschoben = on;
    m_context.settings().StoreKeyValue(kGlobal, QStringLiteral("DateiVerschoben"),
                                       on ? QStringLiteral("1") : QStringLiteral("0"));
}

void ReadFilesController::activate()
{
    m_activated = true;
}

// Timer1 keeps ticking until `activate()` has been called, then stops itself so the scan starts
// exactly once.
void ReadFilesController::timer1Tick()
{
    if (!m_activated)
        return;
    Timer1.stop();
    start();
}

void ReadFilesController::EnableControls(bool enabled)
{
    emit controlsEnabled(enabled);
}

void ReadFilesController::openDatabase()
{
    // Opened lazily and kept until `closeDatabase`; `m_db` being set is also what the signal
    // handlers check before doing any work.
    if (!m_db)
        m_db = std::make_unique<jet::Database>(openIntakeDatabase(m_context.settings().DbName));
}

void ReadFilesController::saveStagedRows()
{
    // With no scan database open nothing is saved, so rows pending at that point stay in
    // `m_pendingRows`.
    if (m_pendingRows.isEmpty() || !m_db)
        return;
    // `std::exchange` leaves `m_pendingRows` empty, so the next row restarts the age clock. The
    // batch and the database name are captured by value because the saver may run after this
    // returns.
    auto save = [this, rows = std::exchange(m_pendingRows, {}), dbName = m_context.settings().DbName] {
        saveRows(rows, dbName);
    };
    // If the saver refuses the task, the batch is written here on the calling thread.
    if (!m_saver.post(save))
        save();
}

void ReadFilesController::saveRows(const QList<QVariantMap> &rows, const QString &dbName)
{
    try {
        // The saver's connection is separate from `m_db` and is opened on first use on the thread
        // that saves.
        if (!m_saverDb)
            m_saverDb = std::make_unique<jet::Database>(openIntakeDatabase(dbName));
    } catch (...) {
        // The batch's rows are missing, as a failed save of a row has always
        // been handled; their files are found again by the next scan.
        return;
    }
    jet::Database &db = *m_saverDb;
    // Without a transaction every row is saved on its own.
    const bool inTransaction = tryStep([&] { db.BeginTrans(); });
    StagedRowInserter inserter;
    for (const QVariantMap &row : rows)
        inserter.insert(db, row);
    if (!inTransaction)
        return;
    // If the commit fails, the rollback discards the whole batch, so none of its rows stay staged.
    if (!tryStep([&] { db.CommitTrans(); }))
        tryStep([&] { db.Rollback(); });
}

void ReadFilesController::waitForSavedRows()
{
    // Blocks until the saver has run a marker task posted after the earlier saves; if that post is
    // refused, nothing is waited for.
    std::promise<void> saved;
    std::future<void> done = saved.get_future();
    if (m_saver.post([&saved] { saved.set_value(); }))
        done.wait();
    // Dropping the saver's connection here lets the next save open a fresh one with the current
    // database name.
    m_saverDb.reset();
}

void ReadFilesController::closeDatabase()
{
    // Order matters: the reader's writes are synced first so their rows reach `m_pendingRows`.
    // They are then saved while `m_db` is still set, because `saveStagedRows` needs it. Only then
    // are the reader and the connection let go.
    m_reader->syncWrites();
    saveStagedRows();
    waitForSavedRows();
    m_reader->forgetDatabase();
    if (m_db) {
        m_db->Close();
        m_db.reset();
    }
}

void ReadFilesController::CheckStagedRows()
{
    openDatabase();
    // Rows still staged from an earlier run are offered for commit before a new scan adds more.
    jet::Recordset rs = m_db->OpenRecordset(QStringLiteral("select count(*) as anz from temp_mp3import"));
    const int n = rs.Fields(QStringLiteral("anz")).Value().toInt();
    rs.Close();
    if (n > 0) {
        // The commit reads `StagedCount`, so it is set to the row count only for the question and
        // reset to 0 whatever the answer.
        m_session.StagedCount = n;
        if (m_dialogs.ShowMessageBox(
                catalogueDescription(QStringLiteral("Importer.msg.firstimport"), {QString::number(n)}), 4,
                catalogueText(QStringLiteral("Importer.msg.info.attention"))) == ImporterDialogs::Ja) {
            // The scan's connection is closed while the commit runs and reopened afterwards for
            // the scan.
            closeDatabase();
            if (m_commit)
                m_commit();
            openDatabase();
        }
    }
    m_session.StagedCount = 0;
}

void ReadFilesController::start()
{
    // `start` can come from Timer1, from the button or from the deferred restart in `finishScan`;
    // while a scan runs, each of these is ignored.
    if (m_scanning)
        return;
    // A manual start before the first tick must not start a second time.
    Timer1.stop();
    EnableControls(false);
    StopRequested = false;
    m_aborted = false;
    FilesNew = FilesFailed = FilesTotal = FolderCount = NamesNotStored = FoldersLeftOut = LinksNotFollowed =
        0;
    m_foldersNotFound.clear();
    DiscId.clear();
    CurrentFileName.clear();
    CurrentFolder.clear();
    ScanFinished = false;
    emit displayChanged();
    try {
        CheckStagedRows();
    } catch (const std::exception &e) {
        // An exception here usually means the database could not be opened, so the scan ends
        // before any folder is read.
        closeDatabase();
        // With the engine's reason and what the file and its folder tell
        // (read-only, a full disk), so the cause is named.
        const QString &db = m_context.settings().DbName;
        const QString why = shell::whyNotUsable(db, true);
        const QString text = QStringLiteral("Die Datenbank kann nicht geöffnet werden:\n") + db +
                             QStringLiteral("\n") + QString::fromUtf8(e.what()) +
                             (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
        m_dialogs.ShowMessageBox(text, 0, catalogueText(QStringLiteral("Importer.msg.info.attention")));
        ScanFinished = true;
        EnableControls(true);
        return;
    }
    TimerRefreshDisplay.start();
    // The `FileScan` and its connections are made once and reused by later scans; `FilesAhead`
    // goes to the same handler as `FilesListed`, so both feed read-ahead.
    if (!m_scan) {
        m_scan = std::make_unique<FileScan>(m_context.settings());
        connect(m_scan.get(), &FileScan::FindFile, this, &ReadFilesController::onFindFile);
        connect(m_scan.get(), &FileScan::FindFolder, this, &ReadFilesController::onFindFolder);
        connect(m_scan.get(), &FileScan::FilesListed, this, &ReadFilesController::onFilesListed);
        connect(m_scan.get(), &FileScan::FilesAhead, this, &ReadFilesController::onFilesListed);
        connect(m_scan.get(), &FileScan::FindUnstorableName, this, &ReadFilesController::onUnstorableName);
        connect(m_scan.get(), &FileScan::FindSpecialFile, this, &ReadFilesController::onSpecialFile);
        connect(m_scan.get(), &FileScan::FolderNotOpened, this, &ReadFilesController::onFolderNotOpened);
        connect(m_scan.get(), &FileScan::FindLink, this, &ReadFilesController::onLink);
        if (m_listFault)
            m_scan->setListFault(m_listFault);
    }
    m_scan->bExit = false;
    m_pendingFolders.clear();
    // Mount ids are cached per scan only, since drives can change between scans.
    m_drivesByMount.clear();

    const qint32 mode = m_session.ImportMode;
    if (mode == 2) {
        try {
            jet::Recordset rs = m_db->OpenRecordset(GetStatement(QStringLiteral("Group.Dirs")));
            // A failed query leaves the list empty, and `beginNextFolder` then finishes the scan
            // at once.
            for (; !rs.Eof(); rs.MoveNext())
                m_pendingFolders << rs.Fields(QStringLiteral("Path")).Value().toString();
        } catch (...) {
        }
    } else if (mode == 3 || mode == 5) {
        QString folder = mode == 5
                             ? m_session.CommandLine
                             : m_dialogs.PickFolder(QString(), m_context.settings().LastImportDir, false);
        // Only an existing folder is remembered as the last import folder; a folder that is not
        // there still goes on to `canScan`, which logs it as not found.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            m_context.settings().LastImportDir = folder;
            m_context.settings().StoreKeyValue(kGlobal, QStringLiteral("LastImportDir"), folder);
        }
        // An empty choice (a cancelled picker or an empty command line) ends without a scan or a
        // summary.
        if (folder.isEmpty()) {
            TimerRefreshDisplay.stop();
            closeDatabase();
            ScanFinished = true;
            EnableControls(true);
            return;
        }
        // Paths are later built as folder + name, so the folder must end with a slash.
        if (!folder.endsWith(u'/'))
            folder += u'/';
        if (canScan(folder)) {
            const shell::DriveInfo drive = shell::driveOfPath(folder);
            if (drive.driveType == shell::DriveCdRom)
                DiscId = m_discId.GetDiscID(drive.rootPath);
            m_pendingFolders << folder;
        }
    }
    m_scanning = true;
    beginNextFolder();
}

void ReadFilesController::beginNextFolder()
{
    // A folder whose scan does not start running is skipped at once, and the loop goes on to the
    // next one, so `finishScan` is reached even when every folder fails.
    while (!m_pendingFolders.isEmpty() && !StopRequested) {
        m_scan->beginGetFolder(m_pendingFolders.takeFirst());
        if (m_scan->isRunning()) {
            m_stepTimer.start();
            return;
        }
    }
    finishScan();
}

void ReadFilesController::scanStep()
{
    // A hook that returns true skips this tick without advancing the scan; the timer keeps firing.
    if (m_stepHold && m_stepHold())
        return;
    if (!m_scan->step()) {
        m_stepTimer.stop();
        beginNextFolder();
    }
}

void ReadFilesController::onFindFolder(const QString &folder, const QString &, const QString &)
{
    CurrentFolder = folder;
    ++FolderCount;
    // A new folder invalidates the cached drive, and `onFindFile` looks it up again for the first
    // file.
    m_folderDrive.reset();
}

shell::DriveInfo ReadFilesController::driveOf(const QString &folder)
{
    struct statx st {};
    // `statx` with `STATX_MNT_ID` gives the mount id. When the call fails or the kernel does not
    // report the id, the drive is looked up every time without caching.
    if (::statx(AT_FDCWD, QFile::encodeName(folder).constData(), 0, STATX_MNT_ID, &st) != 0 ||
        !(st.stx_mask & STATX_MNT_ID))
        return shell::driveOfPath(folder);
    const auto known = m_drivesByMount.constFind(st.stx_mnt_id);
    if (known != m_drivesByMount.constEnd())
        return *known;
    const shell::DriveInfo drive = shell::driveOfPath(folder);
    m_drivesByMount.insert(st.stx_mnt_id, drive);
    return drive;
}

void ReadFilesController::onFilesListed(const QString &folder, const QStringList &names)
{
    if (ScanFinished || StopRequested || !m_db)
        return;
    // Only files the scan will read: audio files the library does not hold
    // (it does not change during a scan).
    for (const QString &name : names) {
        // The extension test ignores case, so "a.MP3" passes while "mp3" or "a.mp3x" does not.
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0 || name.mid(dot + 1).toLower() != u"mp3")
            continue;
        // Only names for which `FindInLibrary` returns 0 are queued, so read-ahead is spent only
        // on files the scan will actually read.
        if (m_reader->FindInLibrary(*m_db, folder, name) == 0)
            m_readAhead->submit(folder + name);
    }
}

void ReadFilesController::onUnstorableName(const QString &folder, const QByteArray &name, bool isFolder)
{
    if (ScanFinished || !m_db)
        return;
    // Folders with such names are always counted; files only when named as audio files, and those
    // also count towards `FilesTotal`.
    if (!isFolder) {
        if (!name.toLower().endsWith(".mp3"))
            return;
        ++FilesTotal; // an audio file found, though not one that can be read in
    }
    ++NamesNotStored;
    m_reader->logUnstorableName(folder, name, isFolder);
}

void ReadFilesController::onSpecialFile(const QString &folder, const QByteArray &name, const QString &reason)
{
    if (ScanFinished || !m_db || !name.toLower().endsWith(".mp3"))
        return;
    // Named as an audio file, but a pipe or a device: never opened, listed
    // with what it is, so the person looking for the track learns why.
    ++FilesTotal;
    ++FilesFailed;
    m_reader->appendErrorLog(shell::escapedName(QFile::encodeName(folder) + name), reason);
}

bool ReadFilesController::canScan(const QString &folder)
{
    const QByteArray &bytes = m_session.CommandLineBytes;
    // In mode 5 the folder text came from command-line bytes; when those bytes cannot be stored,
    // the folder is logged under their escaped form instead.
    if (m_session.ImportMode == 5 && !bytes.isEmpty() && !shell::isStorableName(bytes)) {
        // Its text names another folder, or none.
        leaveOutFolder(shell::escapedName(bytes) + u'/', intakereason::UnstorableName);
        return false;
    }
    if (!QFileInfo(folder).isDir()) {
        leaveOutFolder(folder, intakereason::FolderNotFound);
        // Remembered separately so the summary can name each missing folder and tell this case
        // apart from other left-out folders.
        m_foldersNotFound << folder;
        return false;
    }
    return true;
}

void ReadFilesController::leaveOutFolder(const QString &shownPath, const QString &reason)
{
    ++FoldersLeftOut;
    m_leftOutFolders = true;
    m_reader->appendErrorLog(shownPath, reason);
}

void ReadFilesController::onFolderNotOpened(const QString &folder)
{
    if (ScanFinished)
        return;
    leaveOutFolder(folder, intakereason::FolderNotOpened);
}

void ReadFilesController::onLink(const QString &folder, const QByteArray &name, FileScan::LinkKind kind,
                                 const QString &target)
{
    if (ScanFinished || !m_db)
        return;
    const bool audio = name.toLower().endsWith(".mp3") || target.endsWith(u".mp3", Qt::CaseInsensitive);
    const QString shown = shell::escapedName(QFile::encodeName(folder) + name);
    QString reason;
    switch (kind) {
    // A followed link is logged for audio files only and not counted, so it never makes the
    // summary offer the log.
    case FileScan::LinkKind::ToFile:
        // Followed: its file is read under its real path.
        if (audio)
            m_reader->appendErrorLog(shown, intakereason::LinkToFile.arg(target));
        return;
    case FileScan::LinkKind::UnstorableTarget:
        if (!audio)
            return;
        reason = intakereason::LinkUnstorableTarget.arg(target);
        break;
    // Links to folders are counted and logged whether or not they look like audio; the trailing
    // slash marks them as folders.
    case FileScan::LinkKind::ToFolder:
        ++LinksNotFollowed;
        m_reader->appendErrorLog(shown + u'/', intakereason::LinkToFolder.arg(target));
        return;
    case FileScan::LinkKind::Dangling:
        // What it stood for is not known: a folder of music, say.
        reason = intakereason::LinkDangling;
        break;
    case FileScan::LinkKind::Loop:
        reason = intakereason::LinkLoop;
        break;
    }
    // Reached by the unstorable-target, dangling and loop cases; each of them counts as a link not
    // followed.
    ++LinksNotFollowed;
    m_reader->appendErrorLog(shown, reason);
}

void ReadFilesController::onFindFile(const QString &folder, const QString &name, const QString &extension,
                                     int)
{
    if (extension != u"mp3" || ScanFinished || !m_db)
        return;
    CurrentFileName = name;
    // A file reached through a link lies in a folder of its own.
    std::optional<shell::DriveInfo> elsewhere;
    // A file whose folder is not the current one came through a link. Its drive is looked up for
    // that file alone and does not replace the cached drive of the current folder.
    if (folder != CurrentFolder)
        elsewhere = driveOf(folder);
    else if (!m_folderDrive)
        m_folderDrive = driveOf(folder);
    ++FilesTotal;
    const AudioFileReader::Outcome outcome =
        m_reader->ReadAudioFile(*m_db, folder + name, elsewhere ? *elsewhere : *m_folderDrive, DiscId);
    // A batch is flushed at 200 rows or once its first row is 100 ms old. For example, 150 rows
    // staged within 80 ms wait, and the next file after the 100 ms mark sends them.
    if (!m_pendingRows.isEmpty() && (m_pendingRows.size() >= 200 || m_pendingAge.elapsed() >= 100))
        saveStagedRows();
    switch (outcome) {
    case AudioFileReader::Outcome::Failed:
        ++FilesFailed;
        break;
    case AudioFileReader::Outcome::Staged:
        ++FilesNew;
        break;
    case AudioFileReader::Outcome::Known:
        break;
    }
    // Kept equal to the number of new files, so the session always shows how many rows this scan
    // staged.
    m_session.StagedCount = FilesNew;
}

void ReadFilesController::finishScan()
{
    m_stepTimer.stop();
    // Readings not yet taken are dropped; a scan that stopped early leaves nothing read for
    // nobody.
    m_readAhead->clear();
    m_scanning = false;
    EnableControls(true);
    emit displayChanged();
    TimerRefreshDisplay.stop();
    ScanFinished = true;
    // The fourth value is left empty so the text has nothing in its fourth placeholder.
    const QString summary = catalogueDescription(
        QStringLiteral("Importer.msg.findfile.end"),
        {QString::number(FilesTotal), QString::number(FolderCount), QString::number(FilesNew), QString()});
    // Closing flushes and waits for the pending rows, so they are saved before `scanEnded` is
    // emitted or any question is asked.
    closeDatabase();
    emit scanEnded();
    // After a cancel or a close during the scan nobody is asked anything.
    if (m_aborted || m_closing)
        return;
    const QString attention = catalogueText(QStringLiteral("Importer.msg.info.attention"));
    // The log is offered whenever files were left out, so the person who
    // has to find them learns of them.
    if (FilesFailed > 0 || NamesNotStored > 0 || FoldersLeftOut > 0 || LinksNotFollowed > 0) {
        // A folder to scan that is not there is named as that; the text
        // about files that could not be taken only where some were left out.
        QString text = summary;
        for (const QString &folder : std::as_const(m_foldersNotFound))
            text += intakereason::FolderNotFound + QStringLiteral(": ") + shell::escapedText(folder) +
                    QStringLiteral("\n");
        // Only missing folders when nothing else was left out and every left-out folder is one
        // that was not found. For example, 2 missing folders give `FoldersLeftOut` 2, so the short
        // question is used; one folder that could not be opened makes the counts differ.
        const bool onlyMissingFolders = FilesFailed == 0 && NamesNotStored == 0 && LinksNotFollowed == 0 &&
                                        FoldersLeftOut == qint32(m_foldersNotFound.size());
        text += onlyMissingFolders ? QStringLiteral("Protokoll anzeigen ?")
                                   : catalogueText(QStringLiteral("Importer.msg.errorfiles"));
        if (m_dialogs.ShowMessageBox(text, 4, attention) == ImporterDialogs::Ja)
            shell::openForUser(m_reader->errorLogPath());
        emit closeRequested();
        return;
    }
    if (m_session.ImportMode == 3 && FilesNew == 0) {
        if (m_dialogs.ShowMessageBox(summary + catalogueText(QStringLiteral("Importer.msg.new.search")), 4,
                                     catalogueText(QStringLiteral("Importer.msg.info.search"))) ==
            ImporterDialogs::Ja) {
            // Deferred so that this call returns first; `m_scanning` is already false, so `start`
            // is not ignored.
            QTimer::singleShot(0, this, &ReadFilesController::start);
            return;
        }
        // Declining a new search in mode 3 with nothing new marks the session to be committed when
        // the window closes.
        m_session.CommitOnClose = true;
    }
    emit closeRequested();
}

void ReadFilesController::cancel()
{
    StopRequested = true;
    // A cancel never commits on close, even if an earlier finish had asked for it.
    m_session.CommitOnClose = false;
    if (m_scan)
        m_scan->abort();
    if (m_scanning) {
        m_aborted = true;
        // `m_aborted` makes `finishScan` skip its questions, and `closeRequested` below closes the
        // window either way.
        finishScan();
    }
    emit closeRequested();
}

void ReadFilesController::closing(bool fromControlMenu)
{
    // `finishScan` emits `closeRequested`, which can lead back here; the flag makes sure the stop
    // and the commit happen only once.
    if (m_closing)
        return;
    m_closing = true;
    Timer1.stop();
    // Closing from the control menu stops the scan even when none is running, so no pending start
    // carries on.
    if (fromControlMenu || m_scanning) {
        StopRequested = true;
        if (m_scan)
            m_scan->abort();
    }
    if (m_scanning) {
        m_aborted = true;
        finishScan();
    }
    // Runs after `finishScan` has closed the database, so the commit works on rows that are all
    // saved.
    if (m_session.CommitOnClose && m_commit)
        m_commit();
}

} // namespace tvl
