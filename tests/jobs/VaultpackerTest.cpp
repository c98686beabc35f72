#include "jobs/vaultpacker/Vaultpacker.h"
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/StationDouble.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tvl;

namespace {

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

    // A database with rows and padBytes of free pages (rows once written and
    // deleted), so compacting makes it smaller.
    static void makeDatabase(const QString &path, qint64 padBytes, int rows = 50)
    {
        QFile::remove(path);
        jet::Database db = jet::Database::CreateDatabase(path);
        db.Execute("create table keep (id integer primary key, name text)");
        for (int i = 0; i < rows; ++i)
            db.Execute("insert into keep (name) values (?)", QVariantList{QString("row %1").arg(i)});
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

    std::unique_ptr<Vaultpacker> runJob(qint32 handle = 4711)
    {
        auto job = std::make_unique<Vaultpacker>(*context, Vaultpacker::Options{1, 5});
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

    std::unique_ptr<ProgramContext> context;
    QString stationPath;
};

constexpr qint64 kPad = 11 * 1024 * 1024;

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
    EXPECT_FALSE(QFile::exists(dataDir + "/temp.mdb"));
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

TEST_F(VaultpackerTest, ADatabaseHeldOpenIsNeverReplacedAndReported)
{
    makeDatabase(dataDir + "/cueimage.mdb", kPad);
    makeDatabase(dataDir + "/tavolier.index.mdb", kPad);
    const QByteArray before = digest(dataDir + "/cueimage.mdb");
    {
        jet::Database holder(dataDir + "/cueimage.mdb"); // another program's connection
        jet::Recordset rs = holder.OpenRecordset("select * from keep");
        auto job = runJob();
        EXPECT_EQ(job->compactionTable()[3].state, "2"); // slot 4 succeeded, so slot 3 had two turns
    }
    EXPECT_EQ(digest(dataDir + "/cueimage.mdb"), before);
    EXPECT_EQ(rowCount(dataDir + "/cueimage.mdb", "keep"), 50);
    const QStringList entries = logEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1], "Vaultpacker Mehrer Versuche die Datenbank zu komprimieren schlugen fehl " +
                              dataDir + "/cueimage.mdb 1 2");
}

TEST_F(VaultpackerTest, AFailureAtEachStepLeavesTheOriginalIntact)
{
    for (const char *step : {"compact.copy", "compact.sync", "compact.check", "compact.replace"}) {
        makeDatabase(dataDir + "/tavolier.index.mdb", kPad);
        QFile::remove(jobLogPath(dataDir));
        // The journal mode in the file header may change; the database's
        // pages, rows and size stay as they were (it was not replaced).
        const qint64 before = QFileInfo(dataDir + "/tavolier.index.mdb").size();
        jet::setFaultHook([step](const char *at) {
            if (qstrcmp(at, step) == 0)
                throw jet::Error(3026, "Not enough space on disk.");
        });
        auto job = runJob();
        jet::setFaultHook(nullptr);
        EXPECT_EQ(job->compactionTable()[4].state, "5") << step; // the last slot has five turns
        EXPECT_EQ(QFileInfo(dataDir + "/tavolier.index.mdb").size(), before) << step;
        EXPECT_EQ(rowCount(dataDir + "/tavolier.index.mdb", "keep"), 50) << step;
        EXPECT_FALSE(QFile::exists(dataDir + "/temp.mdb")) << step;
        EXPECT_TRUE(logEntries().last().endsWith("tavolier.index.mdb 1 5")) << step;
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

TEST_F(VaultpackerTest, TellsTheSchedulerItStarted)
{
    test::StationDouble scheduler(dataDir, {test::StationRole::Library});
    const qint32 handle = scheduler.messageHandle(test::StationRole::Library);
    auto job = runJob(handle);
    ASSERT_TRUE(scheduler.waitForMessages(1));
    EXPECT_EQ(scheduler.received().first().message, 1056);
    EXPECT_EQ(scheduler.received().first().value1, 0);
    EXPECT_EQ(scheduler.received().first().value2, job->MessageHandle());
    EXPECT_EQ(scheduler.received().size(), 1); // no MsgJobEnd
}

} // namespace
