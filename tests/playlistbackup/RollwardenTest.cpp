// The playlist backup job on a temporary data folder and a fixture database:
// registration, a run into group folders, renamed groups and playlists,
// failures that must keep the previous backup and the flag, and the messages
// to the scheduler (the station double's library stands in for it).
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "jobcommon/JobFile.h"
#include "platform/ini/Ini.h"
#include "platform/safewrite/FileCopy.h"
#include "platform/safewrite/WriteSeam.h"
#include "platform/shell/OutsideFile.h"
#include "playlistbackup/BackupRecord.h"
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/PlaylistBackup.h"
#include "playlistbackup/frmRollwarden.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/FuseImageDisk.h"
#include "tests/support/LoopFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

    // A case of its own within one test: a fresh backup folder of that name
    // and a fresh station database.
    void freshCase(const QString &name)
    {
        backup = test::freshDir(name) + QLatin1Char('/');
        setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
        db = std::make_unique<test::FixtureDb>();
        setGlobal(QStringLiteral("DBName"), db->path());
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
    // The names of the backup's records in folder (hidden files of the
    // station's record names).
    QStringList records(const QString &folder)
    {
        return QDir(folder).entryList({QStringLiteral(".Rollwarden*record")},
                                      QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // The one record in the backup folder.
    QString recordName()
    {
        const QStringList names = records(backup);
        EXPECT_EQ(names.size(), 1) << names.join(u' ').toStdString();
        return names.value(0);
    }
    // Every file below folder (records aside, unless withRecords) with its bytes.
    QMap<QString, QByteArray> tree(const QString &folder, bool withRecords = false)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (withRecords || !it.fileName().startsWith(QStringLiteral(".Rollwarden")))
                files.insert(path, readFile(path));
        }
        return files;
    }
    // The record in the backup folder, and what the station keeps of it, as
    // an earlier version wrote them: every identity by the device it was
    // reached through ("<device> <inode> <mark>"; a file's version as
    // "<device>:<inode>:<length>:<modified>:<changed>"), sealed anew.
    void toEarlierLayout()
    {
        auto byDevice = [](const QByteArray &id) -> QByteArray {
            const QList<QByteArray> parts = id.split(':');
            return parts.size() == 4 ? parts[1] + ' ' + parts[2] + ' ' + parts[3] : QByteArray("- - -");
        };
        auto oldLine = [&](const QByteArray &line) -> QByteArray {
            QList<QByteArray> fields = line.split(' ');
            if (line.startsWith("G ") && fields.size() >= 4) {
                fields[2] = byDevice(fields[2]);
            } else if (line.startsWith("F ") && fields.size() >= 6 && fields[4] != "-") {
                const QList<QByteArray> v = fields[4].split(':');
                if (v.size() == 7)
                    fields[4] = v[1] + ':' + v[2] + ':' + v[4] + ':' + v[6] + ':' + v[5];
            }
            return fields.join(' ');
        };
        const QString path = backup + recordName();
        const QList<QByteArray> lines = readFile(path).split('\n');
        const QList<QByteArray> header = lines.value(0).split(' ');
        ASSERT_EQ(header.size(), 6) << lines.value(0).toStdString();
        ASSERT_EQ(header[0] + ' ' + header[1], QByteArray("Rollwarden-Record 5"));
        QByteArray text =
            "Rollwarden-Record 3 " + header[2] + ' ' + byDevice(header[3]) + ' ' + header[4] + '\n';
        int seals = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i].startsWith("S ")) {
                text += "S " + QCryptographicHash::hash(text, QCryptographicHash::Blake2b_256).toHex() + '\n';
                ++seals;
            } else if (!lines[i].isEmpty()) {
                text += oldLine(lines[i]) + '\n';
            }
        }
        ASSERT_EQ(seals, 1);
        writeFile(path, text);
        const QByteArray folderKey = "Ordner " + byDevice(header[3]);
        jet::Database conn = db->open();
        QStringList keys;
        for (jet::Recordset rs =
                 conn.OpenRecordset(QStringLiteral("select Schluessel from RollwardenStation"));
             !rs.Eof(); rs.MoveNext())
            keys << rs.Fields(0).Value().toString();
        for (const QString &key : std::as_const(keys)) {
            if (key.startsWith(QStringLiteral("Pfad ")) && key.endsWith(QStringLiteral(" Ordner")))
                conn.Execute(QStringLiteral("delete from RollwardenStation where Schluessel = ?"), {key});
            else if (key.startsWith(QStringLiteral("Ordner ")))
                conn.Execute(
                    QStringLiteral("update RollwardenStation set Schluessel = ? where Schluessel = ?"),
                    {QString::fromLatin1(folderKey), key});
        }
        QList<std::pair<QString, QByteArray>> kept;
        for (jet::Recordset rs =
                 conn.OpenRecordset(QStringLiteral("select Schluessel, Zeile from RollwardenProtokoll"));
             !rs.Eof(); rs.MoveNext())
            kept.append({rs.Fields(0).Value().toString(), rs.Fields(1).Value().toString().toUtf8()});
        ASSERT_FALSE(kept.isEmpty());
        conn.Execute(QStringLiteral("update RollwardenProtokoll set Ordner = ?"),
                     {QString::fromLatin1(
                         QCryptographicHash::hash(folderKey, QCryptographicHash::Sha256).toHex().left(16))});
        for (const auto &[key, line] : std::as_const(kept))
            conn.Execute(QStringLiteral("update RollwardenProtokoll set Zeile = ? where Schluessel = ?"),
                         {QString::fromUtf8(oldLine(line)), key});
    }
    // Every playlist changed and flagged, then a run: nothing logged as an
    // error, every backup file written anew in place, nothing beside (the
    // backup folder holds just what top names), every flag cleared.
    void expectEachWrittenAnewInPlace(const QStringList &top, const QList<int> &lists)
    {
        const QMap<QString, QByteArray> before = tree(backup);
        db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
        flagAll();
        QStringList log;
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList())
            << readFile(data + QStringLiteral("/Taskherald.log")).toStdString();
        EXPECT_EQ(entries(backup), top);
        const QMap<QString, QByteArray> after = tree(backup);
        ASSERT_EQ(after.keys(), before.keys());
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            EXPECT_TRUE(it.value() != before.value(it.key())) << it.key().toStdString();
        for (const int nid : lists)
            EXPECT_FALSE(flagged(nid)) << nid;
    }
    void flag(int nid)
    {
        db->open().Execute(QStringLiteral("update pl_name set sicherung = true where NID = ?"), {nid});
    }
    void rename(const char *table, const char *key, int id, const QString &name)
    {
        db->open().Execute(QStringLiteral("update %1 set Name = ? where %2 = ?")
                               .arg(QLatin1String(table), QLatin1String(key)),
                           {name, id});
    }
    void renamePlaylist(int nid, const QString &name) { rename("pl_name", "NID", nid, name); }
    void renameGroup(int grid, const QString &name) { rename("pl_group", "GRID", grid, name); }
    void flagAll() { db->open().Execute(QStringLiteral("update pl_name set sicherung = true")); }

    // A run whose backup folder is an empty mount point, its disk not there:
    // nothing written, the flags of lists kept, the cause said.
    void expectRefusedAsOnAnotherDisk(const QList<int> &lists)
    {
        QStringList log;
        EXPECT_FALSE(run(&log));
        EXPECT_EQ(log, QStringList{QStringLiteral("Save Playlist: Error #76")});
        const QString jobLog = QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.log")));
        EXPECT_TRUE(jobLog.contains(
            QStringLiteral("Der Sicherungsordner %1 liegt auf einem anderen Datenträger").arg(backup)))
            << jobLog.toStdString();
        EXPECT_EQ(entries(backup), QStringList());
        for (const int nid : lists)
            EXPECT_TRUE(flagged(nid)) << nid;
    }

    // Runs body with a FAT, then an exFAT stick (mounted through FUSE) as the
    // backup folder, each with a station database of its own; a stick that
    // cannot be mounted is said skipped.
    void onEachStick(const std::function<void(test::FuseFileSystem &)> &body)
    {
        for (const test::FuseFileSystem::Kind kind :
             {test::FuseFileSystem::Kind::Fat, test::FuseFileSystem::Kind::Exfat}) {
            SCOPED_TRACE(test::FuseFileSystem::nameOf(kind));
            test::FuseFileSystem disk(kind);
            if (backUpOnto(test::FuseFileSystem::nameOf(kind), disk.mounted(), disk.reason(), disk.path()))
                body(disk);
        }
    }
    // A fresh station whose backup folder is a stick of the test; false
    // (said skipped) where the stick could not be mounted.
    bool backUpOnto(const char *stick, bool mounted, const QString &reason, const QString &path)
    {
        if (!mounted) {
            std::cout << "[ skipped  ] " << stick << ": " << reason.toStdString() << "\n";
            return false;
        }
        db = std::make_unique<test::FixtureDb>();
        setGlobal(QStringLiteral("DBName"), db->path());
        backup = path + QLatin1Char('/');
        setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
        return true;
    }
    // count flagged playlists "L0", "L1", ..., taking the groups in turn.
    QList<int> addFlaggedIn(const QList<int> &groups, int count)
    {
        QList<int> lists;
        for (int n = 0; n < count; ++n)
            lists << addFlagged(QStringLiteral("L%1").arg(n), groups[n % groups.size()]);
        return lists;
    }
    int addFlagged(const QString &name, int grid, const QVariantMap &more = {})
    {
        QVariantMap v = more;
        v.insert(QStringLiteral("sicherung"), true);
        const int nid = db->addPlaylist(name, grid, v);
        db->addEntry(nid, db->addTrack(QStringLiteral("Band"), name + QStringLiteral(" Song")));
        return nid;
    }
    // count flagged playlists named prefix0, prefix1... in group grid, each
    // with one entry of the same track, made in one transaction; their numbers.
    QList<int> addFlaggedMany(const QString &prefix, int grid, int count)
    {
        const QString fid = db->addTrack(QStringLiteral("Band"), prefix + QStringLiteral(" Song"));
        jet::Database conn = db->open();
        conn.BeginTrans();
        int nid = int(conn.OpenRecordset(QStringLiteral("select max(NID) from pl_name")).Fields(0).AsLong());
        QList<int> lists;
        for (int n = 0; n < count; ++n) {
            lists << ++nid;
            conn.Execute(
                QStringLiteral("insert into pl_name (NID, Name, GRID, UpdateTime, sicherung, anzahl) "
                               "values (?, ?, ?, ?, True, 1)"),
                {nid, prefix + QString::number(n), grid, QDateTime(QDate(2024, 1, 15), QTime(10, 0))});
            conn.Execute(QStringLiteral("insert into pl_all (PNID, FID, SID) values (?, ?, 1)"), {nid, fid});
        }
        conn.CommitTrans();
        return lists;
    }

    // count playlists "L0"... in group grid, backed up; then all changed and
    // flagged, and a run killed once their new files are in place, before
    // the record says so (it has them as being written).
    QList<int> killedOnceChangesArePlaced(int grid, int count)
    {
        QList<int> lists;
        for (int i = 0; i < count; ++i)
            lists << addFlagged(QStringLiteral("L%1").arg(i), grid);
        EXPECT_TRUE(run());
        db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
        flagAll();
        EXPECT_TRUE(runKilled({QStringLiteral("log"), QStringLiteral("Save Playlist")}));
        return lists;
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
    // The title's blank at its start is escaped, so it reads back.
    EXPECT_TRUE(file.contains("#TVL:VER=1.1\r\n")) << file.constData();
    EXPECT_TRUE(file.contains("#TVL:TIT=\\sA*B  Song|Band|Null\r\n")) << file.constData();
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
    const int grid = db->addGroup(QStringLiteral("Old"));
    const int nid = addFlagged(QStringLiteral("Stale"), grid);
    const QString prefixG = pad(grid) + QLatin1Char('-');
    const QString prefixP = pad(nid) + QLatin1Char('-');
    ASSERT_TRUE(run());
    ASSERT_TRUE(
        QFileInfo::exists(backup + prefixG + QStringLiteral("Old/") + prefixP + QStringLiteral("Stale.m3u")));
    // A person's file in the backup's folder, its name beginning like one of the backup's.
    const QString longer = prefixP.chopped(1) + QStringLiteral("5-x.m3u");
    writeFile(backup + prefixG + QStringLiteral("Old/") + longer, "other");

    renameGroup(grid, QStringLiteral("New"));
    renamePlaylist(nid, QStringLiteral("Fresh"));
    flagAll();
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log,
              (QStringList{QStringLiteral("Rename Folder: ") + prefixG + QStringLiteral("Old --> ") +
                               prefixG + QStringLiteral("New"),
                           QStringLiteral("Save Playlist: ") + backup + prefixG + QStringLiteral("New/") +
                               prefixP + QStringLiteral("Fresh.m3u"),
                           QStringLiteral("Delete old Playlist: ") + prefixP + QStringLiteral("Stale.m3u")}));
    EXPECT_EQ(entries(backup + prefixG + QStringLiteral("New")),
              (QStringList{prefixP + QStringLiteral("Fresh.m3u"), longer}));

    // A change of letter case only renames the folder too: names are
    // compared exactly, as the file system compares them.
    renameGroup(grid, QStringLiteral("new"));
    flagAll();
    log.clear();
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(entries(backup), (QStringList{recordName(), prefixG + QStringLiteral("new")}));
    EXPECT_EQ(log.filter(QStringLiteral("Rename Folder")),
              QStringList{QStringLiteral("Rename Folder: ") + prefixG + QStringLiteral("New --> ") + prefixG +
                          QStringLiteral("new")});
    EXPECT_EQ(entries(backup + prefixG + QStringLiteral("new")),
              (QStringList{prefixP + QStringLiteral("Fresh.m3u"), longer}));
}

