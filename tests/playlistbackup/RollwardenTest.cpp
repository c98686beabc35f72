// The playlist backup job on a temporary data folder and a fixture database:
// registration, a run into group folders, renamed groups and playlists,
// failures that must keep the previous backup and the flag, and the messages
// to the scheduler (the station double's library stands in for it).
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "jobcommon/JobFile.h"
#include "platform/ini/Ini.h"
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/PlaylistBackup.h"
#include "playlistbackup/frmRollwarden.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tvl;

namespace {

class RollwardenTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        data = GetDataPath();
        db = std::make_unique<test::FixtureDb>();
        setGlobal(QStringLiteral("DBName"), db->path());
        backup = data + QStringLiteral("/Playlisten/");
    }

    void setGlobal(const QString &key, const QString &value)
    {
        ini::WritePrivateProfileString(QStringLiteral("Global"), key, value,
                                       data + QStringLiteral("/tavolier4.ini"));
    }
    QString global(const QString &key)
    {
        return ini::GetPrivateProfileString(QStringLiteral("Global"), key, QStringLiteral("<missing>"),
                                            data + QStringLiteral("/tavolier4.ini"));
    }
    bool flagged(int nid)
    {
        jet::Database conn = db->open();
        jet::Recordset rs =
            conn.OpenRecordset(QStringLiteral("select sicherung from pl_name where NID = ?"), {nid});
        return rs.Fields(0).AsBool();
    }
    QStringList entries(const QString &folder)
    {
        // Hidden ones too: no temporary file may be left behind.
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    // Runs the backup with a fresh program context, collecting the log's actions.
    bool run(QStringList *log = nullptr)
    {
        ProgramContext context;
        PlaylistBackup job(context);
        job.onLog = [log](const QString &action, const QString &detail, qint32 number) {
            if (log)
                *log << action + QStringLiteral(": ") + detail +
                            (number > 0 ? QStringLiteral(" #%1").arg(number) : QString());
        };
        return job.SaveChangedPlaylists();
    }
    // Runs the backup as a program of its own that kills itself (SIGKILL) at
    // the moment the arguments name (see RollwardenKillRun). True when it was
    // killed there.
    bool runKilled(const QStringList &arguments)
    {
        // From the program folder, where a program finds the data folder.
        const QString program = programDir + QStringLiteral("/RollwardenKillRun");
        if (!QFile::exists(program) && !QFile::copy(QStringLiteral(TVL_ROLLWARDEN_KILL_RUN), program))
            return false;
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(program, arguments);
        if (!run.waitForFinished(60000)) {
            run.kill();
            run.waitForFinished();
            return false;
        }
        return run.exitStatus() == QProcess::CrashExit && run.readAllStandardOutput() == "killed\n";
    }
    static QString pad(int n) { return QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')); }
    int addFlagged(const QString &name, int grid, const QVariantMap &more = {})
    {
        QVariantMap v = more;
        v.insert(QStringLiteral("sicherung"), true);
        const int nid = db->addPlaylist(name, grid, v);
        db->addEntry(nid, db->addTrack(QStringLiteral("Band"), name + QStringLiteral(" Song")));
        return nid;
    }

    QString data;
    QString backup;
    std::unique_ptr<test::FixtureDb> db;
};

} // namespace

