// Opening, creating, compacting, copying structure, and two processes
// writing the same database at once.
#include "JetTestDb.h"
#include "platform/jet/Connection.h"
#include "tests/support/ErrorNumber.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>

using tvl::test::errorNumberOf;

using namespace tvl::jet;

namespace {

qint64 count(Database &db, const QString &table)
{
    return db.OpenRecordset("select count(*) from " + table).Fields(0).AsLong();
}

quint64 inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Rows each writer adds while the database is compacted.
constexpr int kCompactionRows = 150;

} // namespace

TEST(Engine, OpenAndCreateErrors)
{
    const QString dir = tvl::test::freshDir();
    EXPECT_EQ(errorNumberOf<Error>([&] { Database db(dir + "/missing.mdb"); }), 3024);
    QFile junk(dir + "/junk.mdb");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_EQ(errorNumberOf<Error>([&] { Database db(dir + "/junk.mdb"); }), 3343);
    const QString path = tvl::test::makeLayerDb();
    EXPECT_EQ(errorNumberOf<Error>([&] { Database::CreateDatabase(path); }), 3204);
}

TEST(Engine, CompactKeepsEveryRowAndFailureLeavesOriginal)
{
    const QString path = tvl::test::makeLayerDb();
    {
        Database db(path);
        db.BeginTrans();
        for (int i = 0; i < 2000; ++i)
            db.Execute("insert into tracks (FID, Interpret) values (?, ?)",
                       {QString::number(i), QString(200, 'x')});
        db.CommitTrans();
        db.Execute("delete from tracks where Len = 0 and FID > '1'"); // leaves free pages behind
        db.CreateQueryDef("QU_X", "select * from tracks where FID = :f");
    }
    const qint64 sizeBefore = QFileInfo(path).size();

    // A failing step leaves every row, and nothing beside the database: before
    // the copy, while it is made (the compaction is rolled back), and once it
    // has committed, before the log is folded into the file (the compaction
    // is done then, the fold left to the next checkpoint: here the close of
    // the last connection).
    const struct {
        const char *step;
        int call;
        bool compacted;
    } failures[] = {{"compact.copy", 1, false}, {"compact.copy", 2, false}, {"compact.fold", 1, true}};
    for (const auto &f : failures) {
        SCOPED_TRACE(std::string(f.step) + " " + std::to_string(f.call));
        int calls = 0;
        setFaultHook([&](const char *s) {
            if (QByteArray(s) == f.step && ++calls == f.call)
                throw Error(3026, "Not enough space on disk.");
        });
        std::optional<Compaction> done;
        EXPECT_EQ(errorNumberOf<Error>([&] { done = CompactInPlace(path); }), f.compacted ? 0 : 3026);
        setFaultHook(nullptr);
        EXPECT_EQ(done.has_value(), f.compacted);
        if (done)
            EXPECT_FALSE(done->folded);
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{"t.mdb"});
        Database db(path);
        EXPECT_EQ(count(db, "tracks"), 2);
        EXPECT_EQ(QFileInfo(path).size() < sizeBefore, f.compacted);
    }

    CompactInPlace(path);
    EXPECT_LT(QFileInfo(path).size(), sizeBefore);
    {
        // The compacted file is left in WAL mode, as the original was (the
        // header's read and write versions are 2), with no WAL file beside it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.read(20).mid(18), QByteArray("\x02\x02", 2));
        EXPECT_FALSE(QFile::exists(path + "-wal"));
    }
    Database db(path);
    EXPECT_EQ(count(db, "tracks"), 2);
    EXPECT_EQ(db.QueryDefs("QU_X").ParameterNames(), QStringList({"f"}));
    EXPECT_EQ(errorNumberOf<Error>([&] { CompactDatabase(path, path); }), 3204);
}

// A program that holds the write lock (a transaction of its own) keeps
// the compaction off for a bounded time only; its own work goes on.
TEST(Engine, CompactGivesUpOnADatabaseBeingWritten)
{
    const QString path = tvl::test::makeLayerDb();
    Database other(path);
    other.BeginTrans();
    other.Execute("insert into tracks (FID) values ('1')");
    EXPECT_EQ(errorNumberOf<Error>([&] { CompactInPlace(path); }), 3356);
    other.CommitTrans();
    EXPECT_EQ(count(other, "tracks"), 1);
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList({"~compact.*"}, QDir::Files | QDir::Hidden),
              QStringList());
}