// The backup deletes only the old files it made itself: a person's copy of
// a backup beside it and an archive folder whose name begins like a group
// folder's stay, whatever their names, when the playlist is written again
// and when it moves to another group.
TEST_F(RollwardenTest, APersonsCopiesAndArchivesAreNeverTakenForOldBackups)
{
    const int before = db->addGroup(QStringLiteral("Before"));
    const int pop = db->addGroup(QStringLiteral("Pop"));
    const int nid = addFlagged(QStringLiteral("Eins"), before);
    const int other = addFlagged(QStringLiteral("Andere"), pop);
    const QString p = pad(nid) + QLatin1Char('-');
    const QString beforeFolder = backup + pad(before) + QStringLiteral("-Before/");
    const QString popFolder = backup + pad(pop) + QStringLiteral("-Pop/");
    const QString archive = backup + QStringLiteral("2024-Archiv/");
    ASSERT_TRUE(run()); // both groups' folders are the backup's
    ASSERT_TRUE(QFileInfo::exists(beforeFolder + p + QStringLiteral("Eins.m3u")));

    const QStringList personal{p + QStringLiteral("Eins (Kopie).m3u"), p + QStringLiteral("Früher.m3u"),
                               p + QStringLiteral("Eins.m3u8"), p + QStringLiteral("Notizen.txt")};
    for (const QString &folder : {beforeFolder, popFolder}) {
        for (const QString &name : personal)
            writeFile(folder + name, "mine");
    }
    writeFile(archive + p + QStringLiteral("Eins.m3u"), "mine");

    // Written again in its group, then moved to another one.
    QStringList log;
    db->open().Execute(QStringLiteral("update pl_name set sicherung = true where NID = ?"), {nid});
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log,
              QStringList{QStringLiteral("Save Playlist: ") + beforeFolder + p + QStringLiteral("Eins.m3u")});
    db->open().Execute(QStringLiteral("update pl_name set GRID = ?, sicherung = true where NID = ?"),
                       {pop, nid});
    log.clear();
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log,
              (QStringList{QStringLiteral("Save Playlist: ") + popFolder + p + QStringLiteral("Eins.m3u"),
                           QStringLiteral("Delete old Playlist: ") + pad(before) +
                               QStringLiteral("-Before/") + p + QStringLiteral("Eins.m3u")}));
    auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    EXPECT_EQ(entries(beforeFolder), sorted(personal));
    EXPECT_EQ(entries(popFolder), sorted(personal + QStringList{p + QStringLiteral("Eins.m3u"),
                                                                pad(other) + QStringLiteral("-Andere.m3u")}));
    EXPECT_EQ(entries(archive), QStringList{p + QStringLiteral("Eins.m3u")});
    for (const QString &folder : {beforeFolder, popFolder}) {
        for (const QString &name : personal)
            EXPECT_EQ(readFile(folder + name), QByteArray("mine")) << (folder + name).toStdString();
    }
    EXPECT_EQ(readFile(archive + p + QStringLiteral("Eins.m3u")), QByteArray("mine"));
    EXPECT_FALSE(flagged(nid));
}

// A renamed group renames the folder the backup made for it, never a
// person's folder that begins with the same number; the person's folder is
// not written into either.
TEST_F(RollwardenTest, AGroupRenameRenamesOnlyTheBackupsOwnFolder)
{
    db->addGroup(QStringLiteral("First"));
    const int grid = db->addGroup(QStringLiteral("Pop"));
    const int nid = addFlagged(QStringLiteral("Eins"), grid);
    ASSERT_TRUE(run());
    const QString theirs = backup + pad(grid) + QStringLiteral("-Alt-Archiv/");
    writeFile(theirs + QStringLiteral("liste.txt"), "mine");

    renameGroup(grid, QStringLiteral("Rock"));
    flagAll();
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_TRUE(log.contains(QStringLiteral("Rename Folder: ") + pad(grid) + QStringLiteral("-Pop --> ") +
                             pad(grid) + QStringLiteral("-Rock")))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(entries(theirs), QStringList{QStringLiteral("liste.txt")});
    EXPECT_EQ(readFile(theirs + QStringLiteral("liste.txt")), QByteArray("mine"));
    EXPECT_EQ(entries(backup + pad(grid) + QStringLiteral("-Rock")),
              QStringList{pad(nid) + QStringLiteral("-Eins.m3u")});
    EXPECT_FALSE(QFileInfo::exists(backup + pad(grid) + QStringLiteral("-Pop")));
}

// A backup folder an earlier version wrote has no record: exactly the names
// the backup writes now for each group's and playlist's present name are
// taken as its own. A file under any other name stays, even one the
// playlist may once have had. Once the record is there, nothing is taken
// over: a person's file or folder where a new file or folder of the backup
// would go stays as it is, and its playlist keeps its flag.
TEST_F(RollwardenTest, AnEarlierBackupIsTakenOverByExactlyTheNamesWrittenNow)
{
    const int grid = db->addGroup(QStringLiteral("Rock"));
    const int nid = addFlagged(QStringLiteral("Zwei"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-Rock/");
    const QString present = pad(nid) + QStringLiteral("-Zwei.m3u");
    const QString former = pad(nid) + QStringLiteral("-Eins.m3u");
    writeFile(folder + present, "earlier backup");
    writeFile(folder + former, "earlier backup under an earlier name");
    writeFile(folder + QStringLiteral("notiz.txt"), "mine");
    // Not flagged: its backup is taken over all the same, by its name now.
    db->open().Execute(QStringLiteral("update pl_name set sicherung = false"));
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
    EXPECT_EQ(records(backup).size(), 1);

    renamePlaylist(nid, QStringLiteral("Drei"));
    flagAll();
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(
        log, (QStringList{QStringLiteral("Save Playlist: ") + folder + pad(nid) + QStringLiteral("-Drei.m3u"),
                          QStringLiteral("Delete old Playlist: ") + present}));
    EXPECT_EQ(entries(folder),
              (QStringList{pad(nid) + QStringLiteral("-Drei.m3u"), former, QStringLiteral("notiz.txt")}));

    // A new playlist whose file name a person's file has, and a new group
    // whose folder name a person's folder has: both stay as they are, and
    // the backup goes beside them under names of its own, once and for all.
    const int theirs = addFlagged(QStringLiteral("Vier"), grid);
    const QString theirFile = pad(theirs) + QStringLiteral("-Vier.m3u");
    writeFile(folder + theirFile, "mine");
    const int jazz = db->addGroup(QStringLiteral("Jazz"));
    const int inJazz = addFlagged(QStringLiteral("Fünf"), jazz);
    const QString jazzFolder = pad(jazz) + QStringLiteral("-Jazz");
    writeFile(backup + jazzFolder + QStringLiteral("/notiz.txt"), "mine");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        log.clear();
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(readFile(folder + theirFile), QByteArray("mine"));
        EXPECT_EQ(entries(backup + jazzFolder), QStringList{QStringLiteral("notiz.txt")});
        EXPECT_FALSE(flagged(theirs));
        EXPECT_FALSE(flagged(inJazz));
        EXPECT_TRUE(
            readFile(folder + pad(theirs) + QStringLiteral("-Vier (2).m3u")).startsWith("#Tavolier-M3U"));
        EXPECT_EQ(entries(backup + jazzFolder + QStringLiteral(" (2)")),
                  QStringList{pad(inJazz) + QStringLiteral("-Fünf.m3u")});
        // Said when the names are first taken; later runs write there as the backup's own.
        EXPECT_EQ(log.filter(QStringLiteral("gehört nicht zur Sicherung")).size(), round == 0 ? 1 : 0)
            << log.join(u'\n').toStdString();
        EXPECT_EQ(log.filter(QStringLiteral("stammt nicht von der Sicherung")).size(), round == 0 ? 1 : 0)
            << log.join(u'\n').toStdString();
        EXPECT_TRUE(log.filter(QStringLiteral("#")).isEmpty()) << log.join(u'\n').toStdString();
        flag(theirs);
        flag(inJazz);
    }
    EXPECT_EQ(entries(folder), (QStringList{pad(nid) + QStringLiteral("-Drei.m3u"), former,
                                            pad(theirs) + QStringLiteral("-Vier (2).m3u"), theirFile,
                                            QStringLiteral("notiz.txt")}));
}

// The record names the backup folder it belongs to: a backup folder copied
// elsewhere, record and all, and made the backup folder there, a folder the
// station never kept a record in, is taken as one without a record (its
// folders and files by the names written now, the copied record logged as
// not its own), not as a folder where nothing is the backup's.
TEST_F(RollwardenTest, ACopiedBackupFolderIsTakenOverByItsNames)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int nid = addFlagged(QStringLiteral("Eins"), grid);
    ASSERT_TRUE(run());
    const QString copy = test::freshDir(QStringLiteral("copy")) + QStringLiteral("/Sicherung/");
    ASSERT_TRUE(safewrite::copyFolder(backup, copy));
    const QString record = recordName();
    ASSERT_TRUE(QFileInfo::exists(copy + record));
    setGlobal(QStringLiteral("PlaylistVerzeichnis"), copy);
    const QString file = pad(grid) + QStringLiteral("-G/") + pad(nid) + QStringLiteral("-Eins.m3u");
    const QByteArray original = readFile(backup + file);

    flagAll();
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log, (QStringList{QStringLiteral("Save Playlist: ") + copy + record + QStringLiteral(" #75"),
                                QStringLiteral("Save Playlist: ") + copy + file}));
    EXPECT_FALSE(flagged(nid));
    EXPECT_EQ(readFile(backup + file), original);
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
    const int nid = addFlagged(QStringLiteral("Before"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString old = folder + pad(nid) + QStringLiteral("-Before.m3u");
    const QString target = folder + pad(nid) + QStringLiteral("-Renamed.m3u");
    ASSERT_TRUE(run());
    const QByteArray previous = readFile(old);
    ASSERT_TRUE(previous.startsWith("#Tavolier-M3U"));
    renamePlaylist(nid, QStringLiteral("Renamed"));
    flagAll();

    // The file cannot be written (a full disk).
    M3UFile::setSaveFault([](const QString &) { return true; });
    QStringList log;
    const bool complete = run(&log);
    M3UFile::setSaveFault(nullptr);
    EXPECT_TRUE(complete); // the run goes on; only this playlist waits
    EXPECT_TRUE(flagged(nid));
    EXPECT_EQ(readFile(old), previous);
    EXPECT_EQ(entries(folder), QStringList{QFileInfo(old).fileName()});
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].endsWith(QStringLiteral("#20002"))) << log[0].toStdString();

    // Something else in its place (a folder of the target's name) stays,
    // and the backup goes beside it; only then is the old file replaced.
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));
    ASSERT_TRUE(run());
    EXPECT_FALSE(flagged(nid));
    EXPECT_EQ(entries(folder),
              (QStringList{pad(nid) + QStringLiteral("-Renamed (2).m3u"), QFileInfo(target).fileName()}));
    EXPECT_EQ(entries(target), QStringList{QStringLiteral("inside")});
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

        const int groups[] = {db->addGroup(QStringLiteral("A")), db->addGroup(QStringLiteral("B"))};
        QStringList expected;
        QSet<QString> failing; // file names whose write fails
        QList<int> kept, cleared;
        QStringList oldFiles;
        QList<QPair<int, QString>> names;
        for (int i = 0; i < 80; ++i) {
            // Every fifth playlist has an older backup under another name.
            const bool renamed = i % 5 == 0;
            const int nid = db->addPlaylist(renamed ? QStringLiteral("Before") : QStringLiteral("P%1").arg(i),
                                            groups[i % 2], {{QStringLiteral("sicherung"), renamed}});
            db->addEntry(nid, db->addTrack(QStringLiteral("Band"), QStringLiteral("Song %1").arg(i)));
            names << qMakePair(nid, QStringLiteral("P%1").arg(i));
            const QString folder =
                backup + pad(groups[i % 2]) + (i % 2 ? QStringLiteral("-B/") : QStringLiteral("-A/"));
            const QString file = pad(nid) + QStringLiteral("-P%1.m3u").arg(i);
            const bool fails = i % 7 == 3;
            const QString old = renamed ? pad(nid) + QStringLiteral("-Before.m3u") : QString();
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
        ASSERT_TRUE(run()); // the older backups
        for (const auto &[nid, name] : std::as_const(names))
            renamePlaylist(nid, name);
        flagAll();
        if (!errorLogWritable)
            QDir().mkpath(data + QStringLiteral("/M3UImportError.log"));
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
            EXPECT_TRUE(readFile(old).startsWith("#Tavolier-M3U")) << old.toStdString();
        EXPECT_EQ(entries(backup + pad(groups[0]) + QStringLiteral("-A")).size() +
                      entries(backup + pad(groups[1]) + QStringLiteral("-B")).size(),
                  80 - failing.size() + oldFiles.size());
    }
}

