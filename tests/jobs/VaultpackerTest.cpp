#include "jobs/vaultpacker/Vaultpacker.h"
#include "foundation/ProgramContext.h"
#include "foundation/RunMark.h"
#include "foundation/SingleInstance.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/ReceivedUpToNow.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/StationDouble.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tvl;

namespace {

constexpr qint64 kPad = 11 * 1024 * 1024;

class VaultpackerTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        context = std::make_unique<ProgramContext>();
        stationPath = dataDir + "/tavolier.mdb";
    }
    void TearDown() override
    {
        jet::setFaultHook(nullptr);
        context.reset();
        DataFolderTest::TearDown();
    }

    // A database with rows (of rowBytes of text each) and padBytes of free
    // pages (rows once written and deleted), so compacting makes it smaller.
    static void makeDatabase(const QString &path, qint64 padBytes, int rows = 50, int rowBytes = 0)
    {
        QFile::remove(path);
        jet::Database db = jet::Database::CreateDatabase(path);
        db.Execute("create table keep (id integer primary key, name text)");
        db.BeginTrans();
        for (int i = 0; i < rows; ++i)
            db.Execute("insert into keep (name) values (?)",
                       QVariantList{QString("row %1 ").arg(i) + QString(rowBytes, 'x')});
        db.CommitTrans();
        if (padBytes > 0) {
            db.Execute("create table pad (x blob)");
            db.Execute("insert into pad values (zeroblob(?))", QVariantList{padBytes});
            db.Execute("delete from pad");
        }
        db.Close();
    }
    static qint64 rowCount(const QString &path, const QString &table)
    {
        jet::Database db(path);
        jet::Recordset rs = db.OpenRecordset("select count(*) as n from " + table);
        return rs.Fields("n").Value().toLongLong();
    }
    static QByteArray digest(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly)
                   ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)
                   : QByteArray();
    }

    std::unique_ptr<Vaultpacker> runJob(qint32 handle = 4711, Vaultpacker::Options options = {1, 5})
    {
        auto job = std::make_unique<Vaultpacker>(*context, options);
        QSignalSpy finished(job.get(), &Vaultpacker::finished);
        EXPECT_TRUE(job->start({QString::number(handle)}));
        EXPECT_TRUE(finished.wait(30000));
        return job;
    }

    QStringList logEntries()
    {
        QStringList entries;
        for (const QString &line :
             QString::fromUtf8(readFile(jobLogPath(dataDir))).split("\r\n", Qt::SkipEmptyParts))
            entries << line.mid(28).simplified();
        return entries;
    }
    QString jobValue(const QString &section, const QString &key)
    {
        return JobFile(dataDir).text(section, key);
    }
    // Files beside the databases of a folder that carry a database's name
    // and more (a copy, a log or an index left behind): none once a run has
    // ended.
    QStringList leftovers(const QString &folder = {}) const
    {
        return QDir(folder.isEmpty() ? dataDir : folder)
            .entryList({"*.mdb?*"}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // The Vaultpacker program as the scheduler starts it.
    static void startProgram(QProcess &process, qint32 handle = 4711)
    {
        process.start(test::binDir() + "/Vaultpacker", {QString::number(handle)});
    }

    // A run of another job that holds the station database: its run mark
    // and the write transaction it keeps open.
    struct Holder {
        Holder(const QString &dataPath, const QString &job, const QString &database)
            : mark(dataPath, job), connection(database)
        {
            connection.BeginTrans();
            connection.Execute("insert into keep (name) values ('held')");
        }
        RunMark mark;
        jet::Database connection;
    };

    static qint64 logSize(const QString &database) { return QFileInfo(database + "-wal").size(); }

    // The index database with rows of 1000 bytes and free pages, on the
    // small file system (named in the data folder through a link) or in the
    // data folder; the log of an earlier case removed.
    QString indexDatabase(const test::SmallFileSystem &small, bool onIt, int rows)
    {
        QFile::remove(jobLogPath(dataDir));
        const QString named = dataDir + "/tavolier.index.mdb";
        QFile::remove(named);
        const QString index = onIt ? small.path() + "/tavolier.index.mdb" : named;
        makeDatabase(index, kPad, rows, 1000);
        if (onIt) {
            EXPECT_TRUE(QFile::link(index, named));
        }
        return index;
    }

    // SQLite's temporary folder for the test's connections while it lives
    // (none given: SQLite's own choice stands).
    class TemporaryFolder {
    public:
        explicit TemporaryFolder(const QString &folder)
        {
            if (!folder.isEmpty())
                sqlite3_temp_directory = sqlite3_mprintf("%s", QFile::encodeName(folder).constData());
        }
        ~TemporaryFolder()
        {
            sqlite3_free(sqlite3_temp_directory);
            sqlite3_temp_directory = nullptr;
        }
        TemporaryFolder(const TemporaryFolder &) = delete;
        TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    };

    std::unique_ptr<ProgramContext> context;
    QString stationPath;
};

TEST_F(VaultpackerTest, RegistersWithoutANumber)
{
    for (const QStringList &args : {QStringList{}, QStringList{"0"}, QStringList{"abc"}}) {
        JobFile(dataDir).write("JobActive", "Vaultpacker", "0");
        Vaultpacker job(*context);
        EXPECT_FALSE(job.start(args));
        JobFile file(dataDir);
        EXPECT_EQ(file.text("JobName", "Vaultpacker"), "99");
        EXPECT_EQ(file.text("JobExeName", "Vaultpacker.exe"), "");
        EXPECT_EQ(file.text("JobExeName", "Vaultpacker"), "Vaultpacker.exe");
        EXPECT_EQ(file.text("JobIntervall", "Vaultpacker"), "0");
        EXPECT_TRUE(file.text("JobDesc", "Vaultpacker").startsWith("Dieser Job komprimiert"));
        EXPECT_EQ(file.text("JobActive", "Vaultpacker"), "1");
        EXPECT_EQ(file.text("isJobOption", "Vaultpacker"), "");
    }
}

TEST_F(VaultpackerTest, CompactsGrownDatabasesAndKeepsEveryRow)
{
    test::FixtureDb station(stationPath + ".new");
    for (int i = 0; i < 30; ++i)
        station.addTrack(QString("Artist %1").arg(i), "Titel");
    QFile::remove(stationPath);
    ASSERT_TRUE(QFile::rename(station.path(), stationPath));
    {
        jet::Database db(stationPath);
        db.Execute("create table pad (x blob)");
        db.Execute("insert into pad values (zeroblob(?))", QVariantList{kPad});
        db.Execute("delete from pad");
    }
    makeDatabase(dataDir + "/cueimage.mdb", kPad, 200);
    makeDatabase(dataDir + "/Tavolier.tree.mdb", 0); // small: stays as it is
    const QByteArray treeBefore = digest(dataDir + "/Tavolier.tree.mdb");
    const qint64 stationBefore = QFileInfo(stationPath).size();
    ASSERT_GT(stationBefore, Vaultpacker::kGrowthLimit);

    auto job = runJob();
    for (int i = 0; i < 11; ++i) // slots 6 to 10 are never visited
        EXPECT_EQ(job->compactionTable()[i].state, i <= 5 ? "OK" : "") << i;
    EXPECT_LT(QFileInfo(stationPath).size(), stationBefore);
    EXPECT_EQ(rowCount(stationPath, "db_all"), 30);
    EXPECT_EQ(rowCount(dataDir + "/cueimage.mdb", "keep"), 200);
    EXPECT_EQ(digest(dataDir + "/Tavolier.tree.mdb"), treeBefore);
    EXPECT_EQ(jobValue("Vaultpacker.Size", "Tavolier.mdb"), QString::number(QFileInfo(stationPath).size()));
    EXPECT_EQ(jobValue("Vaultpacker.Size", "cueimage.mdb"),
              QString::number(QFileInfo(dataDir + "/cueimage.mdb").size()));
    EXPECT_FALSE(jobValue("Vaultpacker.Time", "cueimage.mdb").isEmpty());
    EXPECT_TRUE(jobValue("Vaultpacker.Size", "Tavolier.tree.mdb").isEmpty());
    EXPECT_EQ(logEntries(), (QStringList{"Vaultpacker Compress DB " + stationPath,
                                         "Vaultpacker Compress DB " + dataDir + "/cueimage.mdb"}));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(VaultpackerTest, CompactsOnlyBeyondTenMegabytesOfGrowth)
{
    makeDatabase(dataDir + "/cueimage.mdb", kPad);
    makeDatabase(dataDir + "/tavolier.index.mdb", kPad);
    const qint64 size = QFileInfo(dataDir + "/cueimage.mdb").size();
    const QByteArray before = digest(dataDir + "/cueimage.mdb");
    JobFile(dataDir).write("Vaultpacker.Size", "cueimage.mdb",
                           QString::number(size - Vaultpacker::kGrowthLimit));
    JobFile(dataDir).write("Vaultpacker.Size", "tavolier.index.mdb",
                           QString::number(size - Vaultpacker::kGrowthLimit - 1));
    runJob();
    EXPECT_EQ(digest(dataDir + "/cueimage.mdb"), before);
    EXPECT_EQ(logEntries(), QStringList{"Vaultpacker Compress DB " + dataDir + "/tavolier.index.mdb"});
}

// Another program writing the database all the while (a transaction held
// open) keeps it from being replaced; the report says why.
TEST_F(VaultpackerTest, ADatabaseBeingWrittenIsNeverReplacedAndReported)
{
    makeDatabase(dataDir + "/cueimage.mdb", kPad);
    makeDatabase(dataDir + "/tavolier.index.mdb", kPad);
    const qint64 before = QFileInfo(dataDir + "/cueimage.mdb").size();
    {
        jet::Database writer(dataDir + "/cueimage.mdb"); // another program's connection
        writer.BeginTrans();
        writer.Execute("insert into keep (name) values ('mine')");
        auto job = runJob();
        EXPECT_EQ(job->compactionTable()[3].state, "2"); // slot 4 succeeded, so slot 3 had two turns
        writer.CommitTrans();
    }
    EXPECT_EQ(QFileInfo(dataDir + "/cueimage.mdb").size(), before);
    EXPECT_EQ(rowCount(dataDir + "/cueimage.mdb", "keep"), 51);
    const QStringList entries = logEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1], "Vaultpacker Mehrer Versuche die Datenbank zu komprimieren schlugen fehl " +
                              dataDir + "/cueimage.mdb 1 2 (The database '" + dataDir +
                              "/cueimage.mdb' is in use by another program.)");
}