TEST_F(RollwardenTest, StartedWithoutAHandleItRegistersAndEnds)
{
    for (const char *arg : {"", "0", "abc"}) {
        QFile::remove(data + QStringLiteral("/Taskherald.ini"));
        ProgramContext context;
        frmRollwarden form(context);
        QSignalSpy finished(&form, &frmRollwarden::finished);
        form.Form_Load(*arg ? QStringList{QString::fromUtf8(arg)} : QStringList{});
        ASSERT_EQ(finished.count(), 1) << arg;
        EXPECT_EQ(finished[0][0].toInt(), 0);

        JobFile jobs(data);
        const QString key = QStringLiteral("Rollwarden");
        EXPECT_EQ(jobs.text(jobfile::JobName, key), QStringLiteral("1"));
        EXPECT_EQ(jobs.text(jobfile::JobExeName, key), QStringLiteral("Rollwarden.exe"));
        EXPECT_EQ(jobs.text(jobfile::JobIntervall, key), QStringLiteral("5"));
        EXPECT_EQ(jobs.text(jobfile::JobRunExit, key), QStringLiteral("1"));
        EXPECT_EQ(jobs.text(jobfile::JobDesc, key),
                  QStringLiteral("Dieser Job speichert alle geänderten Playlisten."));
        EXPECT_EQ(jobs.text(jobfile::JobActive, key), QStringLiteral("1"));
        EXPECT_FALSE(QFileInfo::exists(backup)) << "a registration run touches no backup";
    }
}