// More playlists than one batch: the next batch is readied (its group's
// folder found, renamed or made, its files put on record) while the files
// of the one before are written. Nothing of that shows: the log reads in
// the run's order, and the next run knows every file made.
TEST_F(RollwardenTest, TheNextBatchIsReadiedWhileOneIsWritten)
{
    const int first = db->addGroup(QStringLiteral("A"));
    const int later = db->addGroup(QStringLiteral("B"));
    QList<int> all;
    for (int i = 0; i < 200; ++i)
        all << db->addPlaylist(QStringLiteral("A%1").arg(i), first, {{QStringLiteral("sicherung"), true}});
    const int moved = addFlagged(QStringLiteral("Alt"), later);
    all << moved << addFlagged(QStringLiteral("B1"), later);
    const QString laterFolder = backup + pad(later) + QStringLiteral("-B");
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log.size(), 202);
    EXPECT_EQ(log.last(), QStringLiteral("Save Playlist: ") + laterFolder + QLatin1Char('/') +
                              pad(all.last()) + QStringLiteral("-B1.m3u"));

    renameGroup(later, QStringLiteral("B2"));
    renamePlaylist(moved, QStringLiteral("Neu"));
    flagAll();
    log.clear();
    ASSERT_TRUE(run(&log));
    const QString renamedFolder = backup + pad(later) + QStringLiteral("-B2/");
    ASSERT_EQ(log.size(), 200 + 4) << log.mid(195).join(u'\n').toStdString();
    EXPECT_EQ(log.mid(200),
              (QStringList{QStringLiteral("Rename Folder: ") + pad(later) + QStringLiteral("-B --> ") +
                               pad(later) + QStringLiteral("-B2"),
                           QStringLiteral("Save Playlist: ") + renamedFolder + pad(moved) +
                               QStringLiteral("-Neu.m3u"),
                           QStringLiteral("Delete old Playlist: ") + pad(moved) + QStringLiteral("-Alt.m3u"),
                           QStringLiteral("Save Playlist: ") + renamedFolder + pad(all.last()) +
                               QStringLiteral("-B1.m3u")}));
    EXPECT_EQ(entries(renamedFolder), (QStringList{pad(moved) + QStringLiteral("-Neu.m3u"),
                                                   pad(all.last()) + QStringLiteral("-B1.m3u")}));
    EXPECT_EQ(entries(backup + pad(first) + QStringLiteral("-A")).size(), 200);
    for (const int nid : std::as_const(all))
        EXPECT_FALSE(flagged(nid)) << nid;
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

// Whatever stands where a group's folder would go (a person's file, or a
// folder the backup did not make) stays as it is: the group's folder is
// made beside it under a name of its own, and said so in the log.
TEST_F(RollwardenTest, AGroupWhoseFolderNameIsTakenGetsAFolderBeside)
{
    const int grid = db->addGroup(QStringLiteral("Blocked"));
    const int nid = addFlagged(QStringLiteral("P"), grid);
    const QString blocker = pad(grid) + QStringLiteral("-Blocked");
    writeFile(backup + blocker, "not a folder");
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_FALSE(flagged(nid));
    EXPECT_EQ(entries(backup), (QStringList{recordName(), blocker, blocker + QStringLiteral(" (2)")}));
    EXPECT_EQ(readFile(backup + blocker), QByteArray("not a folder"));
    EXPECT_EQ(entries(backup + blocker + QStringLiteral(" (2)")),
              QStringList{pad(nid) + QStringLiteral("-P.m3u")});
    ASSERT_EQ(log.size(), 2) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log[0].contains(blocker + QStringLiteral(" (2)"))) << log[0].toStdString();
}

// A group whose name leaves nothing once cleaned has the folder of its
// number and "-" alone ("0011-"), as any other group its folder.
TEST_F(RollwardenTest, AGroupWithABlankNameGetsTheFolderOfItsNumberAlone)
{
    const int empty = db->addGroup(QString());
    const int blank = db->addGroup(QStringLiteral(" \t "));
    const int inEmpty = addFlagged(QStringLiteral("Eins"), empty);
    const int inBlank = addFlagged(QStringLiteral("Zwei"), blank);
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(entries(backup),
              (QStringList{recordName(), pad(empty) + QLatin1Char('-'), pad(blank) + QLatin1Char('-')}));
    EXPECT_EQ(entries(backup + pad(empty) + QLatin1Char('-')),
              QStringList{pad(inEmpty) + QStringLiteral("-Eins.m3u")});
    EXPECT_EQ(entries(backup + pad(blank) + QLatin1Char('-')),
              QStringList{pad(inBlank) + QStringLiteral("-Zwei.m3u")});
    EXPECT_FALSE(flagged(inEmpty));
    EXPECT_FALSE(flagged(inBlank));
    EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();

    // Named later, the folder is renamed as for any other new name.
    renameGroup(blank, QStringLiteral("Named"));
    flagAll();
    ASSERT_TRUE(run(&log));
    EXPECT_TRUE(QFileInfo::exists(backup + pad(blank) + QStringLiteral("-Named/") + pad(inBlank) +
                                  QStringLiteral("-Zwei.m3u")));
    EXPECT_FALSE(QFileInfo::exists(backup + pad(blank) + QLatin1Char('-')));
}

