// Database compaction: Vaultpacker compacting a station database of about
// 300 MB (tracks, phonetic index rows, some deleted tracks) beside the
// sqlite3 command-line tool on a copy of the same file, in interleaved
// rounds (Vaultpacker, sqlite3, Vaultpacker, sqlite3, ...) of one run.
//   build/bench/bin/bench_vaultpacker [rounds] [megabytes]   (default: 3 300)
//
// The work of each side, timed from its start to its end:
//   Vaultpacker: its whole run on the station database: VACUUM of the file
//     in use under its write lock (SQLite builds the compacted pages in a
//     temporary file of its own and writes them back through the
//     write-ahead log, flushed at the commit), then the log folded into the
//     file, the file cut to its new size and flushed, and the log emptied.
//   sqlite3: "VACUUM INTO" a new file beside the copy (the tool's default
//     synchronous=FULL flushes it to the disk), "PRAGMA quick_check" of the
//     new file, in one process; then the new file renamed over the copy.
// Before each timed step its input is a fresh copy of the generated
// database, flushed to the disk, so neither side pays for writing out the
// other's leftovers. Every round is printed with the file system and the
// machine's load; the medians and the median of the round ratios at the end.
// The database is generated in a temporary folder first. The peer needs the
// sqlite3 tool (Debian package sqlite3).
#include "bench/BenchRounds.h"
#include "bench/jobs/BenchFolders.h"
#include "foundation/ProgramContext.h"
#include "jobs/vaultpacker/Vaultpacker.h"
#include "library/StationSchema.h"
#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

qint64 g_targetBytes = 300LL * 1024 * 1024;

QString g_master;   // the generated database
QString g_dataPath; // the job's data folder

void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error);
        std::abort();
    }
}

// Tracks in batches until the file holds the size asked for, each with a few
// phonetic index rows; then every 20th track is deleted, as a library that
// lived for a while has gaps.
void generateDatabase(const QString &path)
{
    tvl::createStationDatabase(path);
    // Through the jet layer's connection: the schema's text collation lives there.
    tvl::jet::Database station(path);
    sqlite3 *db = station.connection()->db;
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF");
    qint64 next = 0;
    const qint64 batch = 50000;
    while (QFileInfo(path).size() < g_targetBytes) {
        const QByteArray sql =
            QStringLiteral(
                "BEGIN; WITH RECURSIVE n(x) AS (SELECT @FIRST UNION ALL SELECT x+1 FROM n WHERE x < @LAST) "
                "INSERT INTO db_all (FID, Titel, Interpret, Album, Jahr, Genre, Kommentar, DName, Path, "
                "DTimeMsec, DTSImport, DEL, DriveTyp, DriveName, Kategorie, Stimmung) "
                "SELECT printf('%012d', x), 'Titel ' || x || ' ' || hex(randomblob(12)), "
                "'Interpret ' || (x % 5000) || ' ' || hex(randomblob(6)), 'Album ' || (x % 20000), "
                "1960 + x % 60, 'Genre ' || (x % 40), 'Kommentar ' || hex(randomblob(40)), "
                "'Datei ' || x || '.mp3', '/srv/musik/' || (x % 300) || '/' || (x % 7000) || '/', "
                "180000 + x % 100000, '2014-02-03 09:15:07', 0, 2, 'Musik', 'Kat ' || (x % 9), "
                "'Stimmung ' || (x % 12) FROM n; "
                "WITH RECURSIVE n(x) AS (SELECT @FIRST UNION ALL SELECT x+1 FROM n WHERE x < @LAST) "
                "INSERT INTO index_phonetic_all (Field, FID, phonetic) "
                "SELECT f.name, printf('%012d', n.x), substr(hex(randomblob(2)), 1, 4) FROM n, "
                "(SELECT 'interpret' AS name UNION ALL SELECT 'titel' UNION ALL SELECT 'titel' "
                "UNION ALL SELECT 'album') f; COMMIT;")
                .replace(QStringLiteral("@FIRST"), QString::number(next))
                .replace(QStringLiteral("@LAST"), QString::number(next + batch - 1))
                .toUtf8();
        exec(db, sql.constData());
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        next += batch;
    }
    exec(db,
         "BEGIN; DELETE FROM index_phonetic_all WHERE FID IN (SELECT FID FROM db_all WHERE "
         "CAST(FID AS INTEGER) % 20 = 0); DELETE FROM db_all WHERE CAST(FID AS INTEGER) % 20 = 0; COMMIT;");
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    station.Close();
}