TEST_F(RollwardenTest, ARunWritesEveryFlaggedPlaylistIntoItsGroupFolder)
{
    const int rock = db->addGroup(QStringLiteral("Rock / Pop"));
    const int jazz = db->addGroup(QStringLiteral("Jazz"));
    const int morning = addFlagged(QStringLiteral("Morning: Mix"), rock);
    const int a = addFlagged(QStringLiteral(" A*B "), jazz);
    const int quiet = db->addPlaylist(QStringLiteral("Unchanged"), jazz, {{"sicherung", false}});
    setGlobal(QStringLiteral("PlaylistverzeichnisNew"), data + QStringLiteral("/missing-folder"));

    QStringList log;
    ASSERT_TRUE(run(&log));
    const QString rockFolder = backup + QStringLiteral("%1-Rock _ Pop").arg(rock, 4, 10, QLatin1Char('0'));
    const QString jazzFolder = backup + QStringLiteral("%1-Jazz").arg(jazz, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(entries(rockFolder),
              QStringList{QStringLiteral("%1-Morning_ Mix.m3u").arg(morning, 4, 10, QLatin1Char('0'))});
    EXPECT_EQ(entries(jazzFolder), QStringList{QStringLiteral("%1-A_B.m3u").arg(a, 4, 10, QLatin1Char('0'))});
    const QByteArray file = readFile(jazzFolder + QLatin1Char('/') + entries(jazzFolder).first());
    EXPECT_TRUE(file.startsWith("#Tavolier-M3U ")) << file.constData();
    EXPECT_TRUE(file.contains("#TVL:TIT= A*B  Song|Band|Null\r\n")) << file.constData();
    EXPECT_FALSE(flagged(morning));
    EXPECT_FALSE(flagged(a));
    EXPECT_FALSE(flagged(quiet));
    EXPECT_EQ(log.filter(QStringLiteral("Save Playlist: ")).size(), 2);
    EXPECT_EQ(global(QStringLiteral("PlaylistverzeichnisNew")), QString()); // cleared, key kept
    EXPECT_TRUE(readFile(data + QStringLiteral("/Taskherald.log")).contains("Rollwarden    Save Playlist"));

    // Nothing flagged: no file, no "Save Playlist" line.
    log.clear();
    ASSERT_TRUE(run(&log));
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
}

TEST_F(RollwardenTest, RenamedGroupsAndPlaylistsReplaceTheirOldNames)
{
    const int grid = db->addGroup(QStringLiteral("New"));
    const int nid = addFlagged(QStringLiteral("Fresh"), grid);
    const QString prefixG = QStringLiteral("%1-").arg(grid, 4, 10, QLatin1Char('0'));
    const QString prefixP = QStringLiteral("%1-").arg(nid, 4, 10, QLatin1Char('0'));
    writeFile(backup + prefixG + QStringLiteral("Old/") + prefixP + QStringLiteral("Stale.m3u"),
              "old backup");
    // A playlist whose number only begins like this one's is left alone.
    const QString longer = prefixP.chopped(1) + QStringLiteral("5-x.m3u");
    writeFile(backup + prefixG + QStringLiteral("Old/") + longer, "other");

    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_TRUE(log.contains(QStringLiteral("Rename Folder: ") + prefixG + QStringLiteral("Old --> ") +
                             prefixG + QStringLiteral("New")))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Delete old Playlist: ") + prefixP + QStringLiteral("Stale.m3u")));
    EXPECT_EQ(entries(backup + prefixG + QStringLiteral("New")),
              (QStringList{prefixP + QStringLiteral("Fresh.m3u"), longer}));

    // A change of letter case only renames the folder too: names are
    // compared exactly, as the file system compares them.
    db->open().Execute(QStringLiteral("update pl_group set Name = 'new' where GRID = ?"), {grid});
    db->open().Execute(QStringLiteral("update pl_name set sicherung = true"));
    log.clear();
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(entries(backup), QStringList{prefixG + QStringLiteral("new")});
    EXPECT_EQ(log.filter(QStringLiteral("Rename Folder")),
              QStringList{QStringLiteral("Rename Folder: ") + prefixG + QStringLiteral("New --> ") + prefixG +
                          QStringLiteral("new")});
    EXPECT_EQ(entries(backup + prefixG + QStringLiteral("new")),
              (QStringList{prefixP + QStringLiteral("Fresh.m3u"), longer}));
}

// Only files the backup writes itself count as a playlist's old backups:
// its prefix, a name as the backup cleans names, and ".m3u". A person's own
// files beside them stay, whatever their names begin with. The old backups
// are looked for in the group's folder and in every other group folder, as
// the playlist may have moved; nothing else in those folders is touched.
TEST_F(RollwardenTest, OnlyThePlaylistsOwnBackupsAreDeletedWhereverItsGroupWas)
{
    const int before = db->addGroup(QStringLiteral("Before"));
    const int now = db->addGroup(QStringLiteral("Now"));
    const int nid = addFlagged(QStringLiteral("Eins"), now);
    const QString p = pad(nid) + QLatin1Char('-');
    const QString beforeFolder = backup + pad(before) + QStringLiteral("-Before/");
    const QString nowFolder = backup + pad(now) + QStringLiteral("-Now/");
    const QString elsewhere = backup + QStringLiteral("Archiv/");
    const QStringList personal{p + QStringLiteral("Notizen.txt"), p + QStringLiteral("Eins.m3u8"),
                               p + QStringLiteral("Eins.M3U"),    p + QStringLiteral(" Eins.m3u"),
                               p + QStringLiteral("a:b.m3u"),     p + QStringLiteral("Eins.m3u.bak")};
    for (const QString &folder : {beforeFolder, nowFolder, elsewhere}) {
        for (const QString &name : personal)
            writeFile(folder + name, "mine");
    }
    writeFile(beforeFolder + p + QStringLiteral("Eins.m3u"), "backup from the old group");
    writeFile(beforeFolder + p + QStringLiteral("Früher.m3u"), "backup under an older name");
    writeFile(nowFolder + p + QStringLiteral("Alt.m3u"), "backup under an older name");
    writeFile(elsewhere + p + QStringLiteral("Eins.m3u"), "not a group folder");

    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log,
              (QStringList{QStringLiteral("Save Playlist: ") + nowFolder + p + QStringLiteral("Eins.m3u"),
                           QStringLiteral("Delete old Playlist: ") + p + QStringLiteral("Alt.m3u"),
                           QStringLiteral("Delete old Playlist: ") + pad(before) +
                               QStringLiteral("-Before/") + p + QStringLiteral("Eins.m3u"),
                           QStringLiteral("Delete old Playlist: ") + pad(before) +
                               QStringLiteral("-Before/") + p + QStringLiteral("Früher.m3u")}));
    auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    EXPECT_EQ(entries(beforeFolder), sorted(personal));
    EXPECT_EQ(entries(nowFolder), sorted(personal + QStringList{p + QStringLiteral("Eins.m3u")}));
    EXPECT_EQ(entries(elsewhere), sorted(personal + QStringList{p + QStringLiteral("Eins.m3u")}));
    for (const QString &name : personal)
        EXPECT_EQ(readFile(nowFolder + name), QByteArray("mine")) << name.toStdString();
    EXPECT_FALSE(flagged(nid));
}