// Every playlist is backed up, whatever the length of its or its group's
// name: a name whose bytes would not fit in a file name is cut after a
// whole character, keeps its number and gets a mark of its whole name, so
// the names of two shortened names stay apart; the log says so.
TEST_F(RollwardenTest, NamesTooLongForTheFileSystemAreShortened)
{
    const QString ascii(300, QLatin1Char('a'));
    const QString umlauts(130, QChar(0xFC));                // 260 bytes
    const QString ideographs = QString(100, QChar(0x65E5)); // 300 bytes
    const int plain = db->addGroup(QStringLiteral("G"));
    const int longGroup = db->addGroup(QString(300, QLatin1Char('x')));
    const int cjkGroup = db->addGroup(ideographs);
    const QList<QPair<int, QString>> lists{
        {addFlagged(ascii, plain), ascii},
        {addFlagged(umlauts, plain), umlauts},
        {addFlagged(QStringLiteral("Eins"), longGroup), QStringLiteral("Eins")},
        {addFlagged(QStringLiteral("Zwei"), cjkGroup), QStringLiteral("Zwei")}};
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log.filter(QStringLiteral("Name zu lang")).size(), 4) << log.join(u'\n').toStdString();
    QStringList folders = entries(backup);
    folders.removeAll(recordName());
    ASSERT_EQ(folders.size(), 3) << folders.join(u' ').toStdString();
    QStringList files;
    for (const QString &folder : std::as_const(folders)) {
        EXPECT_LE(QFile::encodeName(folder).size(), 255);
        for (const QString &file : entries(backup + folder)) {
            EXPECT_LE(QFile::encodeName(file).size(), 255);
            EXPECT_TRUE(readFile(backup + folder + QLatin1Char('/') + file).startsWith("#Tavolier-M3U"));
            files << file;
        }
    }
    ASSERT_EQ(files.size(), 4);
    for (const auto &[nid, name] : lists) {
        EXPECT_FALSE(flagged(nid));
        const QStringList own =
            files.filter(QRegularExpression(QLatin1Char('^') + pad(nid) + QLatin1Char('-')));
        ASSERT_EQ(own.size(), 1) << nid;
        // Cut after whole characters: the name's own beginning, no broken one.
        EXPECT_TRUE(name.startsWith(own[0].mid(5).section(u'~', 0, 0).section(QStringLiteral(".m3u"), 0, 0)))
            << own[0].toStdString();
    }
    EXPECT_TRUE(folders.contains(pad(plain) + QStringLiteral("-G")));

    // Renamed to another long name with the same beginning: a file of
    // another name, and the old one goes.
    const int renamed = lists[0].first;
    const QString before = files.filter(QRegularExpression(QLatin1Char('^') + pad(renamed))).first();
    renamePlaylist(renamed, ascii + QLatin1Char('b'));
    flagAll();
    log.clear();
    ASSERT_TRUE(run(&log));
    const QStringList now = entries(backup + pad(plain) + QStringLiteral("-G"))
                                .filter(QRegularExpression(QLatin1Char('^') + pad(renamed)));
    ASSERT_EQ(now.size(), 1);
    EXPECT_NE(now[0], before);
    EXPECT_TRUE(log.contains(QStringLiteral("Delete old Playlist: ") + before))
        << log.join(u'\n').toStdString();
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
// a playlist's old file nor replaced by its new one (which goes beside it),
// and the log says so. Nor is an old backup a person changed since: it is
// theirs now.
TEST_F(RollwardenTest, AReadOnlyOrChangedOldFileStays)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int renamed = addFlagged(QStringLiteral("Before"), grid);
    const int same = addFlagged(QStringLiteral("Same"), grid);
    const int edited = addFlagged(QStringLiteral("Edited"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString before = pad(renamed) + QStringLiteral("-Before.m3u");
    const QString frozen = pad(same) + QStringLiteral("-Same.m3u");
    const QString changed = pad(edited) + QStringLiteral("-Edited.m3u");
    ASSERT_TRUE(run());
    for (const QString &name : {before, frozen}) {
        ASSERT_TRUE(
            QFile::setPermissions(folder + name, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    writeFile(folder + changed, "my own notes");
    const QByteArray kept = readFile(folder + frozen);
    renamePlaylist(renamed, QStringLiteral("Renamed"));
    renamePlaylist(edited, QStringLiteral("Neu"));
    flagAll();

    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_TRUE(readFile(folder + before).startsWith("#Tavolier-M3U"));
    EXPECT_EQ(readFile(folder + frozen), kept);
    EXPECT_EQ(readFile(folder + changed), QByteArray("my own notes"));
    EXPECT_TRUE(readFile(folder + pad(renamed) + QStringLiteral("-Renamed.m3u")).startsWith("#Tavolier-M3U"));
    EXPECT_TRUE(log.contains(QStringLiteral("Delete old Playlist: ") + before + QStringLiteral(" #75")))
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Delete old Playlist: ") + changed + QStringLiteral(" #75")))
        << log.join(u'\n').toStdString();
    // The read-only backup is kept; the playlist's backup goes beside it.
    const QString beside = pad(same) + QStringLiteral("-Same (2).m3u");
    EXPECT_EQ(log.filter(QStringLiteral("stammt nicht von der Sicherung")).size(), 1)
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Save Playlist: ") + folder + beside))
        << log.join(u'\n').toStdString();
    EXPECT_FALSE(flagged(renamed));
    EXPECT_FALSE(flagged(edited));
    EXPECT_FALSE(flagged(same));
    EXPECT_EQ(entries(folder), (QStringList{before, pad(renamed) + QStringLiteral("-Renamed.m3u"), beside,
                                            frozen, changed, pad(edited) + QStringLiteral("-Neu.m3u")}));
}

// A link where a group's folder would go is no folder the backup made,
// wherever it leads: nothing is written through it, and the group's folder
// is made beside it.
TEST_F(RollwardenTest, ALinkWhereAGroupFolderWouldGoIsNeverWrittenThrough)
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
    EXPECT_TRUE(entries(backup + QStringLiteral("real")).isEmpty());
    EXPECT_EQ(entries(backup + pad(away) + QStringLiteral("-Away (2)")),
              QStringList{pad(outsideList) + QStringLiteral("-Out.m3u")});
    EXPECT_EQ(entries(backup + pad(within) + QStringLiteral("-Within (2)")),
              QStringList{pad(insideList) + QStringLiteral("-In.m3u")});
    EXPECT_TRUE(QFileInfo(backup + pad(away) + QStringLiteral("-Away")).isSymLink());
    EXPECT_TRUE(QFileInfo(backup + pad(within) + QStringLiteral("-Within")).isSymLink());
    EXPECT_FALSE(flagged(outsideList));
    EXPECT_FALSE(flagged(insideList));
}

// Killed after a batch's new files were put in place and before the old
// files were deleted, a run leaves both files of a renamed playlist, and its
// flag. The next run knows the new file for the backup's own from the
// record, which named it before it was written: it keeps that one and
// deletes the outdated one.
TEST_F(RollwardenTest, AfterAKillBetweenTheRenamesAndTheDeletesTheNextRunKeepsTheNewFile)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int renamed = addFlagged(QStringLiteral("Before"), grid);
    const int kept = addFlagged(QStringLiteral("Kept"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString oldName = pad(renamed) + QStringLiteral("-Before.m3u");
    const QString newName = pad(renamed) + QStringLiteral("-After.m3u"); // sorts before its old name
    const QString keptName = pad(kept) + QStringLiteral("-Kept.m3u");
    ASSERT_TRUE(run());
    renamePlaylist(renamed, QStringLiteral("After"));
    flagAll();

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
                                QStringLiteral("Save Playlist: ") + folder + keptName}));
    EXPECT_EQ(entries(folder), (QStringList{newName, keptName}));
    EXPECT_TRUE(readFile(folder + newName).startsWith("#Tavolier-M3U"));
    EXPECT_FALSE(flagged(renamed));
    EXPECT_FALSE(flagged(kept));
}

// Killed while its files are being written, a run leaves nothing beside
// them (a new file has no name until it is whole at its place); the next
// run writes them. A run that finds another one going on ends at once: the
// record and what is left are that run's.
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
    EXPECT_EQ(temporaries(), QStringList());
    EXPECT_TRUE(flagged(first));
    EXPECT_TRUE(flagged(second));
    // A person's file whose name only looks like the layer's is no leftover.
    const QString lookalike = QStringLiteral(".Notes.m3u.tavolier-new-mine");
    writeFile(folder + lookalike, "kept");
    const QStringList left{lookalike};

    {
        // Another run holds the backup's lock: nothing is touched.
        shell::OutsideLock other;
        ASSERT_EQ(other.lock(data + QStringLiteral("/Rollwarden.run.lock")),
                  shell::OutsideLock::Result::Locked);
        QStringList log;
        EXPECT_FALSE(run(&log));
        EXPECT_EQ(log, QStringList{QStringLiteral("Save Playlist: Error #70")});
        EXPECT_EQ(temporaries(), left);
        EXPECT_TRUE(flagged(first));
        EXPECT_TRUE(flagged(second));
    }
    ASSERT_TRUE(run());
    EXPECT_EQ(temporaries(), left);
    EXPECT_EQ(readFile(folder + lookalike), "kept");
    EXPECT_EQ(entries(folder), (QStringList{lookalike, pad(first) + QStringLiteral("-First.m3u"),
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

// A record that does not prove itself is no record: deleted, emptied, a
// byte changed, cut at a line end, another station's, a link (never
// followed, its target never written), a named pipe (never waited for). The
// run says so once, naming the record file, and then touches nothing that
// is there, not even the backup's own files of before, which it cannot tell
// from a person's: the person's file at exactly the name a renamed playlist
// takes stays, and every playlist is backed up beside what is there.
TEST_F(RollwardenTest, ARecordThatDoesNotProveItselfCountsAsNone)
{
    // Another station's record, of a folder of its own.
    test::FixtureDb otherStation;
    const int otherGrid = otherStation.addGroup(QStringLiteral("Gruppe 2"));
    otherStation.addEntry(otherStation.addPlaylist(QStringLiteral("Alt"), otherGrid, {{"sicherung", true}}),
                          otherStation.addTrack(QStringLiteral("Band"), QStringLiteral("Song")));
    const QString otherFolder = test::freshDir(QStringLiteral("other-station")) + QLatin1Char('/');
    setGlobal(QStringLiteral("DBName"), otherStation.path());
    setGlobal(QStringLiteral("PlaylistVerzeichnis"), otherFolder);
    ASSERT_TRUE(run());
    ASSERT_EQ(records(otherFolder).size(), 1);
    const QByteArray foreign = readFile(otherFolder + records(otherFolder).first());
    setGlobal(QStringLiteral("DBName"), db->path());

    const QString outside = test::freshDir(QStringLiteral("outside")) + QStringLiteral("/target.txt");
    writeFile(outside, "outside");
    const QList<QPair<const char *, std::function<void(const QString &record)>>> damages{
        {"deleted", [](const QString &record) { ASSERT_TRUE(QFile::remove(record)); }},
        {"emptied", [](const QString &record) { writeFile(record, QByteArray()); }},
        {"playlist number changed",
         [&](const QString &record) {
             // Playlist 1's files made playlist 2's, as one changed digit does.
             QByteArray text = readFile(record);
             const QByteArray from = "\nF " + QByteArray::number(1) + ' ';
             ASSERT_TRUE(text.contains(from));
             text.replace(from, "\nF " + QByteArray::number(2) + ' ');
             writeFile(record, text);
         }},
        {"cut at a line end",
         [](const QString &record) {
             const QByteArray text = readFile(record);
             writeFile(record, text.left(text.lastIndexOf('\n', text.size() - 2) + 1));
         }},
        {"another station's", [&](const QString &record) { writeFile(record, foreign); }},
        {"link",
         [&](const QString &record) {
             ASSERT_TRUE(QFile::remove(record));
             ASSERT_TRUE(QFile::link(outside, record));
         }},
        {"named pipe",
         [](const QString &record) {
             ASSERT_TRUE(QFile::remove(record));
             ASSERT_EQ(::mkfifo(QFile::encodeName(record).constData(), 0600), 0);
         }},
    };
    for (qsizetype i = 0; i < damages.size(); ++i) {
        SCOPED_TRACE(damages[i].first);
        freshCase(QStringLiteral("case-%1").arg(i)); // playlists 1 and 2 in group 1
        const int grid = db->addGroup(QStringLiteral("Gruppe 2"));
        const int moved = addFlagged(QStringLiteral("Alt"), grid);
        const int other = addFlagged(QStringLiteral("Bee"), grid);
        ASSERT_EQ(moved, 1);
        ASSERT_TRUE(run());
        const QString folder = backup + pad(grid) + QStringLiteral("-Gruppe 2/");
        const QString theirs = folder + pad(moved) + QStringLiteral("-Vier.m3u");
        writeFile(theirs, "mine");
        const QMap<QString, QByteArray> before = tree(backup);
        const QString record = backup + recordName();
        renamePlaylist(moved, QStringLiteral("Vier"));
        flagAll();
        damages[i].second(record);

        QStringList log;
        ASSERT_TRUE(run(&log));
        // Everything that was there is as it was.
        QMap<QString, QByteArray> after = tree(backup);
        for (auto it = before.constBegin(); it != before.constEnd(); ++it)
            EXPECT_EQ(after.take(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(readFile(outside), QByteArray("outside"));
        // Said once, with the record's name.
        EXPECT_EQ(log.filter(QFileInfo(record).fileName()).size(), 1) << log.join(u'\n').toStdString();
        // Both playlists backed up all the same, in files of their own.
        EXPECT_FALSE(flagged(moved));
        EXPECT_FALSE(flagged(other));
        EXPECT_EQ(after.size(), 2) << QStringList(after.keys()).join(u' ').toStdString();
        for (const QByteArray &written : std::as_const(after))
            EXPECT_TRUE(written.startsWith("#Tavolier-M3U"));

        // The next run finds its record: nothing more to say, nothing new beside.
        flagAll();
        log.clear();
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(log.filter(QStringLiteral(".record")), QStringList());
        EXPECT_EQ(tree(backup).size(), before.size() + 2);
        EXPECT_EQ(readFile(theirs), QByteArray("mine"));
    }
}

// Before a run touches a file it notes the file's new bytes at the end of
// the record, a part sealed after the record's own seal. Killed then, the
// next run reads the notes and knows its files. A part cut short at the end
// was never acted on and is not read: the files it would have named are not
// provably the backup's, so they stay and the backup goes beside them. A
// part with a byte changed, or one that follows a seal it was not sealed
// after (the same part twice), does not prove itself: the record counts as
// none, said once, and the backup goes into a group folder of its own.
TEST_F(RollwardenTest, NotesAtTheRecordsEndAreReadOnlyWhileTheyProveThemselves)
{
    enum class Then { Known, Beside, Refused };
    struct Case {
        const char *name;
        std::function<void(QByteArray &record)> change;
        Then then;
    };
    // Where the noted parts begin: after the record's own seal line.
    auto notesAt = [](const QByteArray &text) {
        const qsizetype seal = text.indexOf("\nS ");
        return text.indexOf('\n', seal + 1) + 1;
    };
    const QList<Case> cases{
        {"as the kill left it", [](QByteArray &) {}, Then::Known},
        {"a later part cut short", [](QByteArray &text) { text += "F 1 12:00"; }, Then::Known},
        {"its parts cut short", [&](QByteArray &text) { text.truncate(text.indexOf('\n', notesAt(text))); },
         Then::Beside},
        {"a byte of its part changed",
         [&](QByteArray &text) {
             const qsizetype at = text.indexOf("\nF ", notesAt(text) - 1);
             ASSERT_GT(at, 0);
             text[at + 3] = text[at + 3] == '1' ? '2' : '1';
         },
         Then::Refused},
        {"its part twice", [&](QByteArray &text) { text += text.mid(notesAt(text)); }, Then::Refused},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        freshCase(QStringLiteral("notes-%1").arg(i));
        const int grid = db->addGroup(QStringLiteral("G"));
        // The record has the files in place only as noted.
        const QList<int> lists = killedOnceChangesArePlaced(grid, 3);
        const QString record = backup + recordName();
        QByteArray text = readFile(record);
        ASSERT_GE(text.count("\nS "), 2) << text.toStdString();
        c.change(text);
        writeFile(record, text);
        const QString folder = backup + pad(grid) + QStringLiteral("-G/");
        const QMap<QString, QByteArray> before = tree(folder);
        ASSERT_EQ(before.size(), lists.size());

        QStringList log;
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(log.filter(QFileInfo(record).fileName()).size(), c.then == Then::Refused ? 1 : 0)
            << log.join(u'\n').toStdString();
        QMap<QString, QByteArray> after = tree(folder);
        for (auto it = before.constBegin(); it != before.constEnd(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(after.size(), c.then == Then::Beside ? 2 * lists.size() : lists.size());
        const QString written =
            c.then == Then::Refused ? backup + pad(grid) + QStringLiteral("-G (2)/") : folder;
        for (const int nid : lists) {
            EXPECT_FALSE(flagged(nid));
            const QString name = pad(nid) + QStringLiteral("-L%1").arg(lists.indexOf(nid));
            EXPECT_TRUE(QFileInfo::exists(
                written + name +
                (c.then == Then::Beside ? QStringLiteral(" (2).m3u") : QStringLiteral(".m3u"))));
        }
        // Saved whole at the run's end (under a name of its own where the
        // record was refused): a record of its own lines alone.
        const QStringList names = records(backup);
        ASSERT_EQ(names.size(), c.then == Then::Refused ? 2 : 1);
        EXPECT_EQ(readFile(backup + names.first()).count("\nS "), 1);
    }
}

// A note is added only to the very record the run wrote or read last. When
// something else stands at its name by then, even a copy of it, the record
// is saved whole in its place, and reads back with the note.
TEST_F(RollwardenTest, ANoteGoesOnlyToTheRecordItFollows)
{
    QDir().mkpath(backup);
    const BackupDir::Ptr folder = BackupDir::open(backup);
    ASSERT_TRUE(folder);
    BackupRecord record(folder, QStringLiteral("station-a"),
                        BackupRecord::fileNameFor(QStringLiteral("station-a")));
    BackupRecord::File one{QStringLiteral("0001-G"),
                           QStringLiteral("0001-Eins.m3u"),
                           BackupRecord::contentOf("old"),
                           BackupRecord::contentOf("new"),
                           {}};
    BackupRecord::File two{
        QStringLiteral("0001-G"), QStringLiteral("0002-Zwei.m3u"), {}, BackupRecord::contentOf("zwei"), {}};
    record.files(1) << one;
    record.save();
    const QByteArray saved = readFile(record.filePath());

    // Added to the end of what the run wrote.
    record.note({{1, one}, {2, two}});
    const QByteArray noted = readFile(record.filePath());
    EXPECT_TRUE(noted.startsWith(saved));
    EXPECT_EQ(noted.count("\nS "), 2);

    // A copy of it put in its place: saved whole.
    const QString copy = backup + QStringLiteral("copy");
    ASSERT_TRUE(QFile::copy(record.filePath(), copy));
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(record.filePath()).constData()),
              0);
    one.pending = BackupRecord::contentOf("newer");
    record.note({{1, one}});
    EXPECT_EQ(readFile(record.filePath()).count("\nS "), 1);

    BackupRecord loaded(folder, QStringLiteral("station-a"), record.fileName());
    ASSERT_EQ(loaded.load(), BackupRecord::Loaded::Yes);
    ASSERT_EQ(loaded.files(1).size(), 1);
    EXPECT_EQ(loaded.files(1)[0].pending, BackupRecord::contentOf("newer"));
    ASSERT_EQ(loaded.files(2).size(), 1);
    EXPECT_EQ(loaded.files(2)[0].pending, BackupRecord::contentOf("zwei"));
    // And what it reads it adds to.
    loaded.note({{2, two}});
    EXPECT_EQ(readFile(record.filePath()).count("\nS "), 2);
}

// A record of the station's own that it wrote before its last one proves
// itself, but does not know what was put in place since: the whole record
// of a run before put back, the whole backup folder as it was before the
// last run put back, or the notes of a killed run cut exactly at a seal of
// a part whose files were put in place and whose flags were cleared. It is
// said once, naming the record, and what the station put in place since is
// still the backup's: every playlist is backed up at its own name again,
// none beside it, and no backup is left behind for good.
TEST_F(RollwardenTest, AnOwnRecordOlderThanTheLastIsSaidOnceAndOrphansNoBackup)
{
    struct Case {
        const char *name;
        int playlists;
        // Makes the record (and what else the case puts back) older than the
        // one the station wrote last, once the playlists are backed up.
        std::function<void()> makeOlder;
    };
    auto change = [this] {
        db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
        flagAll();
    };
    QList<int> lists; // the case's playlists
    const QList<Case> cases{
        {"the record of a run before put back", 3,
         [&] {
             const QString record = backup + recordName();
             const QByteArray older = readFile(record);
             change();
             ASSERT_TRUE(run());
             writeFile(record, older);
         }},
        {"the whole folder of a run before put back", 3,
         [&] {
             const QString copy = test::freshDir(QStringLiteral("copy")) + QStringLiteral("/Playlisten");
             ASSERT_TRUE(safewrite::copyFolder(backup, copy));
             change();
             ASSERT_TRUE(run());
             const QMap<QString, QByteArray> before = tree(copy);
             for (auto it = before.constBegin(); it != before.constEnd(); ++it)
                 writeFile(backup + it.key().mid(copy.size() + 1), it.value());
             const QString record = recordName();
             writeFile(backup + record, readFile(copy + QLatin1Char('/') + record));
         }},
        {"notes cut at a seal of a part put in place", 201,
         [&] {
             // Killed as the first file of the second batch is about to be
             // written: the first batch's files are in place, noted in parts
             // of 50, and their flags cleared.
             change();
             ASSERT_TRUE(
                 runKilled({QStringLiteral("locked"), pad(lists[200]) + QStringLiteral("-L200.m3u")}));
             const QString record = backup + recordName();
             QByteArray text = readFile(record);
             qsizetype at = -1;
             for (int seal = 0; seal < 3; ++seal) // the record's own, then two parts
                 at = text.indexOf("\nS ", at + 1);
             ASSERT_GT(at, 0);
             ASSERT_GE(text.count("\nS "), 5) << "the first batch's four parts and the second's";
             text.truncate(text.indexOf('\n', at + 1) + 1);
             writeFile(record, text);
         }},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        freshCase(QStringLiteral("older-%1").arg(i));
        const int grid = db->addGroup(QStringLiteral("G"));
        lists = addFlaggedMany(QStringLiteral("L"), grid, c.playlists);
        QStringList names;
        for (int n = 0; n < c.playlists; ++n)
            names << pad(lists[n]) + QStringLiteral("-L%1.m3u").arg(n);
        names.sort();
        const QString folder = backup + pad(grid) + QStringLiteral("-G/");
        ASSERT_TRUE(run());
        c.makeOlder();
        const QString record = recordName();

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            change();
            QStringList log;
            ASSERT_TRUE(run(&log));
            EXPECT_EQ(log.filter(record).size(), round == 0 ? 1 : 0) << log.join(u'\n').toStdString();
            EXPECT_EQ(log.filter(QStringLiteral("Save Playlist: ") + folder).size(), c.playlists);
            EXPECT_EQ(entries(folder), names);
            EXPECT_EQ(records(backup), QStringList{record});
            for (const QString &name : std::as_const(names))
                EXPECT_TRUE(readFile(folder + name).startsWith("#Tavolier-M3U")) << name.toStdString();
            for (const int nid : lists)
                EXPECT_FALSE(flagged(nid)) << nid;
        }
    }
}

// Two stations writing to one backup folder: each keeps its own record and
// touches only its own folders and files, even where their groups and
// playlists have the same numbers.
TEST_F(RollwardenTest, TwoStationsSharingABackupFolderEachTouchOnlyTheirOwnFiles)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    for (int i = 0; i < 3; ++i)
        addFlagged(QStringLiteral("A%1").arg(i), grid);
    ASSERT_TRUE(run());
    const QMap<QString, QByteArray> first = tree(backup);
    ASSERT_EQ(first.size(), 3);

    test::FixtureDb second;
    const int secondGrid = second.addGroup(QStringLiteral("G"));
    ASSERT_EQ(secondGrid, grid);
    for (int i = 0; i < 3; ++i)
        second.addEntry(second.addPlaylist(QStringLiteral("B%1").arg(i), secondGrid, {{"sicherung", true}}),
                        second.addTrack(QStringLiteral("Band"), QStringLiteral("B")));
    setGlobal(QStringLiteral("DBName"), second.path());
    ASSERT_TRUE(run());
    QMap<QString, QByteArray> both = tree(backup);
    for (auto it = first.constBegin(); it != first.constEnd(); ++it)
        EXPECT_EQ(both.take(it.key()), it.value()) << it.key().toStdString();
    const QMap<QString, QByteArray> secondFiles = both;
    EXPECT_EQ(secondFiles.size(), 3);
    EXPECT_EQ(records(backup).size(), 2);

    // The first station again, every playlist renamed: the second's files stay.
    setGlobal(QStringLiteral("DBName"), db->path());
    for (int nid = 1; nid <= 3; ++nid)
        renamePlaylist(nid, QStringLiteral("C%1").arg(nid));
    flagAll();
    ASSERT_TRUE(run());
    both = tree(backup);
    for (auto it = secondFiles.constBegin(); it != secondFiles.constEnd(); ++it)
        EXPECT_EQ(both.take(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(both.size(), 3) << QStringList(both.keys()).join(u' ').toStdString();
}

// A backup file that was only touched (an editor's save of the same bytes, a
// sync tool) still holds what the backup wrote: it is the backup's, and is
// written again in its place.
TEST_F(RollwardenTest, ABackupThatWasOnlyTouchedIsStillTheBackups)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int nid = addFlagged(QStringLiteral("Eins"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString name = pad(nid) + QStringLiteral("-Eins.m3u");
    ASSERT_TRUE(run());
    QFile file(folder + name);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime));
    file.close();
    db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
    flagAll();
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log, QStringList{QStringLiteral("Save Playlist: ") + folder + name});
    EXPECT_FALSE(flagged(nid));
    EXPECT_EQ(entries(folder), QStringList{name});
}

// A group folder deleted and made again by a person under the same name is
// another folder, even at the same inode: it is neither renamed with its
// group nor written into.
TEST_F(RollwardenTest, AGroupFolderMadeAgainIsNotTheBackups)
{
    const int grid = db->addGroup(QStringLiteral("Alt"));
    const int nid = addFlagged(QStringLiteral("Eins"), grid);
    ASSERT_TRUE(run());
    const QString folder = backup + pad(grid) + QStringLiteral("-Alt");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    const ino_t inode = st.st_ino;
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A new folder at the freed inode, as ext4 hands it out again.
    bool sameInode = false;
    QStringList tries;
    for (int i = 0; i < 200 && !sameInode; ++i) {
        const QString made = backup + QStringLiteral("try%1").arg(i);
        ASSERT_TRUE(QDir().mkdir(made));
        ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
        sameInode = st.st_ino == inode;
        if (sameInode)
            ASSERT_TRUE(QDir().rename(made, folder));
        else
            tries << made;
    }
    for (const QString &made : std::as_const(tries))
        QDir().rmdir(made);
    if (!sameInode) {
        ASSERT_TRUE(QDir().mkdir(folder)); // a new folder all the same
    }
    writeFile(folder + QStringLiteral("/liste.txt"), "mine");

    renameGroup(grid, QStringLiteral("Neu"));
    flagAll();
    ASSERT_TRUE(run());
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("liste.txt")});
    EXPECT_EQ(entries(backup + pad(grid) + QStringLiteral("-Neu")),
              QStringList{pad(nid) + QStringLiteral("-Eins.m3u")});
    EXPECT_FALSE(flagged(nid));
}

// Killed once a batch's files are in place but before the record says so,
// a run leaves them on record as being written, with the bytes they were
// getting. A person who then edits them makes them theirs: the next run
// leaves every one as the person left it and backs the playlists up beside.
TEST_F(RollwardenTest, PendingFilesEditedAfterAKillAreNotOverwritten)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const QList<int> lists = killedOnceChangesArePlaced(grid, 5);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    QMap<QString, QByteArray> edited = tree(folder);
    ASSERT_EQ(edited.size(), lists.size());
    for (auto it = edited.begin(); it != edited.end(); ++it) {
        it.value() += "#mine\r\n";
        writeFile(it.key(), it.value());
    }

    QStringList log;
    ASSERT_TRUE(run(&log));
    QMap<QString, QByteArray> after = tree(folder);
    for (auto it = edited.constBegin(); it != edited.constEnd(); ++it)
        EXPECT_EQ(after.take(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(after.size(), lists.size());
    for (const int nid : lists) {
        EXPECT_FALSE(flagged(nid));
        EXPECT_TRUE(
            after.contains(folder + pad(nid) + QStringLiteral("-L%1 (2).m3u").arg(lists.indexOf(nid))));
    }
}

// A group folder the backup made, moved out of the backup folder by a person
// and a link to it put in its place, between two runs or while a run writes:
// it is the person's now. Nothing is deleted through the link or from the
// moved folder and nothing is written there; the group's backups go into a
// folder of their own beside the link, and those not written keep their flag.
TEST_F(RollwardenTest, AGroupFolderSwappedForALinkIsNeitherWrittenNorDeletedThrough)
{
    struct Case {
        const char *name;
        int playlists;
        bool duringTheRun;
    };
    // During the run: moved once the first batch's files are in place, while
    // the next batch is readied for the folder.
    const QList<Case> cases{{"between two runs", 3, false}, {"while a run writes", 210, true}};
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        freshCase(QStringLiteral("linked-%1").arg(i));
        const int grid = db->addGroup(QStringLiteral("G"));
        const QList<int> lists = addFlaggedMany(QStringLiteral("Alt"), grid, c.playlists);
        ASSERT_TRUE(run());
        const QString folder = backup + pad(grid) + QStringLiteral("-G");
        const QString moved = test::freshDir(QStringLiteral("archive")) + QStringLiteral("/G");
        QMap<QString, QByteArray> archived;
        auto swap = [&] {
            ASSERT_TRUE(QDir().rename(folder, moved));
            ASSERT_TRUE(QFile::link(moved, folder));
            archived = tree(moved);
        };
        // Renamed: each old file is one the run would delete.
        db->open().Execute(QStringLiteral("update pl_name set Name = replace(Name, 'Alt', 'Neu')"));
        flagAll();
        if (!c.duringTheRun)
            swap();

        ProgramContext context;
        PlaylistBackup job(context);
        QStringList log;
        job.onLog = [&](const QString &action, const QString &detail, qint32 number) {
            if (c.duringTheRun && archived.isEmpty() && action == QStringLiteral("Save Playlist"))
                swap();
            log << action + QStringLiteral(": ") + detail +
                       (number > 0 ? QStringLiteral(" #%1").arg(number) : "");
        };
        EXPECT_TRUE(job.SaveChangedPlaylists());
        ASSERT_FALSE(archived.isEmpty());
        EXPECT_EQ(tree(moved), archived) << log.join(u'\n').toStdString();
        EXPECT_TRUE(QFileInfo(folder).isSymLink());
        // The next run writes what is left into a folder of the group's own.
        ASSERT_TRUE(run());
        EXPECT_EQ(tree(moved), archived);
        const QString beside = folder + QStringLiteral(" (2)/");
        int besideFiles = 0;
        for (const int nid : std::as_const(lists)) {
            EXPECT_FALSE(flagged(nid)) << nid;
            besideFiles +=
                QFileInfo::exists(beside + pad(nid) + QStringLiteral("-Neu%1.m3u").arg(lists.indexOf(nid)));
        }
        // Between runs every playlist's backup is beside; during the run
        // those of the first batch were in place before the folder moved.
        EXPECT_EQ(besideFiles, c.duringTheRun ? c.playlists - 200 : c.playlists);
    }
}

// A group's folder is renamed with the group, but never over anything of the
// new name, not even an empty folder (which a plain rename would replace):
// the person's folder stays as it was, and the group keeps its folder.
TEST_F(RollwardenTest, AGroupRenameNeverReplacesAnEmptyFolderOfTheNewName)
{
    const int grid = db->addGroup(QStringLiteral("Alt"));
    const int nid = addFlagged(QStringLiteral("Eins"), grid);
    ASSERT_TRUE(run());
    const QString theirs = backup + pad(grid) + QStringLiteral("-Neu");
    ASSERT_TRUE(QDir().mkdir(theirs));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &before), 0);

    renameGroup(grid, QStringLiteral("Neu"));
    flagAll();
    QStringList log;
    ASSERT_TRUE(run(&log));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(theirs).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries(theirs), QStringList());
    EXPECT_EQ(entries(backup + pad(grid) + QStringLiteral("-Alt")),
              QStringList{pad(nid) + QStringLiteral("-Eins.m3u")});
    EXPECT_EQ(log.filter(QStringLiteral("Rename Folder")), QStringList());
    EXPECT_FALSE(flagged(nid));
}

