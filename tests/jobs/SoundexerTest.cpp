#include "jobs/soundexer/Soundexer.h"
#include "foundation/ProgramContext.h"
#include "jobcommon/GlobalAutosave.h"
#include "platform/jet/DBEngine.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/ReceivedUpToNow.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/StationDouble.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <iostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace tvl;
using test::StationRole;

namespace {

class SoundexerTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        context = std::make_unique<ProgramContext>();
        QFile::remove(dataDir + "/tavolier.mdb");
        db = std::make_unique<test::FixtureDb>(dataDir + "/tavolier.mdb");
    }
    void TearDown() override
    {
        station.reset();
        db.reset();
        context.reset();
        DataFolderTest::TearDown();
    }

    void addTracks(int count)
    {
        jet::Database conn = db->open();
        conn.BeginTrans();
        for (int i = 0; i < count; ++i)
            conn.Execute("insert into db_all (FID, Interpret, Titel, Album) values (?, ?, ?, ?)",
                         {QString::number(500000 + i), QString("Band %1").arg(i % 7), "Lied", QVariant()});
        conn.CommitTrans();
    }
    QStringList indexRows()
    {
        jet::Database conn = db->open();
        jet::Recordset rs =
            conn.OpenRecordset("select Field, FID, phonetic from index_phonetic_all order by rowid");
        QStringList out;
        for (; !rs.Eof(); rs.MoveNext())
            out << rs.Fields(0).AsText() + u'|' + rs.Fields(1).AsText() + u'|' + rs.Fields(2).AsText();
        return out;
    }
    // A whole run as the program makes it, with the library program listening.
    QStringList runAndListen()
    {
        station = std::make_unique<test::StationDouble>(dataDir, QList<StationRole>{StationRole::Library});
        context->settings().Refresh();
        Soundexer job(*context, Soundexer::Options{1});
        QSignalSpy finished(&job, &Soundexer::finished);
        job.start();
        // The run is marked on the data folder (the compaction job waits
        // for it) from its start until it has finished.
        EXPECT_TRUE(RunMark::isHeld(dataDir, "Soundexer"));
        EXPECT_TRUE(finished.wait(30000));
        EXPECT_FALSE(RunMark::isHeld(dataDir, "Soundexer"));
        QStringList seen;
        for (const test::ReceivedMessage &m : test::receivedUpToNow(*station, StationRole::Library))
            seen << QString("%1 %2 %3").arg(m.message).arg(m.value1).arg(m.value2);
        station.reset();
        return seen;
    }

    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<test::FixtureDb> db;
    std::unique_ptr<test::StationDouble> station;
};

TEST_F(SoundexerTest, RowsForEveryTrackAndFieldInOrder)
{
    // The codes as the key's rules give them: HERBERT (H, E no code, R, B,
    // E, R; four kept), GRÖNEMEYER (G as K, Ö no vowel and no code),
    // MÄNNER (the second N collapses), BOCHUM (CH as X; the digits 4630
    // leave no word).
    const QString fid = db->addTrack("Herbert Grönemeyer", "Männer", {{"Album", "4630 Bochum"}});
    db->addTrack("", "!!!", {{"Album", QVariant()}});
    const QStringList expected{"interpret|" + fid + "|HRBR", "interpret|" + fid + "|KRNM",
                               "titel|" + fid + "|MNR", "album|" + fid + "|BXM"};
    Soundexer job(*context, {});
    ASSERT_TRUE(job.soundexer("index_phonetic_all", "interpret,titel,album", true));
    EXPECT_EQ(indexRows(), expected);
    // A second run gives the same index, not a doubled one.
    db->insert("index_phonetic_all", {{"Field", "titel"}, {"FID", "stale"}, {"phonetic", "X"}});
    ASSERT_TRUE(job.soundexer("index_phonetic_all", "interpret,titel,album", true));
    EXPECT_EQ(indexRows(), expected);
}

TEST_F(SoundexerTest, ProgressEveryThousandTracksThenDone)
{
    addTracks(2500);
    EXPECT_EQ(runAndListen(), (QStringList{"1080 0 40", "1080 0 80", "1081 0 100"}));
    EXPECT_EQ(indexRows().size(), 2500 * 2);
}

TEST_F(SoundexerTest, SmallLibraryOnlyDone)
{
    addTracks(999);
    EXPECT_EQ(runAndListen(), QStringList{"1081 0 100"});
}

TEST_F(SoundexerTest, NamesThatAreNoColumnsIndexNothing)
{
    db->addTrack("Abba", "Waterloo");
    db->insert("index_phonetic_all", {{"Field", "titel"}, {"FID", "kept"}, {"phonetic", "X"}});
    Soundexer job(*context, {});
    for (const auto &[table, fields] :
         QList<std::pair<QString, QString>>{{"index_phonetic_all", "interpret,nope"},
                                            {"no_such_index", "interpret"},
                                            {"index_phonetic_all; delete from db_all", "titel"}})
        EXPECT_FALSE(job.soundexer(table, fields, true)) << table.toStdString();
    EXPECT_EQ(indexRows(), QStringList{"titel|kept|X"});
}

// A disk that fills up while the index is written: the run says so in the
// job log and ends with a failure exit code; the index keeps what it held.
// On a small file system of the test's own when it may mount one, else
// with the full disk injected at every write.
TEST_F(SoundexerTest, AFullDiskIsLoggedAndEndsInFailure)
{
    db->insert("index_phonetic_all", {{"Field", "titel"}, {"FID", "kept"}, {"phonetic", "X"}});
    addTracks(3000);
    test::SmallFileSystem disk(16 * 1024 * 1024);
    QString dbPath = db->path();
    if (disk.mounted()) {
        dbPath = disk.path() + "/tavolier.mdb";
        ASSERT_TRUE(QFile::copy(db->path(), dbPath));
        writeFile(dataDir + "/tavolier4.ini", "[Global]\nDBName=" + dbPath.toUtf8() + "\n");
        context = std::make_unique<ProgramContext>();
        ASSERT_EQ(context->settings().DbName, dbPath);
        ASSERT_TRUE(disk.fill(96 * 1024)); // room to open it, not to write the index
    } else {
        std::cerr << "full disk injected: " << disk.reason().toStdString() << "\n";
        jet::setFaultHook([](const char *step) {
            if (qstrcmp(step, "write") == 0)
                throw jet::Error(3026, "Not enough space on disk.");
        });
    }
    Soundexer job(*context, Soundexer::Options{1});
    QSignalSpy finished(&job, &Soundexer::finished);
    job.start();
    EXPECT_TRUE(finished.wait(30000));
    jet::setFaultHook(nullptr);
    EXPECT_EQ(job.exitCode(), 1);
    const QStringList log =
        QString::fromUtf8(readFile(jobLogPath(dataDir))).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(
        log[0].mid(28).simplified().startsWith("Soundexer Index ERROR 3026 Not enough space on disk."))
        << log[0].toStdString();
    jet::Database conn(dbPath);
    EXPECT_EQ(conn.OpenRecordset("select count(*) from index_phonetic_all").Fields(0).AsLong(), 1);
}

} // namespace