// A fresh copy of the generated database at to, on the disk before timing.
void copyMaster(const QString &to)
{
    QFile::remove(to);
    QFile::remove(to + "-wal");
    QFile::remove(to + "-shm");
    if (!QFile::copy(g_master, to))
        std::abort();
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// One Vaultpacker run on the station database; its seconds, or -1.
double runVaultpacker()
{
    const QString station = g_dataPath + "/tavolier.mdb";
    copyMaster(station);
    QFile::remove(g_dataPath + "/Taskherald.ini");
    tvl::ProgramContext context;
    tvl::Vaultpacker job(context, tvl::Vaultpacker::Options{0, 5000});
    QEventLoop loop;
    QObject::connect(&job, &tvl::Vaultpacker::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    job.start({QStringLiteral("4711")});
    loop.exec();
    const double took = seconds(timer);
    return job.compactionTable()[0].state == QStringLiteral("OK") ? took : -1;
}

// One run of the tool on a copy; its seconds, or -1.
double runSqlite3(const QString &tool)
{
    const QString folder = QFileInfo(g_master).absolutePath();
    const QString copy = folder + "/copy.mdb";
    const QString out = folder + "/vacuumed.mdb";
    QFile::remove(out);
    copyMaster(copy);
    // The tool does not know the station's text collation (case and umlauts
    // ignored); the copy names SQLite's NOCASE instead, which leaves the
    // pages, rows and indexes to copy the same. Then flushed again.
    QProcess prepare;
    prepare.start(tool, {copy, QStringLiteral("PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
                                              "sql=replace(sql,'JETTEXT','NOCASE');")});
    prepare.waitForFinished(-1);
    const int fd = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        std::abort();
    ::close(fd);
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(tool, {copy, QStringLiteral("VACUUM INTO '%1'").arg(out),
                         QStringLiteral(".open %1").arg(out), QStringLiteral("PRAGMA quick_check")});
    process.waitForFinished(-1);
    const bool renamed =
        std::rename(QFile::encodeName(out).constData(), QFile::encodeName(copy).constData()) == 0;
    const double took = seconds(timer);
    const bool ok = renamed && process.exitCode() == 0 && process.readAllStandardOutput().trimmed() == "ok";
    if (!ok)
        std::fprintf(stderr, "sqlite3: %s\n", process.readAllStandardError().constData());
    return ok ? took : -1;
}

} // namespace

int main(int argc, char **argv)
{
    tvl::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    if (argc > 2)
        g_targetBytes = std::max(1LL, QString::fromLocal8Bit(argv[2]).toLongLong()) * 1024 * 1024;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (tool.isEmpty()) {
        std::fprintf(stderr, "the sqlite3 tool is not installed (apt-get install sqlite3)\n");
        return 1;
    }
    g_dataPath = tvl::bench::setUpStationFolders();
    g_master = tvl::test::freshDir(QStringLiteral("master")) + "/master.mdb";
    QElapsedTimer took;
    took.start();
    generateDatabase(g_master);
    const QStorageInfo where(QFileInfo(g_master).absolutePath());
    std::printf("database: %.0f MB, generated in %.1f s; file system: %s (%s)\n",
                QFileInfo(g_master).size() / 1048576.0, took.elapsed() / 1000.0,
                where.fileSystemType().constData(), qPrintable(where.rootPath()));
    std::vector<double> ours, peer, ratios;
    for (int round = 1; round <= rounds; ++round) {
        const QString loadBefore = tvl::bench::machineLoad();
        const double a = runVaultpacker();
        const double b = runSqlite3(tool);
        std::printf("round %d: Vaultpacker %.2f s, sqlite3 %.2f s, ratio %.2f; load %s -> %s\n", round, a, b,
                    b > 0 ? a / b : 0.0, qPrintable(loadBefore), qPrintable(tvl::bench::machineLoad()));
        std::fflush(stdout);
        if (a < 0 || b < 0)
            return 1;
        ours.push_back(a);
        peer.push_back(b);
        ratios.push_back(a / b);
    }
    std::printf("median: Vaultpacker %.2f s, sqlite3 %.2f s, ratio (per round) %.2f\n",
                tvl::bench::median(ours), tvl::bench::median(peer), tvl::bench::median(ratios));
    return 0;
}