// The backup folder the station kept its record in is missing, as when its
// disk is not mounted and only the mount point is there: it is not made
// anew below the mount point. Nothing is written, every playlist keeps its
// flag and the log says why; with the disk back the run goes on as before.
// A folder the station never kept a record in is made, as the first run
// makes it; and a one-time folder in place of the missing one is used.
TEST_F(RollwardenTest, AMissingBackupFolderTheStationRecordedIsNotMadeAnew)
{
    const QString disk = test::freshDir(QStringLiteral("disk"));
    backup = disk + QStringLiteral("/Playlisten/");
    setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
    const int grid = db->addGroup(QStringLiteral("G"));
    const int first = addFlagged(QStringLiteral("Eins"), grid);
    const int second = addFlagged(QStringLiteral("Zwei"), grid);
    ASSERT_TRUE(run());
    const QString file =
        backup + pad(grid) + QStringLiteral("-G/") + pad(first) + QStringLiteral("-Eins.m3u");
    const QByteArray written = readFile(file);
    const QString unmounted = test::freshDir(QStringLiteral("unmounted")) + QStringLiteral("/Playlisten");
    ASSERT_TRUE(QDir().rename(backup, unmounted));
    db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
    flagAll();

    QStringList log;
    EXPECT_FALSE(run(&log));
    EXPECT_EQ(log, QStringList{QStringLiteral("Save Playlist: Error #76")});
    const QString jobLog = QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.log")));
    EXPECT_TRUE(jobLog.contains(QStringLiteral("Der Sicherungsordner %1 fehlt").arg(backup)))
        << jobLog.toStdString();
    EXPECT_EQ(entries(disk), QStringList());
    EXPECT_TRUE(flagged(first));
    EXPECT_TRUE(flagged(second));

    // A one-time folder is used, and the missing one still not made.
    const QString once = test::freshDir(QStringLiteral("once")) + QLatin1Char('/');
    setGlobal(QStringLiteral("PlaylistverzeichnisNew"), once);
    ASSERT_TRUE(run());
    EXPECT_EQ(entries(disk), QStringList());
    EXPECT_EQ(entries(once + pad(grid) + QStringLiteral("-G")).size(), 2);

    // The disk is back: its folder is the one on record.
    ASSERT_TRUE(QDir().rename(unmounted, backup));
    db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
    flagAll();
    log.clear();
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();
    EXPECT_NE(readFile(file), written);
    EXPECT_FALSE(flagged(first));
    EXPECT_FALSE(flagged(second));
}

