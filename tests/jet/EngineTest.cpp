// Opening, creating, compacting, copying structure, and two processes
// writing the same database at once.
#include "JetTestDb.h"
#include "platform/jet/Connection.h"
#include "tests/support/ErrorNumber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using tvl::test::errorNumberOf;

using namespace tvl::jet;

namespace {

qint64 count(Database &db, const QString &table)
{
    return db.OpenRecordset("select count(*) from " + table).Fields(0).AsLong();
}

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

    // A failing step leaves the original as it was, and no half copy.
    for (const char *failAt : {"compact.copy", "compact.sync", "compact.check", "compact.replace"}) {
        setFaultHook([&](const char *s) {
            if (QByteArray(s) == failAt)
                throw Error(3026, "Not enough space on disk.");
        });
        EXPECT_EQ(errorNumberOf<Error>([&] { CompactInPlace(path); }), 3026) << failAt;
        setFaultHook(nullptr);
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList{"t.mdb"}) << failAt;
        Database db(path);
        EXPECT_EQ(count(db, "tracks"), 2) << failAt;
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

TEST(Engine, CompactRefusesADatabaseInUse)
{
    const QString path = tvl::test::makeLayerDb();
    Database other(path);
    other.Execute("insert into tracks (FID) values ('1')");
    Recordset open = other.OpenRecordset("tracks");
    EXPECT_EQ(errorNumberOf<Error>([&] { CompactInPlace(path); }), 3356);
    EXPECT_EQ(count(other, "tracks"), 1);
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
