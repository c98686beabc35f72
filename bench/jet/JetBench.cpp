// Station database speed: adding 100,000 tracks to db_all, and the web
// search (artist or title contains a text, without regard to case) over them.
//   build/bench/bin/bench_jet --benchmark_repetitions=5
#include "library/StationSchema.h"
#include "platform/jet/Jet.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <benchmark/benchmark.h>

using namespace tvl::jet;

namespace {

constexpr int kTracks = 100000;

const char *kArtists[] = {"Die Ärzte",
                          "Mötley Crüe",
                          "Björk",
                          "Abba",
                          "Queen",
                          "Herbert Grönemeyer",
                          "Sportfreunde Stiller",
                          "Müller & Söhne",
                          "Straßenjungs",
                          "The Beatles",
                          "Nena",
                          "Udo Lindenberg",
                          "Peter Maffay",
                          "Scooter",
                          "Kraftwerk",
                          "Rammstein"};
const char *kWords[] = {"Liebe", "Sommer", "Nacht", "Herz",  "Straße", "Über",  "Mädchen",
                        "Ärger", "Love",   "Night", "Heart", "Dance",  "Fire",  "Rain",
                        "Blue",  "Gold",   "Zeit",  "Welt",  "Traum",  "Himmel"};

void insertTracks(Database &db, int n)
{
    const QString sql = QStringLiteral("insert into db_all (FID, Titel, Interpret, Album, Jahr, Genre, "
                                       "Track, DName, Path, DTimeMsec, DLen, DTime, "
                                       "DTSDatei, DTSImport, DKhz, DBit, DriveTyp, DriveName) values (?, ?, "
                                       "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                       "?, ?)");
    const QDateTime when(QDate(2024, 5, 1), QTime(12, 0));
    db.BeginTrans();
    for (int i = 0; i < n; ++i) {
        const QString artist = QString::fromUtf8(kArtists[i % 16]) + QStringLiteral(" %1").arg(i % 997);
        const QString title = QString::fromUtf8(kWords[i % 20]) + QLatin1Char(' ') +
                              QString::fromUtf8(kWords[(i / 20) % 20]) + QStringLiteral(" %1").arg(i);
        db.Execute(sql, {QString::number(800000000000LL + i), title, artist,
                         QStringLiteral("Album %1").arg(i % 5000), QStringLiteral("1999"),
                         QStringLiteral("Pop"), QStringLiteral("01"), title + ".mp3",
                         QStringLiteral("/music/%1/").arg(i % 3000), 180000 + i % 1000, 4000000, "03:00:00",
                         when, when, 44100, 192, 2, QStringLiteral("music")});
    }
    db.CommitTrans();
}

QString freshDb()
{
    const QString path = tvl::test::freshDir(QStringLiteral("bench")) + QStringLiteral("/tavolier.mdb");
    tvl::createStationDatabase(path);
    return path;
}

void BM_Insert100kTracks(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshDb();
        Database db(path);
        state.ResumeTiming();
        insertTracks(db, kTracks);
        state.PauseTiming();
        db.Close();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_Insert100kTracks)->Unit(benchmark::kMillisecond)->Iterations(1);

const QString &searchDb()
{
    static const QString path = [] {
        const QString p = freshDb();
        Database db(p);
        insertTracks(db, kTracks);
        return p;
    }();
    return path;
}

// The web server's search: top 30 by artist, album, title. Needles: many
// hits with umlauts in other case, a title word pair, a rare artist, a
// common ASCII word, and no hit at all (the whole index is read).
const char *kNeedles[] = {"*ÄRZTE 5*", "*herz über*", "*MÜLLER & SÖHNE 12*", "*dance*", "*xyz*"};

void BM_SubstringSearchTop30(benchmark::State &state)
{
    Database db(searchDb());
    const QString needle = QString::fromUtf8(kNeedles[state.range(0)]);
    state.SetLabel(kNeedles[state.range(0)]);
    for (auto _ : state) {
        Recordset rs = db.OpenRecordset(
            "select top 30 fid,interpret,titel,album,dtime, dtimemsec ,jahr,genre,image from db_all where "
            "interpret like ? or titel like ? order by interpret,album,titel ",
            {needle, needle});
        benchmark::DoNotOptimize(rs.RecordCount());
    }
}
BENCHMARK(BM_SubstringSearchTop30)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// What reading every entry of the search index costs by itself: the plan of
// the search, reading both texts of each entry into SQLite's cheapest built-in
// text function, matching nothing. A search that matches nothing reads the
// same texts and calls a function on each, so it cannot be faster than this.
void BM_SearchIndexScanFloor(benchmark::State &state)
{
    Database db(searchDb());
    for (auto _ : state) {
        Recordset rs = db.OpenRecordset(
            "select top 30 fid,interpret,titel,album,dtime, dtimemsec ,jahr,genre,image from db_all where "
            "length(interpret) < 0 or length(titel) < 0 order by interpret,album,titel ");
        benchmark::DoNotOptimize(rs.RecordCount());
    }
}
BENCHMARK(BM_SearchIndexScanFloor)->Unit(benchmark::kMillisecond);

// The same search opening the database for the one operation, as the
// programs do.
void BM_SubstringSearchWithOpen(benchmark::State &state)
{
    const QString path = searchDb();
    for (auto _ : state) {
        Database db(path);
        Recordset rs =
            db.OpenRecordset("select top 30 fid,interpret,titel from db_all where interpret like ? or "
                             "titel like ? order by interpret,album,titel ",
                             {"*Grönemeyer 1*", "*Grönemeyer 1*"});
        benchmark::DoNotOptimize(rs.RecordCount());
    }
}
BENCHMARK(BM_SubstringSearchWithOpen)->Unit(benchmark::kMillisecond);

} // namespace
