/*
 * Tests the Branchsync job against a fixture database of two tracks and, where needed, a station
 * double that records messages. run() starts the job with a start number and waits for its
 * finished signal. An optional hook sees each tree name before that tree is rebuilt, which lets a
 * test record the order, make a tree fail, or queue more work mid-run. Trees are queued as rows in
 * ChangeTree. The job log is read back without its date head.
 */
#include "jobs/branchsync/Branchsync.h"
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/ReceivedUpToNow.h"
#include "tests/support/StationDouble.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

// Lets gtest print QString values as quoted text in failure messages instead of as raw bytes.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace tvl;
using test::StationRole;

namespace {

class BranchsyncTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        context = std::make_unique<ProgramContext>();
        // Removes any database left from a previous test, so FixtureDb starts from an empty file
        // holding only the two tracks added below.
        QFile::remove(dataDir + "/tavolier.mdb");
        db = std::make_unique<test::FixtureDb>(dataDir + "/tavolier.mdb");
        db->addTrack("Abba", "Waterloo", {{"Genre", "Pop"}, {"Album", "Waterloo"}, {"Kategorie", "Oldie"}});
        db->addTrack("Nena", "99 Luftballons", {{"Genre", "Pop"}, {"Album", "Nena"}, {"Jahr", "1983"}});
    }
    void TearDown() override
    {
        // Torn down in reverse of creation, with the station double before the database and the
        // context last.
        station.reset();
        db.reset();
        context.reset();
        DataFolderTest::TearDown();
    }

    void queue(const QStringList &trees)
    {
        for (const QString &tree : trees)
            db->insert("ChangeTree", {{"TreeName", tree}});
    }
    QStringList column(const QString &sql)
    {
        jet::Database conn = db->open();
        jet::Recordset rs = conn.OpenRecordset(sql);
        QStringList out;
        for (; !rs.Eof(); rs.MoveNext())
            out << rs.Fields(0).AsText();
        return out;
    }
    void startStation(const QList<StationRole> &roles)
    {
        station = std::make_unique<test::StationDouble>(dataDir, roles);
        ASSERT_TRUE(station->isPublished());
        // The context's settings are refreshed only after the double has published itself, so the
        // job built in run() reads what the station made known.
        context->settings().Refresh();
    }
    // One run with that start number; the job's own message handle. The
    // run is marked on the data folder (the compaction job waits for it)
    // from its start until it has finished.
    qint32 run(qint32 number, std::function<void(const QString &)> beforeTree = {})
    {
        Branchsync job(*context, Branchsync::Options{1});
        // The hook is called with each tree's name before that tree is rebuilt. An empty function,
        // the default, means no hook.
        job.setBeforeTree(std::move(beforeTree));
        QSignalSpy finished(&job, &Branchsync::finished);
        EXPECT_TRUE(job.start({QString::number(number)}));
        // The mark is already held when start() returns and is released by the time finished
        // arrives. So start() returns while the run is still going, and the wait below is
        // required.
        EXPECT_TRUE(RunMark::isHeld(dataDir, "Branchsync"));
        EXPECT_TRUE(finished.wait(10000));
        EXPECT_FALSE(RunMark::isHeld(dataDir, "Branchsync"));
        return job.MessageHandle();
    }
    QStringList logEntries()
    {
        QStringList entries;
        for (const QString &line :
             QString::fromUtf8(readFile(jobLogPath(dataDir))).split("\r\n", Qt::SkipEmptyParts))
            entries << line.mid(28).simplified();
        return entries;
    }

    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<test::FixtureDb> db;
    std::unique_ptr<test::StationDouble> station;
};

TEST_F(BranchsyncTest, RegistersWithoutANumber)
{
    // Start arguments without a usable number, namely none, "0" or a word: start() returns false
    // and the job registers. JobActive is forced back to 1 even though it was written as 0 just
    // before.
    for (const QStringList &args : {QStringList{}, QStringList{"0"}, QStringList{"abc"}}) {
        JobFile(dataDir).write("JobActive", "Branchsync", "0");
        Branchsync job(*context, {});
        EXPECT_FALSE(job.start(args));
        JobFile file(dataDir);
        EXPECT_EQ(file.text("JobName", "Branchsync"), "3");
        EXPECT_EQ(file.text("JobExeName", "Branchsync"), "Branchsync.exe");
        EXPECT_EQ(file.text("JobIntervall", "Branchsync"), "0");
        EXPECT_TRUE(file.text("JobDesc", "Branchsync").startsWith("Dieser Job aktualisiert"));
        EXPECT_EQ(file.text("JobActive", "Branchsync"), "1");
    }
}

