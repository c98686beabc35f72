// Compaction while other programs use the database: writers and a reader in
// processes of their own, all through the suite's database layer, while the
// compaction runs, is stopped at each of its steps and killed there, or
// meets a database file that cannot be replaced; and what the file keeps.
#include "JetTestDb.h"
#include "platform/jet/Connection.h"
#include "tests/jet/FileStepVfs.h"
#include "tests/support/ErrorNumber.h"
#include "tests/support/FileBindMount.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace tvl::jet;

namespace {

QString env(const char *name)
{
    return QString::fromUtf8(qgetenv(name));
}

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// In a child, which has no event loop to run: the parent's word, polled.
bool waitForFile(const QString &path)
{
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path)) {
        if (waited.elapsed() > 60000)
            return false;
        QThread::msleep(2);
    }
    return true;
}

void writeNumber(const QString &path, qint64 n)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(n));
}

struct stat statOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Compacts, trying again while the writers keep the lock for longer than a
// compaction waits for it (as Vaultpacker tries again).
void compactWhileInUse(const QString &path)
{
    for (int attempt = 1;; ++attempt) {
        try {
            CompactInPlace(path);
            return;
        } catch (const Error &e) {
            if (e.number != 3356 || attempt == 20)
                throw;
        }
    }
}

// A database with rows and free pages (tracks written and mostly deleted),
// so that compacting makes it smaller, and small enough that the writers'
// own checkpoints leave the folding of the compacted pages to the
// compaction.
QString makeGrownDb()
{
    const QString path = tvl::test::makeLayerDb();
    Database db(path);
    db.BeginTrans();
    for (int i = 0; i < 3000; ++i)
        db.Execute(
            "insert into tracks (FID, Interpret, Titel) values (?, ?, ?)",
            {QString::number(i), QString("Interpret %1").arg(i % 37), QString(1000, QChar('a' + i % 26))});
    db.CommitTrans();
    db.Execute("delete from tracks where Len = 0 and cast(FID as integer) % 5 <> 0");
    return path;
}

// The programs of a test: this test program run again in a role.
class Programs {
public:
    explicit Programs(QString path) : m_path(std::move(path)), m_dir(tvl::test::freshDir("programs")) {}
    ~Programs()
    {
        touch(stopFile());
        for (const auto &p : m_running)
            p->waitForFinished(60000);
    }

    QString stopFile() const { return m_dir + "/stop"; }

    // A writer: opens the database, marks that it has, and adds rows
    // (rows of them, or with 0 until told to stop), each acknowledged once
    // written; keep: through the one connection it opened (as a server),
    // else opening the database for each row (as most programs do).
    void startWriter(const QString &tag, int rows, bool keep)
    {
        start(tag, {{"TVL_COMPACTION_ROLE", "writer"},
                    {"TVL_COMPACTION_TAG", tag},
                    {"TVL_COMPACTION_ROWS", QString::number(rows)},
                    {"TVL_COMPACTION_KEEP", keep ? "1" : "0"}});
        m_writers << tag;
        m_users << m_running.back().get();
    }
    // A reader: reads every row and the tracks' texts until told to stop.
    void startReader() { m_users << &start("reader", {{"TVL_COMPACTION_ROLE", "reader"}}); }
    // A compaction that stops at the call-th time it reaches step, marks
    // that, and is killed there once told to go on.
    QProcess &startKilledCompaction(const QString &step, int call)
    {
        const QString name = QString("compaction %1 %2").arg(step).arg(call);
        return start(name, {{"TVL_COMPACTION_ROLE", "compactor"},
                            {"TVL_COMPACTION_STEP", step},
                            {"TVL_COMPACTION_CALL", QString::number(call)}});
    }

    QString marker(const QString &name, const char *what) const { return m_dir + "/" + name + "." + what; }
    bool waitForMarker(const QString &name, const char *what, QProcess *whileRunning = nullptr)
    {
        return tvl::test::waitUntil(
                   [&] {
                       return QFileInfo::exists(marker(name, what)) ||
                              (whileRunning && whileRunning->state() == QProcess::NotRunning);
                   },
                   60000) &&
               QFileInfo::exists(marker(name, what));
    }