// Names that leave nothing once cleaned are refused as the export refuses
// them: no "0002-.m3u" file, the flag kept for a run after the name is
// given, a log line. A name with control characters is written with them
// escaped, so a line break puts no line break into the file name and splits
// no line of the job log.
TEST_F(RollwardenTest, BlankNamesAreRefusedAndControlCharactersEscaped)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int empty = addFlagged(QStringLiteral(""), grid);
    const int blank = addFlagged(QStringLiteral(" \t "), grid);
    const int broken = addFlagged(QStringLiteral("Morning\r\nMix"), grid);
    QStringList log;
    ASSERT_TRUE(run(&log));
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString escaped = pad(broken) + QStringLiteral("-Morning\\r\\nMix.m3u");
    EXPECT_EQ(entries(folder), QStringList{escaped});
    EXPECT_TRUE(flagged(empty));
    EXPECT_TRUE(flagged(blank));
    EXPECT_FALSE(flagged(broken));
    EXPECT_EQ(log, (QStringList{QStringLiteral("Save Playlist: Playlist %1 #20002").arg(empty),
                                QStringLiteral("Save Playlist: Playlist %1 #20002").arg(blank),
                                QStringLiteral("Save Playlist: ") + folder + escaped}));

    // The job log: one line per entry, the refusal's reason as the export gives it.
    const QStringList lines = QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.log")))
                                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Die Playlist hat keinen Namen.")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[2].endsWith(folder + escaped)) << lines[2].toStdString();
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();

    // Once named, the playlist is written and its flag cleared.
    db->open().Execute(QStringLiteral("update pl_name set Name = 'Named' where NID = ?"), {blank});
    ASSERT_TRUE(run());
    EXPECT_FALSE(flagged(blank));
    EXPECT_TRUE(QFileInfo::exists(folder + pad(blank) + QStringLiteral("-Named.m3u")));
}

TEST_F(RollwardenTest, AFailedWriteKeepsThePreviousBackupAndTheFlag)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int nid = addFlagged(QStringLiteral("Renamed"), grid);
    const QString folder = backup + QStringLiteral("%1-G/").arg(grid, 4, 10, QLatin1Char('0'));
    const QString old = folder + QStringLiteral("%1-Before.m3u").arg(nid, 4, 10, QLatin1Char('0'));
    const QString target = folder + QStringLiteral("%1-Renamed.m3u").arg(nid, 4, 10, QLatin1Char('0'));
    writeFile(old, "previous backup");

    // The file cannot be written (a full disk), or it cannot be put in place
    // (a folder of the target's name is in the way).
    for (const bool renameFails : {false, true}) {
        SCOPED_TRACE(renameFails ? "rename refused" : "write refused");
        if (renameFails) {
            ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));
        } else {
            M3UFile::setSaveFault([](const QString &) { return true; });
        }
        QStringList log;
        const bool complete = run(&log);
        M3UFile::setSaveFault(nullptr);
        EXPECT_TRUE(complete); // the run goes on; only this playlist waits
        EXPECT_TRUE(flagged(nid));
        EXPECT_EQ(readFile(old), QByteArray("previous backup"));
        EXPECT_EQ(entries(folder).size(), renameFails ? 2 : 1) << entries(folder).join(u' ').toStdString();
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].endsWith(QStringLiteral("#20002"))) << log[0].toStdString();
    }

    // The next run succeeds and only then replaces the old file.
    ASSERT_TRUE(QDir(target).removeRecursively());
    ASSERT_TRUE(run());
    EXPECT_FALSE(flagged(nid));
    EXPECT_EQ(entries(folder), QStringList{QFileInfo(target).fileName()});
}