// A run with nothing flagged leaves the record as it is: not written again,
// not even with the same bytes.
TEST_F(RollwardenTest, ARunWithNothingToBackUpLeavesTheRecordAsItIs)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    for (int n = 0; n < 3; ++n)
        addFlagged(QStringLiteral("L%1").arg(n), grid);
    ASSERT_TRUE(run());
    const QString record = backup + recordName();
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &before), 0);
    const QByteArray bytes = readFile(record);

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(run());
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(readFile(record), bytes);
    }
}

// Two data folders whose settings name one station database: a run started
// from the second while one from the first is going on ends at once (the job
// as the scheduler starts it, from its own data folder), touching nothing.
TEST_F(RollwardenTest, OneRunPerStationWhicheverDataFolderStartsIt)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    QList<int> lists;
    for (int n = 0; n < 3; ++n)
        lists << addFlagged(QStringLiteral("L%1").arg(n), grid);
    const QString program = programDir + QStringLiteral("/Rollwarden");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TVL_ROLLWARDEN_PROGRAM), program));
    const QString otherHome = test::freshDir(QStringLiteral("second-data"));
    const QString other = otherHome + QStringLiteral("/Tavolier");
    const QString otherBackup = other + QStringLiteral("/Playlisten/");
    ASSERT_TRUE(QDir().mkpath(other));
    ini::WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("DBName"), db->path(),
                                   other + QStringLiteral("/tavolier4.ini"));

    ProgramContext context;
    PlaylistBackup job(context);
    int exitCode = -1;
    job.onLog = [&](const QString &action, const QString &, qint32) {
        if (exitCode != -1 || action != QStringLiteral("Save Playlist"))
            return;
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), otherHome);
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(program, {QStringLiteral("123456789")});
        ASSERT_TRUE(second.waitForFinished(120000));
        exitCode = second.exitCode();
    };
    ASSERT_TRUE(job.SaveChangedPlaylists());
    EXPECT_EQ(exitCode, 1);
    const QString otherLog = QString::fromUtf8(readFile(other + QStringLiteral("/Taskherald.log")));
    EXPECT_TRUE(otherLog.contains(QStringLiteral("Eine andere Sicherung dieser Station läuft gerade")))
        << otherLog.toStdString();
    EXPECT_FALSE(QFileInfo::exists(otherBackup));
    for (const int nid : std::as_const(lists))
        EXPECT_FALSE(flagged(nid));
    EXPECT_EQ(entries(backup + pad(grid) + QStringLiteral("-G")).size(), lists.size());
}

// A backup folder on a disk that comes back through another device (a USB
// disk in another port, a remount): the same file system, inode and birth,
// another device number. It is the same folder: its record is the one, and
// no record or group folder is made beside. A record, and what the station
// keeps of it, from an earlier version that knew folders by their device are
// the same folder's too, and are known by the file system's own identity
// from their next write on, so a remount after that finds them as well.
TEST_F(RollwardenTest, ABackupFolderMountedAgainThroughAnotherDeviceIsTheSameFolder)
{
    test::LoopFileSystem disk(QStringLiteral("ext4"), 32 << 20);
    if (disk.mounted()) {
        backup = disk.path() + QStringLiteral("/Playlisten/");
        setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
    } else {
        std::cout << "[ skipped  ] the remount (" << disk.reason().toStdString()
                  << "); the earlier version's record is read in the temporary folder\n";
    }
    const int grid = db->addGroup(QStringLiteral("G"));
    QList<int> lists;
    for (int n = 0; n < 3; ++n)
        lists << addFlagged(QStringLiteral("L%1").arg(n), grid);
    ASSERT_TRUE(run());

    const QStringList top{recordName(), pad(grid) + QStringLiteral("-G")};
    auto changeAndRun = [&](const char *what) {
        SCOPED_TRACE(what);
        expectEachWrittenAnewInPlace(top, lists);
    };
    if (disk.mounted()) {
        ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
        changeAndRun("mounted again");
    }
    toEarlierLayout();
    if (HasFatalFailure())
        return;
    // Written in the present layout by the next run, with nothing to back up too.
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log, QStringList());
    EXPECT_TRUE(readFile(backup + recordName()).startsWith("Rollwarden-Record 5 "));
    changeAndRun("the earlier version's record");
    if (disk.mounted()) {
        ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
        changeAndRun("mounted again after the earlier version's record");
    }
}