// A failure before the compacted pages have committed leaves the database
// as it was: it is tried again (five turns for the last slot) and reported.
// A failure after (the log could not be folded into the file) leaves it
// compacted, every row kept, and counts as done.
TEST_F(VaultpackerTest, AFailureAtEachStepKeepsEveryRow)
{
    const QString index = dataDir + "/tavolier.index.mdb";
    const struct {
        const char *step;
        bool compacted;
        QString state;
    } cases[] = {{"compact.copy", false, "5"}, {"compact.fold", true, "OK"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        makeDatabase(index, kPad);
        QFile::remove(jobLogPath(dataDir));
        const qint64 before = QFileInfo(index).size();
        jet::setFaultHook([step = c.step](const char *at) {
            if (qstrcmp(at, step) == 0)
                throw jet::Error(3026, "Not enough space on disk.");
        });
        auto job = runJob();
        jet::setFaultHook(nullptr);
        EXPECT_EQ(job->compactionTable()[4].state, c.state);
        EXPECT_EQ(job->done().failed, !c.compacted); // the run ends with status 1 when it failed
        EXPECT_EQ(QFileInfo(index).size() < before, c.compacted);
        EXPECT_EQ(rowCount(index, "keep"), 50);
        EXPECT_TRUE(leftovers().isEmpty());
        EXPECT_EQ(logEntries(), c.compacted ? QStringList{"Vaultpacker Compress DB " + index}
                                            : QStringList{"Vaultpacker Mehrer Versuche die Datenbank zu "
                                                          "komprimieren schlugen fehl " +
                                                          index + " 1 5 (Not enough space on disk.)"});
        // Once committed the compaction is done: its size stands in the job
        // file, so the next run does not compact the database again.
        EXPECT_EQ(jobValue("Vaultpacker.Size", "tavolier.index.mdb"),
                  c.compacted ? QString::number(QFileInfo(index).size()) : QString());
    }
}

TEST_F(VaultpackerTest, OneFailureThenSuccessIsNotReported)
{
    makeDatabase(dataDir + "/Tavolier.temp.mdb", kPad);
    int calls = 0;
    jet::setFaultHook([&](const char *at) {
        if (qstrcmp(at, "compact.copy") == 0 && calls++ == 0)
            throw jet::Error(3026, "Not enough space on disk.");
    });
    runJob();
    EXPECT_EQ(logEntries(), QStringList{"Vaultpacker Compress DB " + dataDir + "/Tavolier.temp.mdb"});
}

// A 10-day start meeting the exit run, or a start by hand: one run works,
// the other ends at once (it never tells the scheduler it started), and
// every database is its own afterwards.
TEST_F(VaultpackerTest, TwoRunsStartedTogetherLeaveEachDatabaseItsOwn)
{
    const QString index = dataDir + "/tavolier.index.mdb";
    makeDatabase(stationPath, kPad, 30);
    makeDatabase(index, kPad, 70);
    const qint64 stationBefore = QFileInfo(stationPath).size();
    test::StationDouble scheduler(dataDir, {test::StationRole::Library});
    QProcess first, second;
    startProgram(first, scheduler.messageHandle(test::StationRole::Library));
    startProgram(second, scheduler.messageHandle(test::StationRole::Library));
    EXPECT_TRUE(first.waitForFinished(60000));
    EXPECT_TRUE(second.waitForFinished(60000));
    // The one that worked told the scheduler; the other did not.
    EXPECT_EQ(test::receivedUpToNow(scheduler, test::StationRole::Library).size(), 1);
    EXPECT_EQ(rowCount(stationPath, "keep"), 30);
    EXPECT_EQ(rowCount(index, "keep"), 70);
    EXPECT_LT(QFileInfo(stationPath).size(), stationBefore);
    EXPECT_EQ(logEntries(),
              (QStringList{"Vaultpacker Compress DB " + stationPath, "Vaultpacker Compress DB " + index}));
    EXPECT_TRUE(leftovers().isEmpty());
}

// While another run holds the program's lock, a start ends at once and
// touches nothing.
TEST_F(VaultpackerTest, AStartWhileAnotherRunWorksTouchesNothing)
{
    makeDatabase(dataDir + "/tavolier.index.mdb", kPad);
    const QByteArray before = digest(dataDir + "/tavolier.index.mdb");
    SingleInstance running(dataDir, "Vaultpacker");
    ASSERT_TRUE(running.acquire());
    QProcess later;
    startProgram(later);
    ASSERT_TRUE(later.waitForFinished(20000));
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_EQ(digest(dataDir + "/tavolier.index.mdb"), before);
    EXPECT_FALSE(QFileInfo::exists(jobLogPath(dataDir)));
}

TEST_F(VaultpackerTest, ADatabaseBehindALinkIsCompactedWhereItLies)
{
    const QString real = test::freshDir("elsewhere") + "/cueimage.mdb";
    makeDatabase(real, kPad, 40);
    const qint64 before = QFileInfo(real).size();
    ASSERT_TRUE(QFile::link(real, dataDir + "/cueimage.mdb"));
    runJob();
    EXPECT_EQ(QFileInfo(dataDir + "/cueimage.mdb").symLinkTarget(), real); // still the link
    EXPECT_LT(QFileInfo(real).size(), before);
    EXPECT_EQ(rowCount(dataDir + "/cueimage.mdb", "keep"), 40);
}

// The database on another file system than the data folder, named by the
// settings or through a link: compacted where it lies, with nothing left
// behind on either file system.
TEST_F(VaultpackerTest, DatabasesOnAnotherFileSystemAreCompactedThere)
{
    test::SmallFileSystem other(64 * 1024 * 1024);
    if (!other.mounted())
        GTEST_SKIP() << "no file system of its own for the test: " << other.reason().toStdString();
    const QString station = other.path() + "/station.mdb";
    const QString cueImages = other.path() + "/cueimage.mdb";
    makeDatabase(station, kPad, 30);
    makeDatabase(cueImages, kPad, 40);
    const qint64 stationBefore = QFileInfo(station).size(), cueImagesBefore = QFileInfo(cueImages).size();
    writeFile(dataDir + "/tavolier4.ini", "[Global]\nDBName=" + station.toUtf8() + "\n");
    ASSERT_TRUE(QFile::link(cueImages, dataDir + "/cueimage.mdb"));
    context = std::make_unique<ProgramContext>(); // reads DBName
    ASSERT_EQ(context->settings().DbName, station);

    auto job = runJob();
    EXPECT_EQ(job->compactionTable()[0].state, "OK");
    EXPECT_EQ(job->compactionTable()[3].state, "OK");
    EXPECT_LT(QFileInfo(station).size(), stationBefore);
    EXPECT_LT(QFileInfo(cueImages).size(), cueImagesBefore);
    EXPECT_EQ(QFileInfo(dataDir + "/cueimage.mdb").symLinkTarget(), cueImages); // still the link
    EXPECT_EQ(rowCount(station, "keep"), 30);
    EXPECT_EQ(rowCount(dataDir + "/cueimage.mdb", "keep"), 40);
    EXPECT_EQ(logEntries(), (QStringList{"Vaultpacker Compress DB " + station,
                                         "Vaultpacker Compress DB " + dataDir + "/cueimage.mdb"}));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(leftovers(other.path()).isEmpty());
}

// Without room for the compaction (its copy in the temporary folder, its
// pages in the log beside the database) it does not run: the database stays
// as it was, its log no larger, and the report names the place that lacks
// room, the temporary folder as such.
TEST_F(VaultpackerTest, WithoutRoomNothingRunsAndTheReportSaysWhere)
{
    const struct {
        const char *name;
        bool databaseThere; // the database on the full file system, else the temporary folder
        QString says, never;
    } cases[] = {
        {"database's disk", true, "Not enough space on disk beside the database to compact", "temporary"},
        {"temporary folder", false, "Not enough space on disk in the temporary folder '", "beside"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::SmallFileSystem full(48 * 1024 * 1024);
        if (!full.mounted())
            GTEST_SKIP() << "no file system of its own for the test: " << full.reason().toStdString();
        const QString index = indexDatabase(full, c.databaseThere, 2000); // 2 MB of rows to copy
        const TemporaryFolder temp(c.databaseThere ? QString() : full.path());
        ASSERT_TRUE(full.fill(512 * 1024));
        const QByteArray before = digest(index);
        const qint64 logBefore = logSize(index);

        auto job = runJob();
        EXPECT_EQ(job->compactionTable()[4].state, "5");
        EXPECT_EQ(digest(index), before);
        EXPECT_LE(logSize(index), logBefore);
        EXPECT_EQ(rowCount(index, "keep"), 2000);
        EXPECT_TRUE(leftovers(full.path()).isEmpty());
        const QString report = logEntries().last();
        EXPECT_TRUE(
            report.startsWith("Vaultpacker Mehrer Versuche die Datenbank zu komprimieren schlugen fehl " +
                              dataDir + "/tavolier.index.mdb 1 5 (" + c.says))
            << report.toStdString();
        EXPECT_EQ(report.contains(full.path()), !c.databaseThere) << report.toStdString();
        EXPECT_FALSE(report.contains(c.never)) << report.toStdString();
    }
}

// The disk runs full while the compaction writes (another program took the
// room after it was checked; the temporary folder likewise), with a program
// holding the database open: the compaction fails and says where, and gives
// back what it wrote into the log, so that program writes on afterwards.
TEST_F(VaultpackerTest, ADiskThatRunsFullMidwayLeavesTheLogNoLargerAndTheDatabaseWritable)
{
    const struct {
        const char *name;
        bool databaseThere;
        QString says;
    } cases[] = {{"database's disk", true, "Not enough space on disk beside the database to compact"},
                 {"temporary folder", false, "Not enough space on disk in the temporary folder '"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::SmallFileSystem small(48 * 1024 * 1024);
        if (!small.mounted())
            GTEST_SKIP() << "no file system of its own for the test: " << small.reason().toStdString();
        // More rows than SQLite keeps in memory while it copies.
        const QString index = indexDatabase(small, c.databaseThere, 4000);
        const TemporaryFolder temp(c.databaseThere ? QString() : small.path());
        // Another program's connection, open all the while, with rows in the
        // log that the file has no room for yet.
        jet::Database writer(index);
        for (int i = 0; i < 20; ++i)
            writer.Execute("insert into keep (name) values (?)", QVariantList{QString(1000, 'b')});
        const qint64 logBefore = logSize(index);
        bool filled = false;
        jet::setFaultHook([&](const char *step) {
            if (!filled && qstrcmp(step, "compact.copy") == 0)
                filled = small.fill(256 * 1024);
        });
        auto job = runJob();
        jet::setFaultHook(nullptr);
        ASSERT_TRUE(filled);
        EXPECT_EQ(job->compactionTable()[4].state, "5");
        EXPECT_LE(logSize(index), logBefore);
        for (int i = 0; i < 20; ++i)
            writer.Execute("insert into keep (name) values (?)", QVariantList{QString(1000, 'w')});
        EXPECT_EQ(rowCount(index, "keep"), 4040);
        const QString report = logEntries().last();
        EXPECT_TRUE(report.contains("1 5 (" + c.says)) << report.toStdString();
    }
}

// A program reading the database all through the run (a read transaction
// held open) keeps the compacted pages in the log: the compaction counts as
// done once it has committed (its size written, one log line), writers are
// not held up, and the next run finds nothing to do instead of compacting
// into the log again. The reader's end lets the next checkpoint fold it in.
TEST_F(VaultpackerTest, AReaderHoldingTheDatabaseGetsOneCompactionThatCounts)
{
    const QString cueImages = dataDir + "/cueimage.mdb";
    makeDatabase(cueImages, kPad, 2000, 1000);
    const qint64 before = QFileInfo(cueImages).size();
    sqlite3 *reader = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(QFile::encodeName(cueImages).constData(), &reader, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM keep", nullptr, nullptr, nullptr), SQLITE_OK);

    runJob();
    const QStringList once{"Vaultpacker Compress DB " + cueImages};
    EXPECT_EQ(logEntries(), once);
    const qint64 compacted = jet::DatabaseSize(cueImages);
    EXPECT_LT(compacted, before - kPad);
    EXPECT_EQ(jobValue("Vaultpacker.Size", "cueimage.mdb"), QString::number(compacted));
    {
        jet::Database writer(cueImages); // a writer is not held up by the fold
        writer.Execute("insert into keep (name) values ('during')");
    }
    const qint64 logAfterFirst = logSize(cueImages);
    EXPECT_LT(logAfterFirst, 2 * compacted); // one copy of the pages, not one per try

    runJob(); // the reader still reads
    EXPECT_EQ(logEntries(), once);
    EXPECT_LE(logSize(cueImages), logAfterFirst);

    ASSERT_EQ(sqlite3_exec(reader, "COMMIT; PRAGMA wal_checkpoint", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(QFileInfo(cueImages).size(), jet::DatabaseSize(cueImages));
    EXPECT_LT(QFileInfo(cueImages).size(), before - kPad);
    sqlite3_close(reader);
    EXPECT_EQ(rowCount(cueImages, "keep"), 2001);
}

// The exit run starts Branchsync a second before Vaultpacker: the station
// database is compacted once Branchsync has ended, not given up on.
TEST_F(VaultpackerTest, WaitsUntilTheJobsHoldingTheStationDatabaseHaveEnded)
{
    makeDatabase(stationPath, kPad, 30);
    const qint64 before = QFileInfo(stationPath).size();
    auto branchsync = std::make_unique<Holder>(dataDir, "Branchsync", stationPath);
    Vaultpacker job(*context, Vaultpacker::Options{1, 5, 60000, 5});
    QSignalSpy finished(&job, &Vaultpacker::finished);
    ASSERT_TRUE(job.start({"4711"}));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(jobLogPath(dataDir)); }, 10000));
    EXPECT_EQ(logEntries(), QStringList{"Vaultpacker Wait Branchsync"});
    EXPECT_EQ(job.compactionTable()[0].state, "0"); // not tried yet
    branchsync.reset();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(job.compactionTable()[0].state, "OK");
    EXPECT_LT(QFileInfo(stationPath).size(), before);
    EXPECT_EQ(logEntries(),
              (QStringList{"Vaultpacker Wait Branchsync", "Vaultpacker Compress DB " + stationPath}));
}

TEST_F(VaultpackerTest, TheWaitForThemIsBoundedAndLogged)
{
    makeDatabase(stationPath, kPad, 30);
    const QByteArray before = digest(stationPath);
    auto soundexer = std::make_unique<Holder>(dataDir, "Soundexer", stationPath); // a run that does not end
    auto job = runJob(4711, Vaultpacker::Options{1, 5, 0, 5});
    EXPECT_EQ(job->compactionTable()[0].state, "2"); // then tried as any database being written
    EXPECT_EQ(logEntries(),
              (QStringList{
                  "Vaultpacker Wait Soundexer", "Vaultpacker Wait Soundexer 1 still running after 0 s",
                  "Vaultpacker Mehrer Versuche die Datenbank zu komprimieren schlugen fehl " + stationPath +
                      " 1 2 (The database '" + stationPath + "' is in use by another program.)"}));
    // Read once its connection is closed: a descriptor of the file closed
    // beside it would take the connection's locks with it.
    soundexer.reset();
    EXPECT_EQ(digest(stationPath), before);
}

TEST_F(VaultpackerTest, TellsTheSchedulerItStarted)
{
    test::StationDouble scheduler(dataDir, {test::StationRole::Library});
    const qint32 handle = scheduler.messageHandle(test::StationRole::Library);
    auto job = runJob(handle);
    const QList<test::ReceivedMessage> received =
        test::receivedUpToNow(scheduler, test::StationRole::Library);
    ASSERT_EQ(received.size(), 1); // no MsgJobEnd
    EXPECT_EQ(received.first().message, 1056);
    EXPECT_EQ(received.first().value1, 0);
    EXPECT_EQ(received.first().value2, job->MessageHandle());
}

} // namespace