    // Tells the writers and readers to stop and waits for them; each has
    // ended well.
    void stopAll()
    {
        touch(stopFile());
        for (QProcess *p : m_users) {
            EXPECT_TRUE(p->state() == QProcess::NotRunning || p->waitForFinished(120000))
                << p->objectName().toStdString();
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << p->objectName().toStdString();
            EXPECT_EQ(p->exitCode(), 0) << p->objectName().toStdString() << "\n"
                                        << p->readAllStandardOutput().toStdString();
        }
    }

    // Every row each writer acknowledged is in the database, once.
    void expectEveryAcknowledgedRow(Database &db) const
    {
        for (const QString &tag : m_writers) {
            QFile out(marker(tag, "acknowledged"));
            ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << tag.toStdString();
            const qint64 acknowledged = out.readAll().toLongLong();
            EXPECT_GT(acknowledged, 0) << tag.toStdString();
            Recordset rs = db.OpenRecordset(
                "select count(*), count(distinct SID), max(SID) from entries where FID = ?", {tag});
            EXPECT_EQ(rs.Fields(0).AsLong(), acknowledged) << tag.toStdString();
            EXPECT_EQ(rs.Fields(1).AsLong(), acknowledged) << tag.toStdString();
            EXPECT_EQ(rs.Fields(2).AsLong(), acknowledged - 1) << tag.toStdString();
        }
    }

private:
    QProcess &start(const QString &name, const QList<std::pair<QString, QString>> &settings)
    {
        auto p = std::make_unique<QProcess>();
        p->setObjectName(name);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("TVL_COMPACTION_DB", m_path);
        e.insert("TVL_COMPACTION_DIR", m_dir);
        e.insert("TVL_COMPACTION_NAME", name);
        for (const auto &[key, value] : settings)
            e.insert(key, value);
        p->setProcessEnvironment(e);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CompactionChild.Run"});
        m_running.push_back(std::move(p));
        return *m_running.back();
    }

    QString m_path, m_dir;
    QStringList m_writers;
    std::vector<std::unique_ptr<QProcess>> m_running;
    QList<QProcess *> m_users; // the writers and readers among them
};

} // namespace

// This test program in one of the roles above.
TEST(CompactionChild, Run)
{
    const QString role = env("TVL_COMPACTION_ROLE");
    if (role.isEmpty())
        GTEST_SKIP() << "runs only as a program of the compaction tests";
    const QString path = env("TVL_COMPACTION_DB");
    const QString dir = env("TVL_COMPACTION_DIR") + "/";
    const QString name = env("TVL_COMPACTION_NAME");
    const QString stop = dir + "stop";
    if (role == "writer") {
        const QString tag = env("TVL_COMPACTION_TAG");
        const int rows = env("TVL_COMPACTION_ROWS").toInt();
        std::optional<Database> kept;
        if (env("TVL_COMPACTION_KEEP") == "1")
            kept.emplace(path);
        else
            Database{path};
        touch(dir + name + ".opened");
        qint64 acknowledged = 0;
        for (int i = 0; rows > 0 ? i < rows : !QFileInfo::exists(stop); ++i) {
            std::optional<Database> own;
            Database &db = kept ? *kept : own.emplace(path);
            db.Execute("insert into entries (FID, SID) values (?, ?)", {tag, i});
            writeNumber(dir + name + ".acknowledged", ++acknowledged);
            QThread::msleep(2); // a program's pace between two changes
        }
    } else if (role == "reader") {
        Database db(path);
        touch(dir + name + ".opened");
        int passes = 0;
        while (!QFileInfo::exists(stop)) {
            {
                qint64 sids = 0;
                for (Recordset rs = db.OpenRecordset("select FID, SID from entries order by FID, SID");
                     !rs.Eof(); rs.MoveNext())
                    sids += rs.Fields(1).AsLong();
                EXPECT_GE(sids, 0);
                Recordset texts = db.OpenRecordset("select count(*), sum(length(Titel)) from tracks");
                EXPECT_GT(texts.Fields(1).AsLong(), 0);
            }
            ++passes;
            QThread::msleep(2); // a program's pace between two searches
        }
        EXPECT_GT(passes, 0);
    } else if (role == "compactor") {
        const QByteArray step = qgetenv("TVL_COMPACTION_STEP");
        const int call = env("TVL_COMPACTION_CALL").toInt();
        int calls = 0;
        const auto killHere = [&](const char *at) {
            if (step != at || ++calls != call)
                return;
            touch(dir + name + ".reached");
            waitForFile(dir + name + ".go");
            ::raise(SIGKILL);
        };
        if (step.startsWith("compact."))
            setFaultHook(killHere);
        else
            tvl::test::setFileStepHook(killHere);
        CompactInPlace(path);
        ADD_FAILURE() << "the compaction ended without reaching " << step.constData() << " " << call;
    }
}

