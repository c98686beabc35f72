// The commit of staged rows into the library and every duplicate outcome.
#include "importer/IntakeCommit.h"
#include "foundation/PhoneticKey.h"
#include "importer/AudioFileReader.h"
#include "importer/Mp3Intake.h"
#include "importer/ReadFilesController.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/jet/Database.h"
#include "platform/shell/Drives.h"
#include "platform/shell/Shell.h"
#include "tests/importer/IntakeFixture.h"
#include "tests/support/MisfitSettings.h"
#include "tests/support/ProgramRuns.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tvl::test {
namespace {

// Tests the commit that moves staged rows from temp_mp3import into db_all, through
// Mp3Intake::ImportBereich directly and through IntakeCommit::run as the import window drives it.
// The helpers build staging rows, library rows and files on disk, configure an Mp3Intake with its
// move and delete switches and a log file in the data folder, and read that log back line by line.
// Each test stages rows, sometimes installs SQLite triggers, fake mount tables or a trash fault,
// runs one commit, then checks table counts, files on disk, counters and log lines. Drive sources
// and the trash fault are process-wide settings, so tests that change them set them again before
// the next case or on exit.
class CommitTest : public IntakeTest {
protected:
    // A staged row for a file (made when it is not there), with the file's
    // size and modification time as a scan stages them; values beyond the
    // basics through more.
    void stage(const QString &fid, const QString &path, const QVariantMap &more = {})
    {
        // The file is made only when it is missing, so a file written earlier keeps its contents;
        // size and time are read afterwards, so the row always matches the file as it is now.
        if (!QFileInfo::exists(path))
            file(path);
        const QFileInfo info(path);
        QVariantMap row{{QStringLiteral("FID"), fid},
                        {QStringLiteral("DLen"), info.size()},
                        {QStringLiteral("DTSDatei"), info.lastModified()},
                        {QStringLiteral("Titel"), QStringLiteral("Staged Title")},
                        {QStringLiteral("Interpret"), QStringLiteral("Staged Artist")},
                        {QStringLiteral("Album"), QStringLiteral("Staged Album")},
                        {QStringLiteral("Path"), QFileInfo(path).absolutePath() + u'/'},
                        {QStringLiteral("DName"), QFileInfo(path).fileName()},
                        {QStringLiteral("DTimeMsec"), 3030},
                        {QStringLiteral("DriveTyp"), 2},
                        {QStringLiteral("DriveName"), QStringLiteral("NEWDISK")}};
        // QVariantMap::insert replaces an existing key, so extra values override the basics, e.g.
        // an empty Interpret replaces "Staged Artist".
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            row.insert(it.key(), it.value());
        db->insert(QStringLiteral("temp_mp3import"), row);
    }
    // Library row for a path with a title, artist and drive name that differ from the staged ones,
    // so the duplicate log can tell old from new; no file is created here.
    void library(const QString &fid, const QString &path, int durationMs = 3030)
    {
        db->insert(QStringLiteral("db_all"), {{QStringLiteral("FID"), fid},
                                              {QStringLiteral("Titel"), QStringLiteral("Old Title")},
                                              {QStringLiteral("Interpret"), QStringLiteral("Old Artist")},
                                              {QStringLiteral("Path"), QFileInfo(path).absolutePath() + u'/'},
                                              {QStringLiteral("DName"), QFileInfo(path).fileName()},
                                              {QStringLiteral("DTimeMsec"), durationMs},
                                              {QStringLiteral("DriveTyp"), 2},
                                              {QStringLiteral("DriveName"), QStringLiteral("OLDDISK")}});
    }
    // Creates the parent directories and overwrites any contents; the default 5000 bytes match the
    // 5000-byte library copy used for a true second copy.
    QString file(const QString &path, const QByteArray &bytes = QByteArray(5000, 'm'))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // The switches are narrowed to qint16 as the fields hold them; the log goes to the file that
    // logLines reads.
    Mp3Intake intake(int verschieben, int loeschen)
    {
        Mp3Intake m;
        m.setDBName(db->path());
        m.iDateienVerschieben = qint16(verschieben);
        m.iDateienLoeschen = qint16(loeschen);
        m.LogFileName = context->dataPath() + QStringLiteral("/Import_test.log");
        return m;
    }
    QStringList logLines()
    {
        QFile f(context->dataPath() + QStringLiteral("/Import_test.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The log separates lines with CRLF; empty pieces are dropped, so a trailing CRLF adds no
        // empty line, and a missing log gives an empty list.
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    QString trashed(const QString &name)
    {
        // Location of a trashed file under the freedesktop trash layout in the test's
        // XDG_DATA_HOME.
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/") + name;
    }
};

TEST_F(CommitTest, RowsWithPhoneticRowsQueuedAndStagingEmptied)
{
    stage(QStringLiteral("757000000001"), music + QStringLiteral("/a.mp3"),
          {{QStringLiteral("Interpret"), QStringLiteral("Die Ärzte")},
           {QStringLiteral("Titel"), QStringLiteral("Westerland")}});
    // Empty artist, title and album, so this row must produce no phonetic index rows.
    stage(QStringLiteral("757000000002"), music + QStringLiteral("/b.mp3"),
          {{QStringLiteral("Interpret"), QString()},
           {QStringLiteral("Titel"), QString()},
           {QStringLiteral("Album"), QString()}});
    QList<int> values;
    int max = 0;
    Mp3Intake m = intake(0, 0);
    ASSERT_TRUE(m.ImportBereich([&](int v) { max = v; }, [&](int v) { values << v; }));
    // The maximum is the row count plus one: 2 rows give 3, as 250 rows give 251 below.
    EXPECT_EQ(max, 3);
    // A value is reported at the first row and a final 0; with only 2 rows no further multiple of
    // 100 is reached.
    EXPECT_EQ(values, (QList<int>{0, 0}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from db_all")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import")), 0);
    // Each committed row is also queued in db_edit.
    EXPECT_EQ(count(QStringLiteral("select count(*) from db_edit")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from index_phonetic_all where fid='757000000002'")), 0);
    // One index row per word: "Die Ärzte" gives two interpret rows, "Westerland" one titel row,
    // "Staged Album" two album rows.
    EXPECT_EQ(column(QStringLiteral(
                  "select field from index_phonetic_all where fid='757000000001' order by field")),
              (QVariantList{QStringLiteral("album"), QStringLiteral("album"), QStringLiteral("interpret"),
                            QStringLiteral("interpret"), QStringLiteral("titel")}));
    EXPECT_EQ(m.duplicates(), 0);
}

// Rows staged by an earlier run (no identity of this run's scan): only a file
// of the size and modification time its row was staged with is committed.
TEST_F(CommitTest, RowsOfAnEarlierRunAreCommittedOnlyForUnchangedFiles)
{
    const QString kept = music + QStringLiteral("/kept.mp3"),
                  touched = music + QStringLiteral("/touched.mp3"),
                  grown = music + QStringLiteral("/grown.mp3"), gone = music + QStringLiteral("/gone.mp3");
    int n = 0;
    for (const QString &path : {kept, touched, grown, gone})
        stage(QStringLiteral("75700000000%1").arg(++n), path);
    // Opening for writing is needed to set the time; the contents are not touched, so only the
    // modification time differs, by 60 seconds.
    QFile moved(touched);
    ASSERT_TRUE(moved.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        moved.setFileTime(QFileInfo(touched).lastModified().addSecs(-60), QFileDevice::FileModificationTime));
    moved.close();
    // Rewritten with one byte more, so the size no longer matches its staged DLen of 5000.
    file(grown, QByteArray(5001, 'm'));
    ASSERT_TRUE(QFile::remove(gone));

    Mp3Intake m = intake(0, 0);
    m.DataPath = context->dataPath();
    ASSERT_TRUE(m.ImportBereich({}, {}));
    EXPECT_EQ(column(QStringLiteral("select dname from db_all")), QVariantList{QStringLiteral("kept.mp3")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import")), 0);
    // The three rows whose files changed or vanished are counted as left out, and their rows still
    // leave the staging table.
    EXPECT_EQ(m.leftOut(), 3);
}

TEST_F(CommitTest, ProgressEveryHundredRows)
{
    {
        jet::Database conn = db->open();
        conn.BeginTrans();
        // 250 rows are inserted in one transaction with only the columns the commit needs; each
        // file holds one byte.
        for (int i = 0; i < 250; ++i) {
            const QFileInfo made(file(music + QStringLiteral("/%1.mp3").arg(i), "m"));
            // The FID pads i to five digits, e.g. 7 gives "757000000007", twelve characters like
            // the other test FIDs.
            conn.Execute(
                QStringLiteral("insert into temp_mp3import (FID, Titel, Path, DName, DLen, DTSDatei) "
                               "values (?, 'T', ?, ?, ?, ?)"),
                {QStringLiteral("7570000%1").arg(i, 5, 10, QLatin1Char('0')), music + u'/', made.fileName(),
                 made.size(), made.lastModified()});
        }
        conn.CommitTrans();
    }
    QList<int> values;
    int max = 0;
    Mp3Intake m = intake(0, 0);
    ASSERT_TRUE(m.ImportBereich([&](int v) { max = v; }, [&](int v) { values << v; }));
    EXPECT_EQ(max, 251);
    // Progress at rows 0, 100 and 200, then a closing 0; a row count of 250 never reaches 300.
    EXPECT_EQ(values, (QList<int>{0, 100, 200, 0}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from db_all")), 250);
}

TEST_F(CommitTest, InterruptedCommitLosesNothingAndRepeatsNothing)
{
    // The third row is refused for a reason other than a duplicate: by the
    // library itself, or after its copy, when it is to leave the staging
    // table. Either way that row is undone whole while the rows before it
    // stay committed.
    const char *const refusals[] = {
        "CREATE TRIGGER refuse BEFORE INSERT ON db_all WHEN NEW.Titel = 'Boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END",
        "CREATE TRIGGER refuse BEFORE DELETE ON temp_mp3import WHEN OLD.FID = '757000000003' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END",
    };
    for (const char *refusal : refusals) {
        SCOPED_TRACE(refusal);
        {
            // Every pass starts from the same four staged rows; the connection closes at the end
            // of the block, before staging.
            jet::Database conn(db->path());
            for (const char *table : {"db_all", "index_phonetic_all", "temp_mp3import"})
                conn.Execute(QStringLiteral("delete from ") + QLatin1String(table));
        }
        for (int i = 1; i <= 4; ++i)
            stage(QStringLiteral("75700000000%1").arg(i), music + QStringLiteral("/%1.mp3").arg(i),
                  {{QStringLiteral("Titel"),
                    i == 3 ? QStringLiteral("Boom") : QStringLiteral("Fine %1").arg(i)}});
        // The trigger is created through the SQLite C API on its own connection, which stays open
        // until the trigger is dropped.
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(db->path()).constData(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, refusal, nullptr, nullptr, nullptr), SQLITE_OK);
        Mp3Intake m = intake(0, 0);
        QString error;
        // A refusal that is not a duplicate fails the whole call and fills the error text.
        EXPECT_FALSE(m.ImportBereich({}, {}, &error));
        EXPECT_FALSE(error.isEmpty());
        // Rows 1 and 2 were committed before row 3 was refused, and row 4 was never reached.
        EXPECT_EQ(m.InsertRowCount_DB_ALL(), 2);
        EXPECT_EQ(column(QStringLiteral("select fid from db_all order by fid")),
                  (QVariantList{QStringLiteral("757000000001"), QStringLiteral("757000000002")}));
        EXPECT_EQ(column(QStringLiteral("select fid from temp_mp3import order by fid")),
                  (QVariantList{QStringLiteral("757000000003"), QStringLiteral("757000000004")}));
        // Row 3's index rows are undone together with its library row, while row 2 keeps its own.
        EXPECT_EQ(count(QStringLiteral("select count(*) from index_phonetic_all where fid='757000000003'")),
                  0);
        EXPECT_GT(count(QStringLiteral("select count(*) from index_phonetic_all where fid='757000000002'")),
                  0);

        ASSERT_EQ(sqlite3_exec(raw, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        // With the trigger gone a second run commits rows 3 and 4; rows 1 and 2 already left
        // staging, so none is seen as a duplicate.
        Mp3Intake again = intake(0, 0);
        ASSERT_TRUE(again.ImportBereich({}, {}));
        EXPECT_EQ(count(QStringLiteral("select count(*) from db_all")), 4);
        EXPECT_EQ(again.duplicates(), 0);
        EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import")), 0);
    }
}

TEST_F(CommitTest, ARefusedIndexRowIsSkipped)
{
    stage(QStringLiteral("757000000001"), music + QStringLiteral("/1.mp3"),
          {{QStringLiteral("Titel"), QStringLiteral("Boom Bang")}});
    stage(QStringLiteral("757000000002"), music + QStringLiteral("/2.mp3"));
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db->path()).constData(), &raw), SQLITE_OK);
    // The first phonetic key of "Boom" is the key of the title's first word "Boom Bang"; only
    // index rows with that key are refused.
    const QString refused = PhoneticKey(QStringLiteral("Boom")).split(u' ').first();
    const QByteArray trigger =
        "CREATE TRIGGER refuse BEFORE INSERT ON index_phonetic_all WHEN NEW.phonetic = '" + refused.toUtf8() +
        "' BEGIN SELECT RAISE(ABORT, 'refused'); END";
    ASSERT_EQ(sqlite3_exec(raw, trigger.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    Mp3Intake m = intake(0, 0);
    // A refused index row does not fail the commit: both tracks reach the library and staging is
    // emptied.
    ASSERT_TRUE(m.ImportBereich({}, {}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from db_all")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import")), 0);
    // The track keeps its other index rows: artist, album and the title's
    // second word.
    EXPECT_EQ(count(QStringLiteral("select count(*) from index_phonetic_all where fid='757000000001' and "
                                   "phonetic = '") +
                    refused + u'\''),
              0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from index_phonetic_all where fid='757000000001' and "
                                   "field = 'titel'")),
              1);
    EXPECT_GT(count(QStringLiteral("select count(*) from index_phonetic_all where fid='757000000001' and "
                                   "field = 'interpret'")),
              0);
}

TEST_F(CommitTest, DuplicateOutcomes)
{
    // A fake mount table lists this directory as an nfs4 mount, so files under it belong to a
    // network drive; the sysfs root is moved away from the real system.
    const QString network = freshDir(QStringLiteral("nfs"));
    QFile table(freshDir(QStringLiteral("mtab")) + QStringLiteral("/mounts"));
    table.open(QIODevice::WriteOnly);
    table.write("overlay / overlay rw 0 0\nserver:/music " + network.toUtf8() + " nfs4 rw 0 0\n");
    table.close();
    shell::DriveSources sources;
    sources.mountTable = table.fileName();
    sources.sysfsRoot = network + QStringLiteral("/nosys");
    shell::setDriveSources(sources);

    // The checks below index the counters by outcome, so outcome values 0 to 3 must stand for not
    // imported, trashed, moved and trash failed in that order.
    struct Case {
        const char *name;
        int verschieben, loeschen;
        bool libraryFilePresent;
        const char *where; // library file: "local", "network", "same" (the staged file), "link"
        bool sizeDiffers;
        bool trashFault;
        int outcome;
    };
    // Move on and library file absent: the row is relocated; delete off, sizes differing, or the
    // library file being the staged file under any path: not imported; trash refused or network
    // drive: trash failed.
    const Case cases[] = {
        {"both off", 0, 0, true, "local", false, false, Mp3Intake::NotImported},
        {"moved file", 1, 0, false, "local", false, false, Mp3Intake::Moved},
        {"present, no trash", 1, 0, true, "local", false, false, Mp3Intake::NotImported},
        {"second copy", 1, 1, true, "local", false, false, Mp3Intake::Trashed},
        {"different size", 1, 1, true, "local", true, false, Mp3Intake::NotImported},
        {"same file", 1, 1, true, "same", false, false, Mp3Intake::NotImported},
        {"same file by a link", 1, 1, true, "link", false, false, Mp3Intake::NotImported},
        {"trash fails", 1, 1, true, "local", false, true, Mp3Intake::TrashFailed},
        {"network", 1, 1, true, "network", false, false, Mp3Intake::TrashFailed},
    };
    int n = 0;
    for (const Case &c : cases) {
        ++n;
        // Two-digit case number after a ten-digit prefix gives twelve characters, e.g. case 3
        // gives "757000000103".
        const QString fid = QStringLiteral("7570000001%1").arg(n, 2, 10, QLatin1Char('0'));
        // A Cyrillic file name checks that non-ASCII paths survive the file system and the log.
        const QString stagedFile = file(music + QStringLiteral("/case%1/Новая песня.mp3").arg(n));
        QString libraryFile = (QString::fromLatin1(c.where) == u"network" ? network : music) +
                              QStringLiteral("/case%1/old/song.mp3").arg(n);
        if (QString::fromLatin1(c.where) == u"same")
            libraryFile = stagedFile;
        if (QString::fromLatin1(c.where) == u"link") {
            // linkN is a symlink to caseN, so the library path reaches the staged file by another
            // name.
            QFile::link(music + QStringLiteral("/case%1").arg(n), music + QStringLiteral("/link%1").arg(n));
            libraryFile = music + QStringLiteral("/link%1/Новая песня.mp3").arg(n);
        }
        // The same and link cases need no file of their own, since their library path already
        // leads to the staged file.
        if (c.libraryFilePresent && libraryFile != stagedFile && QString::fromLatin1(c.where) != u"link")
            file(libraryFile, QByteArray(c.sizeDiffers ? 4000 : 5000, 'o'));
        library(fid, libraryFile);
        stage(fid, stagedFile);
        // A fault hook returning true for every path makes trashing fail; null removes the hook
        // for the other cases.
        shell::setTrashFault(c.trashFault
                                 ? std::function<bool(const QString &)>([](const QString &) { return true; })
                                 : nullptr);
        // Removing the log keeps lines of earlier cases out of this case's checks.
        QFile::remove(context->dataPath() + QStringLiteral("/Import_test.log"));

        Mp3Intake m = intake(c.verschieben, c.loeschen);
        ASSERT_TRUE(m.ImportBereich({}, {})) << c.name;
        const int counts[] = {m.CountRecNichtVerarbeitet, m.CountRecInPapierkorb, m.CountRecVerschoben,
                              m.CountRecInPapierkorbError};
        for (int o = 0; o < 4; ++o)
            EXPECT_EQ(counts[o], o == c.outcome ? 1 : 0) << c.name << " outcome " << o;
        EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import")), 0) << c.name;
        // The staged file is kept in every outcome; only the library copy can go.
        EXPECT_TRUE(QFile::exists(stagedFile)) << c.name;
        const bool libraryFileGone = c.outcome == Mp3Intake::Trashed;
        if (c.libraryFilePresent) {
            EXPECT_EQ(QFile::exists(libraryFile), !libraryFileGone) << c.name;
        }

        const QStringList log = logLines();
        ASSERT_GE(log.size(), 3) << c.name;
        // Every log entry starts with a separator of 81 dashes.
        EXPECT_EQ(log[0], QString(81, u'-'));
        const QString newSide = QStringLiteral("Staged Artist / Staged Title ---> ") + stagedFile;
        const QString oldSide = QStringLiteral("Old Artist / Old Title ---> ") + libraryFile;
        switch (c.outcome) {
        case Mp3Intake::NotImported:
            EXPECT_EQ(log,
                      (QStringList{log[0], QStringLiteral("Doppelte Datei konnte nicht importiert werden"),
                                   QStringLiteral("Alt (") + fid + QStringLiteral(") : ") + oldSide,
                                   QStringLiteral("Neu (") + fid + QStringLiteral(") : ") + newSide}))
                << c.name;
            break;
        case Mp3Intake::Moved:
            // The moved entry writes "Neu: (" with a colon, unlike the "Neu (" of a duplicate that
            // was not imported.
            EXPECT_EQ(log[3], QStringLiteral("Neu: (") + fid + QStringLiteral(") : ") + newSide);
            // The library row now points at the staged file and takes the staged drive name.
            EXPECT_EQ(
                column(QStringLiteral("select path || dname || '|' || drivename from db_all where fid='") +
                       fid + u'\''),
                QVariantList{stagedFile + QStringLiteral("|NEWDISK")});
            break;
        case Mp3Intake::Trashed:
            EXPECT_EQ(log[2], QStringLiteral("Vorhanden: ") + newSide);
            EXPECT_EQ(log[3], QStringLiteral("Gelöscht:  ") + oldSide);
            EXPECT_TRUE(QFile::exists(trashed(QStringLiteral("song.mp3"))));
            break;
        case Mp3Intake::TrashFailed:
            // Other causes still write some non-empty reason on the third line.
            EXPECT_EQ(log[1], QStringLiteral("Doppelte Datei konnte nicht in Papierkorb geschoben werden"));
            if (QString::fromLatin1(c.where) == u"network")
                EXPECT_EQ(log[2],
                          QStringLiteral(
                              "Dateien von Netzlaufwerken können nicht in den Papierkob verschoben werden."));
            else
                EXPECT_FALSE(log[2].isEmpty());
            break;
        }
    }
    // Restores the default drive sources for later tests.
    shell::setDriveSources(shell::DriveSources());
}

// A line break in a title or a file name would put a line into the
// duplicate log that reads as a line of its own: it is escaped.
TEST_F(CommitTest, TheDuplicateLogKeepsLineBreaksOfNamesOnTheirLine)
{
    const QString fid = QStringLiteral("757000000301");
    // A carriage return inside the file name itself.
    const QString stagedFile = file(music + QStringLiteral("/two\rlines.mp3"));
    library(fid, music + QStringLiteral("/old.mp3"));
    stage(fid, stagedFile, {{QStringLiteral("Titel"), QStringLiteral("Staged\nTitle")}});
    Mp3Intake m = intake(0, 0);
    ASSERT_TRUE(m.ImportBereich({}, {}));
    const QStringList log = logLines();
    ASSERT_EQ(log.size(), 4) << log.join(u'|').toStdString();
    // The newline of the title and the carriage return of the name are written as the
    // two-character escapes \n and \r.
    EXPECT_EQ(log[3], QStringLiteral("Neu (") + fid +
                          QStringLiteral(") : Staged Artist / Staged\\nTitle ---> ") + music +
                          QStringLiteral("/two\\rlines.mp3"));
    for (const QString &line : log)
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();
}

TEST_F(CommitTest, StoredDuplicateSwitchesThatFitNoSwitchAreOffInTheWindowAndTheCommit)
{
    // A true second copy, which only a switch set to 1 sends to the trash.
    installBranchsyncRecorder();
    // Only the root overlay is listed, so the music folder counts as a local drive.
    QFile table(freshDir(QStringLiteral("mtab")) + QStringLiteral("/mounts"));
    table.open(QIODevice::WriteOnly);
    table.write("overlay / overlay rw 0 0\n");
    table.close();
    shell::DriveSources sources;
    sources.mountTable = table.fileName();
    sources.sysfsRoot = table.fileName() + QStringLiteral(".nosys");
    shell::setDriveSources(sources);
    // 65537 has 1 as its low 16 bits, so a read narrowed to 16 bits would turn it into 1; like
    // every stored value other than "1" it must count as off.
    const QStringList stored = misfitNumbers() + QStringList{QStringLiteral("65537"), QStringLiteral("1")};
    int n = 0;
    for (const QString &value : stored) {
        SCOPED_TRACE(value.toStdString());
        ++n;
        const QString fid = QStringLiteral("7570000002%1").arg(n, 2, 10, QLatin1Char('0'));
        const QString libraryFile = file(music + QStringLiteral("/switch%1/old/song.mp3").arg(n));
        library(fid, libraryFile);
        stage(fid, file(music + QStringLiteral("/switch%1/new.mp3").arg(n)));
        // Both switches get the same stored value, so only "1" turns moving and trashing on
        // together.
        for (const QString &key : {QStringLiteral("DateiDoppelt"), QStringLiteral("DateiVerschoben")})
            context->settings().WriteKeyValue(QStringLiteral("Global"), key, value);
        // The import window shows them as the commit reads them.
        session.ImportMode = 9; // no scan
        ReadFilesController shown(*context, session, dialogs, {});
        shown.load();
        EXPECT_EQ(shown.dateiDoppelt(), value == QStringLiteral("1"));
        EXPECT_EQ(shown.dateiVerschoben(), value == QStringLiteral("1"));
        // Tells the commit that one row is waiting, so it does run.
        session.StagedCount = 1;
        // The queued dialog answer is Nein.
        dialogs.answers = {ImporterDialogs::Nein};
        IntakeCommit commit(*context, session, dialogs);
        EXPECT_TRUE(commit.run());
        // The library copy is trashed only when the stored value is exactly "1".
        EXPECT_EQ(QFile::exists(libraryFile), value != QStringLiteral("1"));
    }
    shell::setDriveSources(shell::DriveSources());
}

TEST_F(CommitTest, SummaryLines)
{
    Mp3Intake m;
    m.CountRecNichtVerarbeitet = 3;
    m.CountRecVerschoben = 1;
    // Only the nonzero counters get a line, between a heading and the question whether to show the
    // log.
    EXPECT_EQ(m.summary(), QStringLiteral("Einige Datensätze konnten nur wie folgt verarbeitet weden\n\n"
                                          "3 Doppelte Dateie(n) wurden nicht importiert\n"
                                          "bei 1 Dateie(n) wurde das Uhrsprungsverzeichnis geändert\n"
                                          "\nProtokoll anzeigen ?"));
}

TEST_F(CommitTest, CommitWindowWorkRunsOnceAndStartsBranchsync)
{
    const QString recorder = installBranchsyncRecorder();
    // Row 9 is a duplicate whose library file is missing, and row 10 is new.
    library(QStringLiteral("757000000009"), music + QStringLiteral("/gone.mp3"));
    stage(QStringLiteral("757000000009"), file(music + QStringLiteral("/here.mp3")));
    stage(QStringLiteral("757000000010"), file(music + QStringLiteral("/fresh.mp3")));
    session.StagedCount = 0;
    // With no staged rows counted, run does nothing and returns false.
    IntakeCommit nothing(*context, session, dialogs);
    EXPECT_FALSE(nothing.run());
    session.StagedCount = 2;
    IntakeCommit commit(*context, session, dialogs);
    EXPECT_TRUE(commit.run());
    // A second run of the same commit does no work again and returns false.
    EXPECT_FALSE(commit.run());
    ASSERT_EQ(dialogs.asked.size(), 1);
    // The one question is the summary, asked under the program title.
    EXPECT_TRUE(dialogs.asked[0].startsWith(QStringLiteral("Tavolier|Einige Datensätze")));
    // Branchsync is started as a separate program; its recorded call is read only after it ends.
    ASSERT_TRUE(waitUntilProgramEnded(recorder));
    EXPECT_EQ(branchsyncCalls(), QStringList{QStringLiteral("1")});
    // The duplicate log lies in the data folder.
    EXPECT_TRUE(session.LogFileName.startsWith(context->dataPath() + QStringLiteral("/Import_")));
    EXPECT_TRUE(QFile::exists(session.LogFileName));
}

TEST_F(CommitTest, LibraryTestMatchesTheExactFile)
{
    const QString a =
        makeMp3(music + QStringLiteral("/a.mp3"), Both, QStringLiteral("A"), QStringLiteral("B"));
    const QString odd =
        makeMp3(music + QStringLiteral("/it's [#1].mp3"), Both, QStringLiteral("A"), QStringLiteral("B"));
    // Neither a longer name nor the same name in a subfolder may match "a.mp3".
    library(QStringLiteral("757000000020"), music + QStringLiteral("/a.mp3.old"));
    library(QStringLiteral("757000000021"), music + QStringLiteral("/sub/a.mp3"));
    library(QStringLiteral("757000000022"), odd);
    gxmplay::GXMPlay3 player;
    AudioFileReader reader(*context, player);
    jet::Database conn = db->open();
    EXPECT_EQ(reader.FindInLibrary(conn, music + u'/', QStringLiteral("a.mp3")), 0);
    // Apostrophe, brackets and "#" must match literally; if the brackets were read as a character
    // set, "[x1]" would match too.
    EXPECT_EQ(reader.FindInLibrary(conn, music + u'/', QStringLiteral("it's [#1].mp3")), 1);
    EXPECT_EQ(reader.FindInLibrary(conn, music + u'/', QStringLiteral("it's [x1].mp3")), 0);
    shell::DriveInfo drive;
    // A file not found in the library is staged, while one already there is reported as known.
    EXPECT_EQ(reader.ReadAudioFile(conn, a, drive, QString()), AudioFileReader::Outcome::Staged);
    EXPECT_EQ(reader.ReadAudioFile(conn, odd, drive, QString()), AudioFileReader::Outcome::Known);
}

} // namespace
} // namespace tvl::test
