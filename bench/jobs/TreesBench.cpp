// The archive-tree refresh and the phonetic index at 100,000 tracks: Branchsync
// rebuilding every tree of the station (folders, genres and artists per genre,
// albums, artists, the five column trees, value lists, import days) with some
// favourite marks to keep, and Soundexer's full run.
//   build/bench/bin/bench_jobs_trees [--benchmark_repetitions=3]
// The library is generated in a temporary folder before the runs: tracks in
// /srv/musik/<genre>/<artist>/<album>/, 10 per album, 3,000 artists.
#include "bench/jobs/BenchFolders.h"
#include "foundation/ProgramContext.h"
#include "jobs/branchsync/Branchsync.h"
#include "jobs/soundexer/Soundexer.h"
#include "platform/jet/Jet.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <benchmark/benchmark.h>

namespace {

// 100,000 rows at 10 per album give 10,000 albums; artist = album % 3000 then gives artists 0 to
// 999 four albums and the rest three, and genre = artist % 40 puts 75 artists in each of 40
// genres.
constexpr int kTracks = 100000;
// Path of the station database, set in main before any benchmark runs and read by
// BM_BranchsyncEveryTree when it queues the trees.
QString g_station;

// Twenty words, some with umlauts or ß, so the names the trees and the phonetic index see are not
// plain ASCII; every index into it is taken % 20.
const char *kWords[] = {"Liebe", "Sommer", "Nacht", "Herz",  "Straße", "Über",  "Mädchen",
                        "Ärger", "Love",   "Night", "Heart", "Dance",  "Fire",  "Rain",
                        "Blue",  "Gold",   "Zeit",  "Welt",  "Traum",  "Himmel"};

void generateLibrary(const QString &path)
{
    using tvl::jet::Database;
    Database db(path);
    // One transaction around all 100,000 inserts, committed once at the end.
    db.BeginTrans();
    const QDateTime start(QDate(2012, 1, 1), QTime(9, 0));
    for (int i = 0; i < kTracks; ++i) {
        // For i = 12345: album 1234, artist 1234, genre 34.
        const int album = i / 10, artist = album % 3000, genre = artist % 40;
        const QString genreName = QStringLiteral("Genre %1").arg(genre);
        // Two words picked by the artist number plus the number itself, so all 3,000 names differ;
        // artist 1234 gives "Blue Sommer 1234".
        const QString artistName =
            QStringLiteral("%1 %2 %3").arg(kWords[artist % 20], kWords[(artist / 20) % 20]).arg(artist);
        const QString albumName = QStringLiteral("%1 %2").arg(kWords[album % 20]).arg(album);
        // Rows are ten minutes apart in DTSImport so the import-day tree spans many days, years
        // cycle over 60 values, and every 50th row (2,000 in all) is flagged DEL.
        db.Execute(
            QStringLiteral("insert into db_all (FID, Interpret, Titel, Album, Genre, Jahr, Kategorie, "
                           "Stimmung, Situation, Tempo, Path, DName, DriveTyp, DriveName, DTSImport, DEL) "
                           "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {QString::number(100000000 + i), artistName,
             QStringLiteral("%1 %2 %3").arg(kWords[i % 20], kWords[(i / 7) % 20]).arg(i), albumName,
             genreName, QString::number(1960 + i % 60), QStringLiteral("Kat %1").arg(i % 9),
             QStringLiteral("Stimmung %1").arg(i % 12), QStringLiteral("Situation %1").arg(i % 5),
             QStringLiteral("Tempo %1").arg(i % 4),
             QStringLiteral("/srv/musik/%1/%2/%3/").arg(genreName, artistName, albumName),
             QStringLiteral("%1.mp3").arg(i), 2, QStringLiteral("musik"), start.addSecs(qint64(i) * 600),
             i % 50 == 0});
    }
    db.CommitTrans();
}

// Marks a few nodes of every tree as favourites, as users do.
void markFavourites(const QString &path)
{
    tvl::jet::Database db(path);
    const QDateTime when(QDate(2013, 7, 18), QTime(10, 20, 30));
    // Only nodes that count tracks (anzahl > 0) and have every 25th row id are marked, all with
    // the same fixed timestamp.
    for (const char *table : {"tree_dir", "tree_album", "tree_genre", "tree_interpret",
                              "tree_genre_interpret", "tree_Kategorie", "tree_Jahr"})
        db.Execute(QStringLiteral("update %1 set favorit=True, tstamp=? where anzahl > 0 and rowid % 25 = 0")
                       .arg(QString::fromLatin1(table)),
                   {when});
}

void queueEveryTree(const QString &path)
{
    tvl::jet::Database db(path);
    // Queues every tree listed in TreeList, so the next refresh rebuilds all of them.
    db.Execute(QStringLiteral("insert into ChangeTree (TreeName) select TreeName from TreeList"));
}

void BM_BranchsyncEveryTree(benchmark::State &state)
{
    tvl::ProgramContext context;
    tvl::Branchsync job(context, tvl::Branchsync::Options{});
    for (auto _ : state) {
        // Queueing is kept out of the measured time; only the refresh is timed.
        state.PauseTiming();
        queueEveryTree(g_station);
        state.ResumeTiming();
        const QStringList failed = job.refresh();
        // refresh returns the names of the trees that failed; any name fails the run.
        if (!failed.isEmpty())
            state.SkipWithError("a tree failed");
    }
}
BENCHMARK(BM_BranchsyncEveryTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SoundexerFullRun(benchmark::State &state)
{
    tvl::ProgramContext context;
    tvl::Soundexer job(context, tvl::Soundexer::Options{});
    for (auto _ : state)
        if (!job.soundexer(QStringLiteral("index_phonetic_all"), QStringLiteral("interpret,titel,album"),
                           true))
            state.SkipWithError("indexing failed");
}
BENCHMARK(BM_SoundexerFullRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    tvl::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    g_station = tvl::bench::setUpStationFolders() + QStringLiteral("/tavolier.mdb");
    generateLibrary(g_station);
    {
        // One refresh so the trees exist to carry favourite marks.
        tvl::ProgramContext context;
        // Its own context and job inside a block, so both are gone before the benchmarks create
        // theirs.
        tvl::Branchsync job(context, tvl::Branchsync::Options{});
        queueEveryTree(g_station);
        job.refresh();
        markFavourites(g_station);
    }
    // Initialized only after the library and trees exist, so none of the setup is timed.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