// The compaction is stopped at each of its steps (before the compacted copy
// is made, while it is made, while it is written into the database's log,
// at the flush of its commit, once committed, while the log is folded into
// the file and at the flush of the file) and killed there, while a program
// that opened the database before keeps writing, a program that opened it
// while the compaction stood there writes, and a reader reads on. Then a
// compaction runs to its end. Every acknowledged row is there, the database
// is whole, no reader met an error, no killed run left a file beside it, and
// the file is the one every program opened at the start, compacted.
TEST(Compaction, AKillAtEveryStepLosesNothingForWritersAndReaders)
{
    const QString path = makeGrownDb();
    const QString folder = QFileInfo(path).path();
    const QString file = QFileInfo(path).fileName();
    const QStringList ownFiles{file, file + "-shm", file + "-wal"};
    const struct stat before = statOf(path);
    Programs programs(path);
    programs.startWriter("before", 0, true);
    programs.startReader();
    ASSERT_TRUE(programs.waitForMarker("before", "acknowledged"));
    ASSERT_TRUE(programs.waitForMarker("reader", "opened"));

    const struct {
        const char *step;
        int call;
    } steps[] = {{"compact.copy", 1}, {"compact.copy", 5000}, {"wal.write", 100}, {"wal.sync", 1},
                 {"compact.fold", 1}, {"db.write", 50},       {"db.sync", 1}};
    for (const auto &s : steps) {
        SCOPED_TRACE(std::string(s.step) + " " + std::to_string(s.call));
        QProcess &compaction = programs.startKilledCompaction(s.step, s.call);
        const QString name = compaction.objectName();
        ASSERT_TRUE(programs.waitForMarker(name, "reached", &compaction))
            << "the step was not reached:\n"
            << compaction.readAllStandardOutput().toStdString();
        const QString during = QString("during %1 %2").arg(s.step).arg(s.call);
        programs.startWriter(during, 20, false);
        ASSERT_TRUE(programs.waitForMarker(during, "opened"));
        touch(programs.marker(name, "go"));
        ASSERT_TRUE(compaction.state() == QProcess::NotRunning || compaction.waitForFinished(60000));
        EXPECT_EQ(compaction.exitStatus(), QProcess::CrashExit);
        // Nothing of the killed run is left beside the database.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), ownFiles);
    }

    compactWhileInUse(path);
    programs.stopAll();
    Database db(path);
    programs.expectEveryAcknowledgedRow(db);
    EXPECT_EQ(tvl::test::checkResult(db, "PRAGMA integrity_check"), "ok");
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_LT(after.st_size, before.st_size);
}