// A program that keeps its connection (and a prepared reader) across a
// compaction goes on with the compacted file, which is the file it opened:
// what it writes afterwards is in the database every later connection
// opens.
TEST(Engine, AConnectionOpenAcrossACompactionWritesAfterwards)
{
    const QString path = tvl::test::makeLayerDb();
    Database kept(path);
    // A function of the connection's own holds on whatever file it opens.
    kept.connection()->addSetup([](sqlite3 *handle) {
        sqlite3_create_function_v2(
            handle, "tvl_test_mark", 1, SQLITE_UTF8, nullptr,
            [](sqlite3_context *context, int, sqlite3_value **values) {
                const QByteArray text =
                    QByteArray(reinterpret_cast<const char *>(sqlite3_value_text(values[0])));
                sqlite3_result_text(context, (text + "!").constData(), -1, SQLITE_TRANSIENT);
            },
            nullptr, nullptr, nullptr);
    });
    kept.Execute("insert into tracks (FID, Interpret) values (tvl_test_mark('before'), 'x')");
    RowReader reader(kept, "select FID from tracks where Interpret = ? order by FID");
    auto read = [&] {
        QStringList fids;
        reader.run({QStringLiteral("x")});
        while (reader.next())
            fids << reader.value(0).toString();
        return fids;
    };
    EXPECT_EQ(read(), QStringList{"before!"});
    const quint64 before = inode(path);

    CompactInPlace(path);
    ASSERT_EQ(inode(path), before); // the same file, compacted

    kept.Execute("insert into tracks (FID, Interpret) values (tvl_test_mark('after'), 'x')");
    kept.BeginTrans();
    kept.Execute("insert into tracks (FID, Interpret) values ('in a transaction', 'x')");
    kept.CommitTrans();
    EXPECT_EQ(read(), (QStringList{"after!", "before!", "in a transaction"}));
    kept.Close();

    Database fresh(path);
    EXPECT_EQ(count(fresh, "tracks"), 3);
    EXPECT_EQ(tvl::test::checkResult(fresh, "PRAGMA quick_check"), "ok");
}

