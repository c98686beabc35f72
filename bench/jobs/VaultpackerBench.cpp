// Database compaction: Vaultpacker compacting a station database of about
// 500 MB (tracks, phonetic index rows, some deleted tracks), beside the
// sqlite3 command-line tool's VACUUM INTO on a copy of the same file in the
// same run.
//   build/bench/bin/bench_vaultpacker [--benchmark_repetitions=3]
// The database is generated in a temporary folder before the runs. Without
// the sqlite3 tool (Debian package sqlite3) the peer's figure is skipped.
#include "bench/jobs/BenchFolders.h"
#include "foundation/ProgramContext.h"
#include "jobs/vaultpacker/Vaultpacker.h"
#include "library/StationSchema.h"
#include "platform/jet/Connection.h"
#include "platform/jet/Database.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>

namespace {

constexpr qint64 kTargetBytes = 500LL * 1024 * 1024;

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

// Tracks in batches until the file holds about 500 MB, each with a few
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
    while (QFileInfo(path).size() < kTargetBytes) {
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

void copyMaster(const QString &to)
{
    QFile::remove(to);
    QFile::remove(to + "-wal");
    QFile::remove(to + "-shm");
    if (!QFile::copy(g_master, to))
        std::abort();
}

void BM_Vaultpacker(benchmark::State &state)
{
    const QString station = g_dataPath + "/tavolier.mdb";
    for (auto _ : state) {
        state.PauseTiming();
        copyMaster(station);
        QFile::remove(g_dataPath + "/Taskherald.ini");
        tvl::ProgramContext context;
        tvl::Vaultpacker job(context, tvl::Vaultpacker::Options{0, 5000});
        QEventLoop loop;
        QObject::connect(&job, &tvl::Vaultpacker::finished, &loop, &QEventLoop::quit);
        state.ResumeTiming();
        job.start({QStringLiteral("4711")});
        loop.exec();
        state.PauseTiming();
        if (job.compactionTable()[0].state != QStringLiteral("OK"))
            state.SkipWithError("the station database was not compacted");
        state.ResumeTiming();
    }
    state.counters["MB"] = double(QFileInfo(g_master).size()) / (1024 * 1024);
}
BENCHMARK(BM_Vaultpacker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Sqlite3VacuumInto(benchmark::State &state)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (tool.isEmpty()) {
        state.SkipWithError("sqlite3 command-line tool not installed");
        return;
    }
    const QString copy = QFileInfo(g_master).absolutePath() + "/copy.mdb";
    const QString out = QFileInfo(g_master).absolutePath() + "/vacuumed.mdb";
    for (auto _ : state) {
        state.PauseTiming();
        copyMaster(copy);
        QFile::remove(out);
        // The tool does not know the station's text collation (case and
        // umlauts ignored); the copy names SQLite's NOCASE instead, which
        // leaves the pages, rows and indexes to copy the same.
        QProcess prepare;
        prepare.start(tool, {copy, QStringLiteral("PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
                                                  "sql=replace(sql,'JETTEXT','NOCASE');")});
        prepare.waitForFinished(-1);
        state.ResumeTiming();
        QProcess process;
        process.start(tool, {copy, QStringLiteral("VACUUM INTO '%1'").arg(out)});
        process.waitForFinished(-1);
        if (process.exitCode() != 0)
            state.SkipWithError(process.readAllStandardError().constData());
    }
}
BENCHMARK(BM_Sqlite3VacuumInto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    tvl::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    g_dataPath = tvl::bench::setUpStationFolders();
    g_master = tvl::test::freshDir(QStringLiteral("master")) + "/master.mdb";
    QElapsedTimer took;
    took.start();
    generateDatabase(g_master);
    std::fprintf(stderr, "Generated %.0f MB in %.1f s\n", QFileInfo(g_master).size() / 1048576.0,
                 took.elapsed() / 1000.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