// A database file that cannot be renamed over or removed (mounted over a
// file, as a container's volume is) is compacted all the same, with a
// program writing since before and one that opens it afterwards.
TEST(Compaction, ADatabaseFileThatCannotBeReplacedIsCompactedWithEveryRow)
{
    const QString real = makeGrownDb();
    const QString path = tvl::test::freshDir("volume") + "/tavolier.mdb";
    touch(path);
    tvl::test::FileBindMount mount(real, path);
    if (!mount.mounted())
        GTEST_SKIP() << "no file mounted over another for the test: " << mount.reason().toStdString();
    const qint64 sizeBefore = QFileInfo(real).size();
    Programs programs(path);
    programs.startWriter("before", 0, true);
    programs.startReader();
    ASSERT_TRUE(programs.waitForMarker("before", "acknowledged"));
    ASSERT_TRUE(programs.waitForMarker("reader", "opened"));

    compactWhileInUse(path);
    programs.startWriter("after", 20, false);
    ASSERT_TRUE(programs.waitForMarker("after", "opened"));
    programs.stopAll();

    Database db(path);
    programs.expectEveryAcknowledgedRow(db);
    EXPECT_EQ(tvl::test::checkResult(db, "PRAGMA integrity_check"), "ok");
    EXPECT_LT(QFileInfo(real).size(), sizeBefore);
    EXPECT_EQ(statOf(path).st_ino, statOf(real).st_ino); // still the mounted file
}

// The compacted database is the file it was: inode, owner, group, mode,
// hard links and extended attributes, and the log and index of a program
// that keeps it open.
TEST(Compaction, TheFileKeepsItsIdentityOwnerGroupModeLinksAndAttributes)
{
    const QString path = makeGrownDb();
    const QString link = QFileInfo(path).path() + "/linked.mdb";
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), ::getuid(), 4), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0664), 0);
    const QByteArray value = "kept by the station";
    const bool attributes = ::setxattr(QFile::encodeName(path).constData(), "user.tvl.station",
                                       value.constData(), size_t(value.size()), 0) == 0;
    Database kept(path); // another program's connection, open throughout
    kept.Execute("insert into entries (FID, SID) values ('kept', 1)");
    const struct stat before = statOf(path), logBefore = statOf(path + "-wal"),
                      indexBefore = statOf(path + "-shm");

    CompactInPlace(path);

    const struct stat after = statOf(path);
    EXPECT_LT(after.st_size, before.st_size);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, gid_t(4));
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, nlink_t(2));
    EXPECT_EQ(statOf(link).st_ino, before.st_ino);
    EXPECT_EQ(statOf(path + "-wal").st_ino, logBefore.st_ino);
    EXPECT_EQ(statOf(path + "-shm").st_ino, indexBefore.st_ino);
    kept.Execute("insert into entries (FID, SID) values ('kept', 2)");
    EXPECT_EQ(kept.OpenRecordset("select count(*) from entries where FID = 'kept'").Fields(0).AsLong(), 2);
    EXPECT_EQ(kept.OpenRecordset("select count(*) from tracks").Fields(0).AsLong(), 600);
    EXPECT_EQ(tvl::test::checkResult(kept, "PRAGMA integrity_check"), "ok");
    if (!attributes)
        GTEST_SKIP() << "the file system of " << path.toStdString() << " keeps no extended attributes";
    char stored[64] = {};
    EXPECT_EQ(::getxattr(QFile::encodeName(path).constData(), "user.tvl.station", stored, sizeof stored),
              value.size());
    EXPECT_EQ(QByteArray(stored), value);
}