// A hard-link snapshot of the backup folder (cp -al, as snapshot tools make
// it) and a person's hard link to one backup file keep the bytes they had:
// the next run puts new files in the place of the backup's files and of its
// record, rather than writing into them.
TEST_F(RollwardenTest, ASnapshotAndAPersonsHardLinkKeepTheirBytes)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    QList<int> lists;
    for (int n = 0; n < 5; ++n)
        lists << addFlagged(QStringLiteral("L%1").arg(n), grid);
    ASSERT_TRUE(run());
    const QString snapshot = test::freshDir(QStringLiteral("snapshots")) + QStringLiteral("/Playlisten");
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-al"), QDir::cleanPath(backup), snapshot});
    ASSERT_TRUE(cp.waitForFinished(60000));
    ASSERT_EQ(cp.exitCode(), 0);
    const QMap<QString, QByteArray> snapped = tree(snapshot, true);
    ASSERT_EQ(snapped.size(), lists.size() + 1);
    const QString first =
        backup + pad(grid) + QStringLiteral("-G/") + pad(lists[0]) + QStringLiteral("-L0.m3u");
    const QString mine = test::freshDir(QStringLiteral("archive")) + QStringLiteral("/mine.m3u");
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(mine).constData()), 0);
    const QByteArray kept = readFile(mine);

    db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
    flagAll();
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();
    EXPECT_TRUE(tree(snapshot, true) == snapped);
    EXPECT_TRUE(readFile(mine) == kept);
    EXPECT_TRUE(readFile(first) != kept);
    for (const int nid : std::as_const(lists))
        EXPECT_FALSE(flagged(nid)) << nid;
    // The backup's files are its own again: the next run finds them so.
    db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
    flagAll();
    log.clear();
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();
    EXPECT_EQ(entries(backup + pad(grid) + QStringLiteral("-G")).size(), lists.size());
    EXPECT_TRUE(tree(snapshot, true) == snapped);
}

// The disk the backup folder is on is not mounted: at its path stands the
// empty mount point (the backup folder was the disk's top folder), or a
// folder made below the mount point on the disk beneath. Either lies on
// another file system than the one on record: nothing is written there,
// the playlists keep their flags and the log says why. With the disk back
// (through another device) the run goes on in its folder.
TEST_F(RollwardenTest, AFolderOnAnotherFileSystemAtTheRecordedPathIsNotWrittenInto)
{
    struct Case {
        const char *name;
        bool topFolder;
    };
    for (const Case &c :
         {Case{"the mount point itself", true}, Case{"a folder made below the mount point", false}}) {
        SCOPED_TRACE(c.name);
        test::LoopFileSystem disk(QStringLiteral("ext4"), 16 << 20);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason().toStdString();
        db = std::make_unique<test::FixtureDb>();
        setGlobal(QStringLiteral("DBName"), db->path());
        backup = disk.path() + (c.topFolder ? QStringLiteral("/") : QStringLiteral("/Playlisten/"));
        setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
        const int grid = db->addGroup(QStringLiteral("G"));
        const QList<int> lists{addFlagged(QStringLiteral("Eins"), grid),
                               addFlagged(QStringLiteral("Zwei"), grid)};
        ASSERT_TRUE(run());
        const QString folder = backup + pad(grid) + QStringLiteral("-G");
        const QMap<QString, QByteArray> written = tree(folder);
        ASSERT_EQ(written.size(), lists.size());

        ASSERT_TRUE(disk.unmount()) << disk.reason().toStdString();
        if (!c.topFolder) {
            ASSERT_TRUE(QDir().mkdir(backup));
        }
        db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
        flagAll();
        expectRefusedAsOnAnotherDisk(lists);

        ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
        QStringList log;
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();
        EXPECT_EQ(records(backup).size(), 1);
        const QMap<QString, QByteArray> now = tree(folder);
        ASSERT_EQ(now.keys(), written.keys());
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            EXPECT_TRUE(it.value() != written.value(it.key())) << it.key().toStdString();
        for (const int nid : lists)
            EXPECT_FALSE(flagged(nid)) << nid;
    }
}

// A person's file that appears at a backup file's free name while the run
// writes it (after the name was found free) is never replaced: the new
// backup is put at its name only where nothing stands there. The playlist
// keeps its flag, and the next run writes its backup beside that file.
TEST_F(RollwardenTest, AFileThatAppearsAtAFreeNameMeanwhileIsNeverReplaced)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int nid = addFlagged(QStringLiteral("Eins"), grid);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString target = folder + pad(nid) + QStringLiteral("-Eins.m3u");
    M3UFile::setSaveFault([&](const QString &path) {
        if (path == target)
            writeFile(target, "mine");
        return false;
    });
    QStringList log;
    const bool ran = run(&log);
    M3UFile::setSaveFault(nullptr);
    ASSERT_TRUE(ran);
    EXPECT_EQ(readFile(target), QByteArray("mine"));
    EXPECT_TRUE(flagged(nid));
    EXPECT_EQ(log.filter(QStringLiteral("#")).size(), 1) << log.join(u'\n').toStdString();

    log.clear();
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(readFile(target), QByteArray("mine"));
    EXPECT_TRUE(readFile(folder + pad(nid) + QStringLiteral("-Eins (2).m3u")).startsWith("#Tavolier-M3U"));
    EXPECT_FALSE(flagged(nid));
}

// A stick whose file system gives no identity of its own (NTFS through
// ntfs-3g, FAT through fusefat: only the device number FUSE hands the
// mount, which a replug moves and another stick may get), with the backup
// folder at its top folder. The folder is known by the name the station
// wrote into its record: three replugs through other devices find it again,
// with no folder or backup beside. Unplugged (the empty mount point stands
// at its path) or swapped for another stick, it cannot be proven the
// recorded one: nothing is made there, every playlist keeps its flag, and
// the log says so and how to go on in a folder on purpose. The stick back,
// the run goes on in it.
TEST_F(RollwardenTest, AStickWithoutAnIdentityOfItsOwnIsKnownByTheNameTheStationWroteThere)
{
    for (const test::FuseImageDisk::Kind kind :
         {test::FuseImageDisk::Kind::Ntfs, test::FuseImageDisk::Kind::Fat}) {
        SCOPED_TRACE(test::FuseImageDisk::name(kind));
        test::FuseImageDisk disk(kind, 32 << 20);
        if (!backUpOnto(test::FuseImageDisk::name(kind), disk.mounted(), disk.reason(), disk.path()))
            continue;
        const QList<int> groups{db->addGroup(QStringLiteral("G")), db->addGroup(QStringLiteral("H"))};
        const QList<int> lists = addFlaggedIn(groups, 4);
        ASSERT_TRUE(run()) << readFile(data + QStringLiteral("/Taskherald.log")).toStdString();
        const QStringList folders{pad(groups[0]) + QStringLiteral("-G"),
                                  pad(groups[1]) + QStringLiteral("-H")};
        const QStringList top = entries(backup);
        ASSERT_EQ(QSet<QString>(top.cbegin(), top.cend()),
                  QSet<QString>({folders[0], folders[1], recordName()}));

        auto changeAndRun = [&](const char *what) {
            SCOPED_TRACE(what);
            expectEachWrittenAnewInPlace(top, lists);
        };
        for (const char *replug : {"first replug", "second replug", "third replug"}) {
            ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();

            changeAndRun(replug);
        }

        // Not the recorded folder: nothing written, the flags kept, said once
        // (the empty mount point, where the disk under it has an identity of
        // its own, as a folder on another disk).
        auto refused = [&](const char *what) {
            SCOPED_TRACE(what);
            db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
            flagAll();
            const QStringList there = entries(backup);
            QFile::remove(data + QStringLiteral("/Taskherald.log"));
            QStringList log;
            EXPECT_FALSE(run(&log));
            EXPECT_EQ(log, QStringList{QStringLiteral("Save Playlist: Error #76")});
            const QString jobLog = QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.log")));
            EXPECT_TRUE(
                jobLog.contains(
                    QStringLiteral("Der Sicherungsordner %1 ist nicht der, in dem zuletzt gesichert wurde")
                        .arg(backup)) ||
                jobLog.contains(QStringLiteral("Der Sicherungsordner %1 liegt auf einem anderen Datenträger")
                                    .arg(backup)))
                << jobLog.toStdString();
            EXPECT_TRUE(jobLog.contains(QStringLiteral("PlaylistverzeichnisNew"))) << jobLog.toStdString();
            EXPECT_EQ(entries(backup), there);
            for (const int nid : std::as_const(lists))
                EXPECT_TRUE(flagged(nid)) << nid;
        };
        ASSERT_TRUE(disk.unmount()) << disk.reason().toStdString();
        refused("unplugged");
        ASSERT_TRUE(disk.swapForAnother()) << disk.reason().toStdString();
        refused("another stick");
        ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
        changeAndRun("the stick back");

        // A group renamed: its folder is renamed, as where the file system
        // knows the rename flags, with what is in it.
        const QStringList inFolder = entries(backup + folders[0]);
        renameGroup(groups[0], QStringLiteral("Neu"));
        flagAll();
        QStringList log;
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Rename Folder: ") + folders[0] + QStringLiteral(" --> ") +
                                 pad(groups[0]) + QStringLiteral("-Neu")))
            << log.join(u'\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(backup + folders[0]));
        EXPECT_EQ(entries(backup + pad(groups[0]) + QStringLiteral("-Neu")), inFolder);
        EXPECT_EQ(entries(backup).size(), top.size());
        for (const int nid : std::as_const(lists))
            EXPECT_FALSE(flagged(nid)) << nid;
    }
}

// A copy of the backup folder (cp -a, as a copy of the data folder that
// holds it has it), run into at its new place: its record names the folder
// it was copied from and is not taken, but a file that still holds the
// bytes that record names is the backup's and is written anew in place. A
// file a person edited is never changed in place, in the copy as in the
// original folder: the backup goes beside it.
TEST_F(RollwardenTest, AnEditedBackupFileIsNeverWrittenOverInACopyOfTheBackupFolder)
{
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "a copy" : "the original folder");
        freshCase(copy ? QStringLiteral("original-of-copy") : QStringLiteral("original"));
        const int grid = db->addGroup(QStringLiteral("G"));
        const int edited = addFlagged(QStringLiteral("Edited"), grid);
        const int kept = addFlagged(QStringLiteral("Kept"), grid);
        ASSERT_TRUE(run());
        if (copy) {
            const QString to = test::freshDir(QStringLiteral("copy")) + QStringLiteral("/Playlisten");
            QProcess cp;
            cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), QDir::cleanPath(backup), to});
            ASSERT_TRUE(cp.waitForFinished(60000));
            ASSERT_EQ(cp.exitCode(), 0);
            backup = to + QLatin1Char('/');
            setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
        }
        const QString folder = backup + pad(grid) + QStringLiteral("-G/");
        const QString editedFile = folder + pad(edited) + QStringLiteral("-Edited.m3u");
        const QString keptFile = folder + pad(kept) + QStringLiteral("-Kept.m3u");
        const QByteArray mine = readFile(editedFile) + "#mine\n";
        writeFile(editedFile, mine);
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(editedFile).constData(), &before), 0);
        const QByteArray keptBefore = readFile(keptFile);
        db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
        flagAll();

        QStringList log;
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(readFile(editedFile), mine);
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(editedFile).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(
            readFile(folder + pad(edited) + QStringLiteral("-Edited (2).m3u")).startsWith("#Tavolier-M3U"));
        EXPECT_TRUE(readFile(keptFile) != keptBefore);
        EXPECT_EQ(entries(folder).size(), 3) << entries(folder).join(u' ').toStdString();
        EXPECT_FALSE(flagged(edited));
        EXPECT_FALSE(flagged(kept));
    }
}