// Run as a child process by the test below: adds rows, either opening the
// database for each of them, as most programs do, or through one connection
// it keeps, as a server does.
TEST(Engine, CompactionWriterChild)
{
    const QByteArray path = qgetenv("TVL_JET_COMPACT_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as a child of WritersInOtherProgramsKeepEveryRowAcrossCompactions";
    const QString tag = QString::fromUtf8(qgetenv("TVL_JET_CHILD_TAG"));
    std::optional<Database> kept;
    if (qgetenv("TVL_JET_CHILD_KEEP") == "1")
        kept.emplace(QString::fromUtf8(path));
    for (int i = 0; i < kCompactionRows; ++i) {
        std::optional<Database> own;
        Database &db = kept ? *kept : own.emplace(QString::fromUtf8(path));
        db.Execute("insert into entries (FID, SID) values (?, ?)", {tag, i});
        EXPECT_EQ(db.OpenRecordset("select count(*) from entries where FID = ?", {tag}).Fields(0).AsLong(),
                  i + 1);
    }
}

// Programs go on writing while the database is compacted again and again:
// no row is lost, and the file stays whole.
TEST(Engine, WritersInOtherProgramsKeepEveryRowAcrossCompactions)
{
    const QString path = tvl::test::makeLayerDb();
    QList<QProcess *> children;
    for (const char *tag : {"opens", "keeps"}) {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TVL_JET_COMPACT_DB", path);
        env.insert("TVL_JET_CHILD_TAG", tag);
        env.insert("TVL_JET_CHILD_KEEP", QByteArray(tag) == "keeps" ? "1" : "0");
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=Engine.CompactionWriterChild"});
        children << p;
    }
    int compactions = 0;
    auto running = [&] {
        bool any = false;
        for (QProcess *p : children)
            any = (p->state() != QProcess::NotRunning && !p->waitForFinished(0)) || any;
        return any;
    };
    // The rows each writer has put in so far.
    auto rows = [&] {
        Database db(path);
        QList<qint64> n;
        for (const char *tag : {"opens", "keeps"})
            n << db.OpenRecordset("select count(*) from entries where FID = ?", {QString(tag)})
                     .Fields(0)
                     .AsLong();
        return n;
    };
    auto allAhead = [](const QList<qint64> &now, const QList<qint64> &before) {
        for (qsizetype i = 0; i < now.size(); ++i)
            if (now[i] <= before[i] && now[i] < kCompactionRows)
                return false;
        return true;
    };
    QList<qint64> seen{0, 0};
    while (running()) {
        try {
            CompactInPlace(path);
            ++compactions;
        } catch (const Error &e) {
            EXPECT_EQ(e.number, 3356) << e.what(); // a writer held the lock too long
        }
        // The next compaction once every writer got on with its work: a
        // compaction every few milliseconds, back to back, is no station's
        // day and would starve a writer that waits for the lock.
        const QList<qint64> before = seen;
        tvl::test::waitUntil([&] { return allAhead(seen = rows(), before) || !running(); }, 20000);
    }
    for (QProcess *p : children) {
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();
        delete p;
    }
    EXPECT_GT(compactions, 0);
    Database db(path);
    for (const char *tag : {"opens", "keeps"})
        EXPECT_EQ(
            db.OpenRecordset("select count(*) from entries where FID = ?", {QString(tag)}).Fields(0).AsLong(),
            kCompactionRows)
            << tag;
    EXPECT_EQ(tvl::test::checkResult(db, "PRAGMA quick_check"), "ok");
}

TEST(Engine, CopyStructure)
{
    Database src(tvl::test::makeLayerDb());
    src.CreateQueryDef("V_All", "select * from entries");
    src.CreateQueryDef("QU_Del", "delete from entries where FID = :f");
    src.Execute("insert into tracks (FID) values ('1')");

    const QString dir = tvl::test::freshDir();
    Database one = Database::CreateDatabase(dir + "/one.mdb");
    CopyTableStructure(src, "tracks", one, "DB_TRACKS");
    const TableDef def = one.TableDefs("db_tracks");
    EXPECT_EQ(def.Name, "DB_TRACKS");
    ASSERT_EQ(def.Fields.size(), 7);
    EXPECT_EQ(def.Fields[0].Type, dbText);
    EXPECT_EQ(def.Fields[0].Size, 50);
    EXPECT_EQ(def.Fields[4].Type, dbBoolean);
    EXPECT_EQ(def.Fields[6].Type, dbLongBinary);
    ASSERT_EQ(def.Indexes.size(), 2);
    EXPECT_TRUE(def.Indexes[0].Primary);
    EXPECT_EQ(def.Indexes[1].Name, "Interpret");
    EXPECT_EQ(count(one, "DB_TRACKS"), 0);
    one.Execute("insert into DB_TRACKS (FID) values ('a')");
    EXPECT_EQ(errorNumberOf<Error>([&] { one.Execute("insert into DB_TRACKS (FID) values ('A')"); }), 3022);
    EXPECT_EQ(errorNumberOf<Error>([&] { CopyTableStructure(src, "nope", one); }), 3265);

    Database all = Database::CreateDatabase(dir + "/all.mdb");
    CopyDatabaseStructure(src, all);
    EXPECT_EQ(all.QueryDefNames(), QStringList({"V_All", "QU_Del"}));
    EXPECT_EQ(count(all, "tracks"), 0);
    all.Execute("insert into entries (FID) values ('z')");
    EXPECT_EQ(all.OpenRecordset("V_All").Fields("ID").AsLong(), 1);
    EXPECT_EQ(all.TableDefs("entries").Fields[0].Attributes, int(dbAutoIncrField));
}

// Run as a child process by the test below: adds rows as fast as it can.
TEST(Engine, ConcurrentWriterChild)
{
    const QByteArray path = qgetenv("TVL_JET_CHILD_DB");
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as a child of ConcurrentWritersKeepEveryRow";
    const QString tag = QString::fromUtf8(qgetenv("TVL_JET_CHILD_TAG"));
    for (int i = 0; i < 150; ++i) {
        Database db(QString::fromUtf8(path)); // one open per operation, as the programs do
        db.Execute("insert into entries (FID, SID) values (?, ?)", {tag, i});
        Recordset rs = db.OpenRecordset("select * from entries where FID = ? and SID = ?", {tag, i});
        rs.Edit();
        rs.Fields("Note") = QStringLiteral("edited");
        rs.Update();
    }
}

TEST(Engine, ConcurrentWritersKeepEveryRow)
{
    const QString path = tvl::test::makeLayerDb();
    QList<QProcess *> children;
    for (const char *tag : {"A", "B", "C"}) {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TVL_JET_CHILD_DB", path);
        env.insert("TVL_JET_CHILD_TAG", tag);
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=Engine.ConcurrentWriterChild"});
        children << p;
    }
    for (QProcess *p : children) {
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();
        delete p;
    }
    Database db(path);
    for (const char *tag : {"A", "B", "C"})
        EXPECT_EQ(db.OpenRecordset("select count(*) from entries where FID = ? and Note = 'edited'", {tag})
                      .Fields(0)
                      .AsLong(),
                  150);
}

TEST(Engine, InjectedWriteFailureReachesTheCallerAndWritesNothing)
{
    Database db(tvl::test::makeLayerDb());
    db.Execute("insert into entries (FID) values ('a')");
    Recordset rs = db.OpenRecordset("entries");
    setFaultHook([](const char *step) {
        if (QByteArray(step) == "write")
            throw Error(3026, "Not enough space on disk.");
    });
    EXPECT_EQ(errorNumberOf<Error>([&] { db.Execute("insert into entries (FID) values ('b')"); }), 3026);
    rs.Edit();
    rs.Fields("FID") = QStringLiteral("changed");
    EXPECT_EQ(errorNumberOf<Error>([&] { rs.Update(); }), 3026);
    EXPECT_EQ(rs.Fields("FID").AsText(), "changed"); // the edit stays pending, as in DAO
    rs.CancelUpdate();
    EXPECT_EQ(errorNumberOf<Error>([&] { rs.Delete(); }), 3026);
    setFaultHook(nullptr);
    EXPECT_EQ(rs.Fields("FID").AsText(), "a");
    EXPECT_EQ(db.OpenRecordset("select FID from entries").RecordCount(), 1);
    EXPECT_EQ(db.OpenRecordset("select FID from entries").Fields(0).AsText(), "a");
}

TEST(Engine, NestedTransactionsCommitIntoTheOuterOneOrUndoOnlyTheirOwn)
{
    Database db(tvl::test::makeLayerDb());
    auto fids = [&] {
        QStringList out;
        for (Recordset rs = db.OpenRecordset("select FID from entries order by FID"); !rs.Eof();
             rs.MoveNext())
            out << rs.Fields(0).AsText();
        return out;
    };
    auto add = [&](const char *fid) { db.Execute("insert into entries (FID) values (?)", {QString(fid)}); };

    db.BeginTrans();
    add("a");
    db.BeginTrans();
    add("b");
    db.Rollback(); // only b goes
    db.BeginTrans();
    add("c");
    db.BeginTrans();
    add("d");
    db.CommitTrans(); // d into c's transaction
    db.CommitTrans(); // c and d into the outer one
    db.CommitTrans();
    EXPECT_EQ(fids(), QStringList({"a", "c", "d"}));

    // What an inner transaction committed goes with the outer one's rollback.
    db.BeginTrans();
    db.BeginTrans();
    add("e");
    db.CommitTrans();
    db.Rollback();
    EXPECT_EQ(fids(), QStringList({"a", "c", "d"}));

    // Five levels at most, and no commit without a transaction.
    for (int level = 1; level <= 5; ++level)
        db.BeginTrans();
    EXPECT_EQ(errorNumberOf<Error>([&] { db.BeginTrans(); }), 3003);
    for (int level = 1; level <= 5; ++level)
        db.CommitTrans();
    EXPECT_EQ(errorNumberOf<Error>([&] { db.CommitTrans(); }), 3034);
    EXPECT_EQ(errorNumberOf<Error>([&] { db.Rollback(); }), 3034);
}

// When the engine itself ends a transaction after an error, nothing more is
// written as if the transaction were still there: each write would otherwise
// be saved on its own.
TEST(Engine, NoWriteAfterTheEngineEndedTheTransaction)
{
    Database db(tvl::test::makeLayerDb());
    db.BeginTrans();
    db.Execute("insert into entries (FID) values ('a')");
    db.connection()->execNative("ROLLBACK"); // as a full disk would end it
    EXPECT_EQ(errorNumberOf<Error>([&] { db.Execute("insert into entries (FID) values ('b')"); }), 3034);
    EXPECT_EQ(db.OpenRecordset("select count(*) from entries").Fields(0).AsLong(), 0);
}