// Another program folding the log into the file just then (as SQLite does
// after commits now and then) holds the fold back: the compaction has
// committed and is done all the same, and says that its file is not cut to
// the compacted size yet; the next checkpoint does that.
TEST(Compaction, AFoldOfAnotherProgramUnderWayLeavesTheFoldToTheNextCheckpoint)
{
    const QString path = makeGrownDb();
    const qint64 grown = QFileInfo(path).size();
    tvl::test::setFileStepHook(nullptr); // the other program's file goes through the seam
    Database other(path);
    other.Execute("insert into entries (FID, SID) values ('other', 1)");
    bool reached = false;
    std::optional<Compaction> done;
    tvl::test::setFileStepHook([&](const char *step) {
        if (qstrcmp(step, "db.write") != 0 || reached)
            return;
        reached = true; // the other program is writing the log into the file
        done = CompactInPlace(path);
    });
    tvl::test::checkResult(other, "PRAGMA wal_checkpoint");
    tvl::test::setFileStepHook(nullptr);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(done.has_value());
    EXPECT_FALSE(done->folded);
    EXPECT_LT(done->size, grown);
    EXPECT_EQ(DatabaseSize(path), done->size);

    tvl::test::checkResult(other, "PRAGMA wal_checkpoint");
    EXPECT_EQ(QFileInfo(path).size(), done->size);
    EXPECT_EQ(tvl::test::checkResult(other, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(other.OpenRecordset("select count(*) from entries").Fields(0).AsLong(), 1);
    EXPECT_EQ(other.OpenRecordset("select count(*) from tracks").Fields(0).AsLong(), 600);
}

// The disk runs full while the compacted pages are written into the log,
// with another program open on the database all the while: the compaction
// fails and names the database's disk, and gives back what it wrote into
// the log, so the log is no larger than before and that program writes on.
TEST(Compaction, ALogThatRunsOutOfRoomIsGivenBackAndTheDatabaseStaysWritable)
{
    const QString path = makeGrownDb();
    tvl::test::setFileStepRefusal(nullptr); // the other program's file goes through the seam
    Database other(path);
    other.Execute("insert into entries (FID, SID) values ('before', 1)");
    const qint64 logBefore = QFileInfo(path + "-wal").size();
    int writes = 0;
    tvl::test::setFileStepRefusal(
        [&](const char *step) { return qstrcmp(step, "wal.write") == 0 && ++writes > 50; });
    int number = 0;
    QString text;
    try {
        CompactInPlace(path);
    } catch (const Error &e) {
        number = e.number;
        text = e.text;
    }
    tvl::test::setFileStepRefusal(nullptr);
    EXPECT_GT(writes, 50); // it ran full midway
    EXPECT_EQ(number, 3026);
    EXPECT_TRUE(text.startsWith("Not enough space on disk beside the database to compact '" + path + "'"))
        << text.toStdString();
    EXPECT_LE(QFileInfo(path + "-wal").size(), logBefore);

    other.Execute("insert into entries (FID, SID) values ('after', 1)");
    EXPECT_EQ(other.OpenRecordset("select count(*) from entries").Fields(0).AsLong(), 2);
    EXPECT_EQ(other.OpenRecordset("select count(*) from tracks").Fields(0).AsLong(), 600);
    EXPECT_EQ(tvl::test::checkResult(other, "PRAGMA integrity_check"), "ok");
}

// The disk beside the database runs full (another program filled it) as
// the compacted pages go into the log: the compaction names that disk as
// full, whatever SQLite makes of it (no room for the log's first page, or
// an I/O error of the log's index that cannot grow), not the temporary
// folder and not a disk error; and the database is written again once the
// disk has room.
TEST(Compaction, AFullDiskBesideTheDatabaseIsNamedAsSuch)
{
    const struct {
        const char *name;
        int code; // what the log's write gives back; SQLITE_OK: the write is tried, and fails
    } cases[] = {
        {"the log's first page finds no room", SQLITE_OK},
        {"the log's index cannot grow", SQLITE_IOERR_SHMSIZE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tvl::test::SmallFileSystem disk(16 << 20);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason().toStdString();
        const QString path = disk.path() + "/t.mdb";
        ASSERT_TRUE(QFile::copy(makeGrownDb(), path));
        bool filled = false;
        tvl::test::setFileStepFailure([&](const char *step) {
            if (qstrcmp(step, "wal.write") != 0)
                return SQLITE_OK;
            if (!filled)
                filled = disk.fill(0);
            return c.code;
        });
        int number = 0;
        QString text;
        try {
            CompactInPlace(path);
        } catch (const Error &e) {
            number = e.number;
            text = e.text;
        }
        tvl::test::setFileStepFailure(nullptr);
        EXPECT_TRUE(filled);
        EXPECT_EQ(number, 3026) << text.toStdString();
        EXPECT_TRUE(text.startsWith("Not enough space on disk beside the database to compact '" + path + "'"))
            << text.toStdString();
        ASSERT_TRUE(QFile::remove(disk.path() + "/filler"));
        Database db(path);
        db.Execute("insert into entries (FID, SID) values ('after', 1)");
        EXPECT_EQ(db.OpenRecordset("select count(*) from entries").Fields(0).AsLong(), 1);
        EXPECT_EQ(tvl::test::checkResult(db, "PRAGMA integrity_check"), "ok");
    }
}