// A write that fails because the backup folder's disk is full, or was made
// read-only, names that cause on the line of each file it leaves unwritten;
// the flags stay.
TEST_F(RollwardenTest, EachFileLeftUnwrittenNamesTheCause)
{
    struct Case {
        const char *name;
        std::function<bool(test::SmallFileSystem &)> fail;
        QString cause;
    };
    const QList<Case> cases{
        {"full", [](test::SmallFileSystem &disk) { return disk.fill(0); },
         QStringLiteral("Datenträger voll")},
        {"read-only", [](test::SmallFileSystem &disk) { return disk.setReadOnly(true); },
         QStringLiteral("Datenträger schreibgeschützt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::SmallFileSystem disk(8 << 20);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason().toStdString();
        db = std::make_unique<test::FixtureDb>();
        setGlobal(QStringLiteral("DBName"), db->path());
        backup = disk.path() + QStringLiteral("/Playlisten/");
        setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
        const int grid = db->addGroup(QStringLiteral("G"));
        const QList<int> lists = addFlaggedMany(QStringLiteral("L"), grid, 40);
        ASSERT_TRUE(run());
        db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
        flagAll();
        ASSERT_TRUE(c.fail(disk));
        QStringList log;
        run(&log);
        const QStringList files = log.filter(QStringLiteral(".m3u"));
        EXPECT_FALSE(files.isEmpty()) << log.join(u'\n').toStdString();
        const QString jobLog = QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.log")));
        const QStringList lines = jobLog.split(u'\n').filter(QStringLiteral(".m3u"));
        EXPECT_FALSE(lines.isEmpty());
        for (const QString &line : lines)
            EXPECT_TRUE(line.contains(c.cause) || !line.contains(QStringLiteral("nicht geschrieben")))
                << line.toStdString();
        EXPECT_FALSE(lines.filter(c.cause).isEmpty()) << jobLog.toStdString();
        for (const int nid : lists)
            EXPECT_TRUE(flagged(nid)) << nid;
        if (std::string(c.name) == "read-only")
            disk.setReadOnly(false);
        QFile::remove(data + QStringLiteral("/Taskherald.log"));
    }
}

// The backup folder on a share, through sshfs (whose hard links show
// another inode number than their file) and SMB through smbnetfs (which
// refuses to rename or remove an open file, and sets a write's time late):
// the first backup and each later one are made on the first run with no
// notice, also after the share was mounted again, and no folder or file
// goes beside.
TEST_F(RollwardenTest, ABackupFolderOnAShareTakesEachBackupOnItsFirstRun)
{
    for (const test::FuseFileSystem::Kind kind : test::FuseFileSystem::kShareKinds) {
        SCOPED_TRACE(test::FuseFileSystem::nameOf(kind));
        test::FuseFileSystem share(kind);
        if (!backUpOnto(test::FuseFileSystem::nameOf(kind), share.mounted(), share.reason(), share.path()))
            continue;
        const QList<int> groups{db->addGroup(QStringLiteral("G")), db->addGroup(QStringLiteral("H"))};
        const QList<int> lists = addFlaggedIn(groups, 6);
        QStringList log;
        ASSERT_TRUE(run(&log)) << readFile(data + QStringLiteral("/Taskherald.log")).toStdString();
        EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();
        for (const int nid : std::as_const(lists))
            EXPECT_FALSE(flagged(nid)) << nid;
        const QStringList top = entries(backup);
        EXPECT_EQ(entries(backup + pad(groups[0]) + QStringLiteral("-G")).size(), 3);
        expectEachWrittenAnewInPlace(top, lists);
        ASSERT_TRUE(share.mountInSamePort()) << share.reason().toStdString();
        expectEachWrittenAnewInPlace(top, lists);
        ASSERT_TRUE(share.mountThroughAnotherDevice()) << share.reason().toStdString();
        expectEachWrittenAnewInPlace(top, lists);
    }
}

// A FAT or exFAT stick put back into the same port comes back under the
// same device number, and its top folder looks the same, but its driver
// numbers folders and files anew with each mount, in the order they are
// looked up: after each replug the group folders have each other's
// numbers. Three replugs find every group folder again, with no folder or
// backup beside. A folder a person put in the place of a group's folder
// meanwhile, holding nothing of the backup's, is not the backup's, even
// with the number the group's folder had: nothing is written into it, and
// the group's backups go beside it.
TEST_F(RollwardenTest, AStickBackInTheSamePortIsKnownByWhatItHoldsNotByTheNumbersItsDriverHandsOut)
{
    onEachStick([&](test::FuseFileSystem &disk) {
        const QList<int> groups{db->addGroup(QStringLiteral("G")), db->addGroup(QStringLiteral("H"))};
        const QList<int> lists = addFlaggedIn(groups, 4);
        ASSERT_TRUE(run()) << readFile(data + QStringLiteral("/Taskherald.log")).toStdString();
        QStringList order{pad(groups[0]) + QStringLiteral("-G"), pad(groups[1]) + QStringLiteral("-H")};
        const QStringList top = entries(backup);
        for (const char *replug : {"first replug", "second replug", "third replug"}) {
            SCOPED_TRACE(replug);
            std::reverse(order.begin(), order.end());
            ASSERT_TRUE(disk.mountInSamePort(order)) << disk.reason().toStdString();
            expectEachWrittenAnewInPlace(top, lists);
        }

        // G's folder replaced by a person's of the same name; back in the
        // same port, looked up in the order of the last run.
        const QString folder = backup + pad(groups[0]) + QStringLiteral("-G");
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().mkdir(folder));
        writeFile(folder + QStringLiteral("/notes.txt"), "mine");
        ASSERT_TRUE(disk.mountInSamePort(order)) << disk.reason().toStdString();
        db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
        flagAll();
        QStringList log;
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("notes.txt")});
        EXPECT_EQ(readFile(folder + QStringLiteral("/notes.txt")), QByteArray("mine"));
        const QString beside = pad(groups[0]) + QStringLiteral("-G (2)");
        EXPECT_TRUE(
            log.contains(QStringLiteral("Save Playlist: ") + pad(groups[0]) +
                         QStringLiteral("-G: gehört nicht zur Sicherung, die Gruppe %1 wird in %2 gesichert")
                             .arg(groups[0])
                             .arg(beside)))
            << log.join(u'\n').toStdString();
        EXPECT_EQ(entries(backup + beside).size(), 2);
        for (const int nid : std::as_const(lists))
            EXPECT_FALSE(flagged(nid)) << nid;
    });
}

// A group renamed in letter case only: on a FAT or exFAT stick, whose names
// are the same in any case, its folder is renamed all the same (and logged),
// with what is in it, and no folder goes beside.
TEST_F(RollwardenTest, AGroupRenamedInLetterCaseOnlyRenamesItsFolderOnAStick)
{
    onEachStick([&](test::FuseFileSystem &) {
        const int grid = db->addGroup(QStringLiteral("Gruppe"));
        const QList<int> lists{addFlagged(QStringLiteral("Eins"), grid),
                               addFlagged(QStringLiteral("Zwei"), grid)};
        ASSERT_TRUE(run());
        const QString before = pad(grid) + QStringLiteral("-Gruppe");
        const QString after = pad(grid) + QStringLiteral("-gruppe");
        const QStringList inFolder = entries(backup + before);
        ASSERT_EQ(inFolder.size(), 2);
        renameGroup(grid, QStringLiteral("gruppe"));
        flagAll();
        QStringList log;
        ASSERT_TRUE(run(&log));
        EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();
        EXPECT_TRUE(
            log.contains(QStringLiteral("Rename Folder: ") + before + QStringLiteral(" --> ") + after))
            << log.join(u'\n').toStdString();
        EXPECT_EQ(entries(backup), (QStringList{recordName(), after}));
        EXPECT_EQ(entries(backup + after), inFolder);
        for (const int nid : lists)
            EXPECT_FALSE(flagged(nid)) << nid;
    });
}

// The first run in a backup folder could not put its record there (its disk
// refused the write). The station knows all the same that it tried that
// folder, on its disk: with the disk not mounted, its empty mount point is
// never written into; the playlists keep their flags and the log says why.
// With the disk back, the run goes on in it.
TEST_F(RollwardenTest, ABackupFolderTheStationCouldNotRecordInIsStillKnownToLieOnItsOwnDisk)
{
    test::LoopFileSystem disk(QStringLiteral("ext4"), 16 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    backup = disk.path() + QLatin1Char('/');
    setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
    const int grid = db->addGroup(QStringLiteral("G"));
    const QList<int> lists{addFlagged(QStringLiteral("Eins"), grid),
                           addFlagged(QStringLiteral("Zwei"), grid)};
    safewrite::setWriteSeam([](safewrite::WriteStep step, const QString &target) {
        return step == safewrite::Written && target.endsWith(QStringLiteral(".record"))
                   ? safewrite::SeamAction::Fail
                   : safewrite::SeamAction::Go;
    });
    const bool first = run();
    safewrite::setWriteSeam(nullptr);
    EXPECT_FALSE(first);
    for (const int nid : lists)
        ASSERT_TRUE(flagged(nid)) << nid;

    ASSERT_TRUE(disk.unmount()) << disk.reason().toStdString();
    QFile::remove(data + QStringLiteral("/Taskherald.log"));
    expectRefusedAsOnAnotherDisk(lists);

    ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
    QStringList log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(log.filter(QStringLiteral("#")), QStringList()) << log.join(u'\n').toStdString();
    EXPECT_EQ(entries(backup + pad(grid) + QStringLiteral("-G")).size(), 2);
    for (const int nid : lists)
        EXPECT_FALSE(flagged(nid)) << nid;
}

// A file far larger than any backup, at a backup file's name in a copy of
// the backup folder (whose record names the folder it was copied from): it
// is not the backup's, and it is never read whole into memory; the backup
// goes beside it. The run's summary counts the playlists backed up, and no
// old file is said deleted that stays.
TEST_F(RollwardenTest, AHugeFileAtABackupsNameIsNotTheBackupsAndIsNeverHeldInMemory)
{
    const int grid = db->addGroup(QStringLiteral("G"));
    const int huge = addFlagged(QStringLiteral("Huge"), grid);
    const int plain = addFlagged(QStringLiteral("Plain"), grid);
    ASSERT_TRUE(run());
    const QString copy = test::freshDir(QStringLiteral("copy")) + QStringLiteral("/Playlisten");
    ASSERT_TRUE(safewrite::copyFolder(backup, copy));
    backup = copy + QLatin1Char('/');
    setGlobal(QStringLiteral("PlaylistVerzeichnis"), backup);
    const QString folder = backup + pad(grid) + QStringLiteral("-G/");
    const QString hugeFile = folder + pad(huge) + QStringLiteral("-Huge.m3u");
    constexpr qint64 kHuge = qint64(2) << 30;
    {
        QFile file(hugeFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(kHuge)); // sparse: no room taken on the disk
    }
    db->open().Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
    flagAll();

    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    ProgramContext context;
    frmRollwarden form(context);
    QSignalSpy finished(&form, &frmRollwarden::finished);
    form.Form_Load({QStringLiteral("123456789")});
    ASSERT_TRUE(finished.wait(120000));
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // The peak of the process (in KiB) grew by far less than the file's size.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L << 10);
    EXPECT_EQ(QFileInfo(hugeFile).size(), kHuge);
    EXPECT_TRUE(readFile(folder + pad(huge) + QStringLiteral("-Huge (2).m3u")).startsWith("#Tavolier-M3U"));
    EXPECT_FALSE(flagged(huge));
    EXPECT_FALSE(flagged(plain));
    // The copied record, another folder's, is said once.
    EXPECT_EQ(form.done().what, QStringLiteral("2 playlists backed up, 1 failures logged"));
    const QString jobLog = QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.log")));
    EXPECT_FALSE(jobLog.contains(QStringLiteral("Delete old Playlist"))) << jobLog.toStdString();
}