// Files are written several at a time: more playlists than are ever in
// flight, in two groups taking turns, some failing. The log must read in the
// run's order, and each failure must stay with its own playlist: its old file
// and flag kept, even when the error log itself cannot be written.
TEST_F(RollwardenTest, ManyPlaylistsAreLoggedInOrderAndEachFailureStaysWithItsPlaylist)
{
    for (const bool errorLogWritable : {true, false}) {
        SCOPED_TRACE(errorLogWritable ? "error log writable" : "error log blocked");
        db = std::make_unique<test::FixtureDb>();
        setGlobal(QStringLiteral("DBName"), db->path());
        QDir(backup).removeRecursively();
        QDir(data + QStringLiteral("/M3UImportError.log")).removeRecursively();
        QFile::remove(data + QStringLiteral("/M3UImportError.log"));
        if (!errorLogWritable)
            QDir().mkpath(data + QStringLiteral("/M3UImportError.log"));

        const int groups[] = {db->addGroup(QStringLiteral("A")), db->addGroup(QStringLiteral("B"))};
        auto pad = [](int n) { return QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')); };
        QStringList expected;
        QSet<QString> failing; // file names whose write fails
        QList<int> kept, cleared;
        QStringList oldFiles;
        for (int i = 0; i < 80; ++i) {
            const int nid = addFlagged(QStringLiteral("P%1").arg(i), groups[i % 2]);
            const QString folder =
                backup + pad(groups[i % 2]) + (i % 2 ? QStringLiteral("-B/") : QStringLiteral("-A/"));
            const QString file = pad(nid) + QStringLiteral("-P%1.m3u").arg(i);
            const bool fails = i % 7 == 3;
            // Every fifth playlist has an older backup under another name.
            const QString old = i % 5 == 0 ? pad(nid) + QStringLiteral("-Before.m3u") : QString();
            if (!old.isEmpty())
                writeFile(folder + old, "previous backup");
            if (fails) {
                failing.insert(file);
                expected << QStringLiteral("Save Playlist: ") + folder + file + QStringLiteral(" #20002");
                kept << nid;
                if (!old.isEmpty())
                    oldFiles << folder + old;
            } else {
                expected << QStringLiteral("Save Playlist: ") + folder + file;
                if (!old.isEmpty())
                    expected << QStringLiteral("Delete old Playlist: ") + old;
                cleared << nid;
            }
        }
        M3UFile::setSaveFault(
            [failing](const QString &target) { return failing.contains(QFileInfo(target).fileName()); });
        QStringList log;
        const bool complete = run(&log);
        M3UFile::setSaveFault(nullptr);
        EXPECT_TRUE(complete);
        EXPECT_EQ(log, expected);
        for (const int nid : kept)
            EXPECT_TRUE(flagged(nid)) << nid;
        for (const int nid : cleared)
            EXPECT_FALSE(flagged(nid)) << nid;
        for (const QString &old : oldFiles)
            EXPECT_EQ(readFile(old), QByteArray("previous backup")) << old.toStdString();
        EXPECT_EQ(entries(backup + pad(groups[0]) + QStringLiteral("-A")).size() +
                      entries(backup + pad(groups[1]) + QStringLiteral("-B")).size(),
                  80 - failing.size() + oldFiles.size());
    }
}

// An edit of a playlist while its backup is being written must not have its
// flag cleared with the older file: the run holds the database's write lock
// from the reading of the entries until the flag is cleared, so the edit
// waits and its flag stays for the next run.
TEST_F(RollwardenTest, NoEditSlipsInBetweenReadingAPlaylistAndClearingItsFlag)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int first = addFlagged(QStringLiteral("P1"), grid);
    const int second = addFlagged(QStringLiteral("P2"), grid);
    std::atomic<int> writable{0};
    std::atomic<int> checked{0};
    const QByteArray path = db->path().toUtf8();
    M3UFile::setSaveFault([&, path](const QString &) {
        sqlite3 *other = nullptr;
        if (sqlite3_open_v2(path.constData(), &other, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            ++writable;
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(other);
        ++checked;
        return false;
    });
    const bool complete = run();
    M3UFile::setSaveFault(nullptr);
    ASSERT_TRUE(complete);
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(writable, 0) << "another program could have changed a playlist being written";
    EXPECT_FALSE(flagged(first));
    EXPECT_FALSE(flagged(second));
}

// A playlist name near the longest a file name may be: the file is written
// beside it under a temporary name of its own length.
TEST_F(RollwardenTest, ANameNearTheLongestFileNameIsWritten)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const QString name(245, QLatin1Char('n'));
    const int nid = addFlagged(name, grid);
    ASSERT_TRUE(run());
    EXPECT_FALSE(flagged(nid));
    const QString folder = backup + QStringLiteral("%1-G/").arg(grid, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("%1-").arg(nid, 4, 10, QLatin1Char('0')) + name +
                                           QStringLiteral(".m3u")});
}