TEST_F(BranchsyncTest, SchedulerRunRebuildsQueuedTreesAndReportsEach)
{
    startStation({StationRole::Player}); // stands in for the scheduler
    queue({"dir", "Genre"});
    QStringList order;
    const qint32 own =
        run(station->messageHandle(StationRole::Player), [&](const QString &tree) { order << tree; });
    // Trees run in queue order, and the hook receives "genre" in lower case although "Genre" was
    // queued.
    EXPECT_EQ(order, (QStringList{"dir", "genre"}));
    ASSERT_TRUE(station->waitForMessages(6));
    QStringList seen;
    // A message's last value is shown as "own" only when it equals the handle the job returned, so
    // the expectation checks that the job identified itself in each message. Text messages carry
    // the rebuilt tree's name.
    for (const test::ReceivedMessage &m : station->received())
        seen << (m.isText
                     ? QString("text %1 %2 %3").arg(m.message).arg(m.value1).arg(m.text)
                     : QString("%1 %2 %3").arg(m.message).arg(m.value1).arg(m.value2 == own ? "own" : "?"));
    EXPECT_EQ(seen, (QStringList{"1056 0 own", "1056 0 own", "text 200 1 dir", "1056 0 own",
                                 "text 200 1 genre", "1057 0 own"}));
    // The queue is emptied. Only queued trees are rebuilt, so tree_album stays empty, while import
    // days and the config list are rebuilt regardless, as the last test also shows.
    EXPECT_TRUE(column("select TreeName from ChangeTree").isEmpty());
    EXPECT_EQ(column("select name from tree_genre"), QStringList{"Pop"});
    EXPECT_FALSE(column("select Path from tree_dir").isEmpty());
    EXPECT_TRUE(column("select name from tree_album").isEmpty()); // not queued
    EXPECT_EQ(column("select name from tree_importdate"), QStringList{"15.01.2024"});
    EXPECT_EQ(column("select Beschreibung from config where [Value]='User'"), QStringList{"Oldie"});
}

TEST_F(BranchsyncTest, ImporterRunRebuildsEveryTreeAndTellsTheLibraryOnce)
{
    startStation({StationRole::Library, StationRole::Player});
    // Start number 1: every tree is rebuilt without any queue, including album, Jahr and
    // Kategorie.
    const qint32 own = run(1);
    // Once: nothing more comes to either station program.
    EXPECT_TRUE(test::receivedUpToNow(*station, StationRole::Player).isEmpty());
    const QList<test::ReceivedMessage> received = test::receivedUpToNow(*station, StationRole::Library);
    ASSERT_EQ(received.size(), 1);
    const test::ReceivedMessage m = received.first();
    EXPECT_EQ(m.role, StationRole::Library);
    // A single message to the library carries the job's own handle as its third value. The player
    // gets nothing.
    EXPECT_EQ(QList<qint32>({m.message, m.value1, m.value2}), QList<qint32>({1056, 200, own}));
    EXPECT_EQ(column("select name from tree_album order by name"), (QStringList{"Nena", "Waterloo"}));
    EXPECT_EQ(column("select name from tree_Jahr"), QStringList{"1983"});
    EXPECT_EQ(column("select name from tree_Kategorie"), QStringList{"Oldie"});
}

TEST_F(BranchsyncTest, AFailingTreeStaysQueuedAndTheOthersGoOn)
{
    queue({"album", "dir", "Kategorie", "Nonsense"});
    db->insert("tree_album", {{"name", "Alt"}, {"anzahl", 9}});
    // The thrown error stops only the album tree. Its old row "Alt" survives and its queue entry
    // stays. dir and Kategorie are rebuilt and leave the queue.
    run(4711, [](const QString &tree) {
        if (tree == "album")
            throw jet::Error(3026, "Not enough space on disk.");
    });
    QStringList left = column("select TreeName from ChangeTree");
    left.sort();
    EXPECT_EQ(left, (QStringList{"Nonsense", "album"}));
    EXPECT_EQ(column("select name from tree_album"), QStringList{"Alt"});
    EXPECT_EQ(column("select name from tree_Kategorie"), QStringList{"Oldie"});
    EXPECT_FALSE(column("select Path from tree_dir").isEmpty());
    const QStringList entries = logEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], "Branchsync Refresh Tree album 3026 Not enough space on disk.");
    // The unknown tree "Nonsense" also stays queued and is logged with its own error number. The
    // exact error text is not pinned.
    EXPECT_TRUE(entries[1].startsWith("Branchsync Refresh Tree Nonsense 3078 "));
}

TEST_F(BranchsyncTest, ChangesQueuedDuringTheRefreshWaitForTheNextRun)
{
    queue({"dir"});
    // Rows added while dir is being rebuilt, including a second "dir", stay queued after the run.
    // Only the entries present when the job read the queue are removed.
    run(4711, [&](const QString &tree) {
        if (tree == "dir")
            queue({"dir", "Jahr"});
    });
    QStringList left = column("select TreeName from ChangeTree");
    left.sort();
    EXPECT_EQ(left, (QStringList{"Jahr", "dir"}));
}

TEST_F(BranchsyncTest, NoQueuedTreeStillRebuildsListsAndImportDays)
{
    // With an empty queue the import days are still rebuilt, no tree is, and nothing is logged.
    run(4711);
    EXPECT_EQ(column("select name from tree_importdate"), QStringList{"15.01.2024"});
    EXPECT_TRUE(column("select name from tree_genre").isEmpty());
    EXPECT_TRUE(logEntries().isEmpty());
}

} // namespace