TEST_F(RollwardenTest, AGroupWithoutAFolderIsSkippedAndNothingLandsInTheBase)
{
    const int grid = db->addGroup(QStringLiteral("Blocked"));
    const int nid = addFlagged(QStringLiteral("P"), grid);
    // A plain file where the group's folder would go: it can be neither
    // found nor made.
    writeFile(backup + QStringLiteral("%1-Blocked").arg(grid, 4, 10, QLatin1Char('0')), "not a folder");
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_TRUE(flagged(nid));
    EXPECT_EQ(entries(backup).size(), 1);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Save Playlist: Kein Ordner"))) << log[0].toStdString();
}

// A playlist without a name has no file name: it keeps its flag, and the
// playlists after it are still backed up, on this run and the next.
TEST_F(RollwardenTest, APlaylistWithoutANameKeepsItsFlagAndHoldsUpNoOther)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int before = addFlagged(QStringLiteral("A"), grid);
    const int nameless = addFlagged(QStringLiteral("x"), grid, {{QStringLiteral("Name"), QVariant()}});
    const int after = addFlagged(QStringLiteral("C"), grid);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QStringList log;
        ASSERT_TRUE(run(&log));
        EXPECT_TRUE(flagged(nameless));
        EXPECT_FALSE(flagged(before));
        EXPECT_FALSE(flagged(after));
        EXPECT_TRUE(log.contains(QStringLiteral("Save Playlist: Playlist %1 #94").arg(nameless)))
            << log.join(u'\n').toStdString();
        if (round == 0) {
            EXPECT_EQ(
                entries(backup + pad(grid) + QStringLiteral("-G")),
                (QStringList{pad(before) + QStringLiteral("-A.m3u"), pad(after) + QStringLiteral("-C.m3u")}));
        }
        // The next run finds the other two flagged again.
        jet::Database conn = db->open();
        conn.Execute(QStringLiteral("update pl_name set sicherung = -1 where NID in (?, ?)"),
                     {before, after});
    }
}

// A read-only file is a backup someone wants kept: it is neither deleted as
// a playlist's old file nor replaced by its new one, and the log says so.
TEST_F(RollwardenTest, AReadOnlyOldFileStays)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int renamed = addFlagged(QStringLiteral("Renamed"), grid);
    const int same = addFlagged(QStringLiteral("Same"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString before = pad(renamed) + QStringLiteral("-Before.m3u");
    const QString frozen = pad(same) + QStringLiteral("-Same.m3u");
    for (const QString &name : {before, frozen}) {
        writeFile(folder + name, "kept");
        ASSERT_TRUE(
            QFile::setPermissions(folder + name, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }

    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(readFile(folder + before), QByteArray("kept"));
    EXPECT_EQ(readFile(folder + frozen), QByteArray("kept"));
    EXPECT_TRUE(readFile(folder + pad(renamed) + QStringLiteral("-Renamed.m3u")).startsWith("#Tavolier-M3U"));
    EXPECT_TRUE(log.contains(QStringLiteral("Delete old Playlist: ") + before + QStringLiteral(" #75")))
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Save Playlist: ") + folder + frozen + QStringLiteral(" #20002")))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(flagged(renamed));
    EXPECT_TRUE(flagged(same)); // not written: it waits for the next run
    EXPECT_EQ(entries(folder), (QStringList{before, pad(renamed) + QStringLiteral("-Renamed.m3u"), frozen}));
}

// A group's folder is written only where it really lies below the backup
// folder: one that is a link to somewhere else is left alone, with its
// playlist flagged for a later run; a link within the backup folder is used.
TEST_F(RollwardenTest, AGroupFolderThatLeadsOutOfTheBackupFolderIsNotWrittenThrough)
{
    const int away = db->addGroup(QStringLiteral("Away"));
    const int within = db->addGroup(QStringLiteral("Within"));
    const int outsideList = addFlagged(QStringLiteral("Out"), away);
    const int insideList = addFlagged(QStringLiteral("In"), within);
    const QString outside = test::freshDir(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(backup + QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(outside, backup + pad(away) + QStringLiteral("-Away")));
    ASSERT_TRUE(
        QFile::link(backup + QStringLiteral("real"), backup + pad(within) + QStringLiteral("-Within")));

    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_TRUE(entries(outside).isEmpty()) << entries(outside).join(u' ').toStdString();
    EXPECT_TRUE(flagged(outsideList));
    EXPECT_EQ(log.filter(QStringLiteral("Kein Ordner")).size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(entries(backup + QStringLiteral("real")),
              QStringList{pad(insideList) + QStringLiteral("-In.m3u")});
    EXPECT_FALSE(flagged(insideList));
}

// Killed after a batch's new files were put in place and before the old
// files were deleted, a run leaves both files of a renamed playlist, and its
// flag. The next run knows which file is the playlist's own by its name now,
// whatever the names' order: it keeps that one and deletes the outdated one.
TEST_F(RollwardenTest, AfterAKillBetweenTheRenamesAndTheDeletesTheNextRunKeepsTheNewFile)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int renamed = addFlagged(QStringLiteral("After"), grid); // sorts before its old name
    const int kept = addFlagged(QStringLiteral("Kept"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString oldName = pad(renamed) + QStringLiteral("-Before.m3u");
    const QString newName = pad(renamed) + QStringLiteral("-After.m3u");
    const QString keptName = pad(kept) + QStringLiteral("-Kept.m3u");
    writeFile(folder + oldName, "previous backup");
    writeFile(folder + keptName, "previous backup");

    // The first line of the log is written once the batch's files are in place.
    ASSERT_TRUE(runKilled({QStringLiteral("log"), QStringLiteral("Save Playlist")}));
    EXPECT_EQ(entries(folder), (QStringList{newName, oldName, keptName}));
    EXPECT_TRUE(readFile(folder + newName).startsWith("#Tavolier-M3U"));
    EXPECT_TRUE(readFile(folder + keptName).startsWith("#Tavolier-M3U"));
    EXPECT_TRUE(flagged(renamed));
    EXPECT_TRUE(flagged(kept));

    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log, (QStringList{QStringLiteral("Save Playlist: ") + folder + newName,
                                QStringLiteral("Delete old Playlist: ") + oldName,
                                QStringLiteral("Save Playlist: ") + folder + keptName,
                                QStringLiteral("Delete old Playlist: ") + keptName}));
    EXPECT_EQ(entries(folder), (QStringList{newName, keptName}));
    EXPECT_TRUE(readFile(folder + newName).startsWith("#Tavolier-M3U"));
    EXPECT_FALSE(flagged(renamed));
    EXPECT_FALSE(flagged(kept));
}

// Killed while its files are being written, a run leaves their temporary
// files behind; the next run removes those in the folders it writes. Not
// while another run is going on, though: they may be that run's.
TEST_F(RollwardenTest, TemporaryFilesOfAKilledRunAreRemovedByTheNext)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int first = addFlagged(QStringLiteral("First"), grid);
    const int second = addFlagged(QStringLiteral("Second"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    auto temporaries = [&] {
        return QDir(folder).entryList({QStringLiteral(".*.tavolier-new-*")}, QDir::Files | QDir::Hidden);
    };

    // Killed once the second file's new file is whole beside its place,
    // before it is synced and renamed; the first's, as its writer stood.
    const QString secondName = pad(second) + QStringLiteral("-Second.m3u");
    ASSERT_TRUE(runKilled({QStringLiteral("written"), secondName}));
    const QStringList left = temporaries();
    ASSERT_FALSE(left.isEmpty());
    EXPECT_TRUE(flagged(first));
    EXPECT_TRUE(flagged(second));

    {
        // Another run holds the backup's lock: the leftover stays.
        QLockFile other(data + QStringLiteral("/Rollwarden.run.lock"));
        ASSERT_TRUE(other.tryLock(0));
        ASSERT_TRUE(run());
        EXPECT_EQ(temporaries(), left);
    }
    db->open().Execute(QStringLiteral("update pl_name set sicherung = true"));
    ASSERT_TRUE(run());
    EXPECT_TRUE(temporaries().isEmpty());
    EXPECT_EQ(entries(folder), (QStringList{pad(first) + QStringLiteral("-First.m3u"),
                                            pad(second) + QStringLiteral("-Second.m3u")}));
    EXPECT_FALSE(flagged(first));
    EXPECT_FALSE(flagged(second));
}

TEST_F(RollwardenTest, AnUnreachableDatabaseEndsTheRunAndKeepsTheOneTimeFolder)
{
    setGlobal(QStringLiteral("PlaylistverzeichnisNew"), data);
    ProgramContext context;
    context.settings().DbName = data + QStringLiteral("/nowhere.mdb");
    PlaylistBackup job(context);
    QStringList log;
    job.onLog = [&log](const QString &action, const QString &detail, qint32 number) {
        log << action + QLatin1Char(' ') + detail + QLatin1Char(' ') + QString::number(number);
    };
    EXPECT_FALSE(job.SaveChangedPlaylists());
    EXPECT_EQ(log, QStringList{QStringLiteral("Save Playlist Error 3024")});
    EXPECT_EQ(global(QStringLiteral("PlaylistverzeichnisNew")), data);
}

TEST_F(RollwardenTest, StartAndEndAreReportedToALiveScheduler)
{
    const int nid = addFlagged(QStringLiteral("P"), db->addGroup(QStringLiteral("G")));
    test::StationDouble station(data, {test::StationRole::Library});
    const qint32 scheduler = station.messageHandle(test::StationRole::Library);

    ProgramContext context;
    frmRollwarden form(context);
    QSignalSpy finished(&form, &frmRollwarden::finished);
    form.Form_Load({QString::number(scheduler)});
    EXPECT_EQ(form.schedulerHandle(), scheduler);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(finished[0][0].toInt(), 0);
    ASSERT_TRUE(station.waitForMessages(2));
    EXPECT_EQ(station.received()[0].message, frmRollwarden::MsgJobStart);
    EXPECT_EQ(station.received()[1].message, frmRollwarden::MsgJobEnd);
    EXPECT_EQ(station.received()[1].value1, 0);
    EXPECT_GT(station.received()[1].value2, 0); // the job's own handle
    EXPECT_FALSE(flagged(nid));

    // A scheduler that is gone gets nothing; the backup runs all the same.
    db->open().Execute(QStringLiteral("update pl_name set sicherung = true"));
    station.clearReceived();
    frmRollwarden lonely(context);
    QSignalSpy done(&lonely, &frmRollwarden::finished);
    lonely.Form_Load({QStringLiteral("123456789")});
    ASSERT_TRUE(done.wait(10000));
    EXPECT_FALSE(flagged(nid));
    EXPECT_TRUE(station.received().isEmpty());
}
