// The web server's data: a "suche" over a library of 100,000 tracks, and the
// check of an already verified login.
#include "foundation/ProgramContext.h"
#include "platform/jet/Jet.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"
#include "webserver/WebUsers.h"
#include "webserver/WerbserverDatenbankAbfragen.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kTracks = 100000;

// A library of kTracks tracks with artists and titles from small word lists,
// so that a search text matches a realistic share of them.
QString libraryPath()
{
    static const QString path = [] {
        tvl::test::FixtureDb fixture;
        const QStringList words = {"Love",  "Night", "Sommer",  "Herz", "Fire", "Dance", "Blue",   "Stadt",
                                   "Liebe", "Road",  "Märchen", "Rain", "Gold", "Time",  "Himmel", "Wild"};
        tvl::jet::Database db = fixture.open();
        db.BeginTrans();
        for (int i = 0; i < kTracks; ++i) {
            const QString artist =
                QStringLiteral("%1 %2 %3").arg(words[i % 16], words[(i / 16) % 16]).arg(i % 997);
            const QString title =
                QStringLiteral("%1 of %2 %3").arg(words[(i / 7) % 16], words[(i / 3) % 16]).arg(i);
            db.Execute(
                QStringLiteral("insert into db_all (FID, Interpret, Titel, Album, DTimeMsec, DTime, Jahr) "
                               "values (?, ?, ?, ?, ?, ?, ?)"),
                {QString::number(100000000 + i), artist, title, QStringLiteral("Album %1").arg(i % 5000),
                 120000 + i % 180000, QStringLiteral("03:00:00"), QString::number(1960 + i % 60)});
        }
        db.CommitTrans();
        return fixture.path();
    }();
    return path;
}

// The server's context, its settings naming the library.
tvl::ProgramContext &context()
{
    static tvl::ProgramContext *ctx = [] {
        auto *c = new tvl::ProgramContext;
        c->settings().DbName = libraryPath();
        // A database written a moment ago is searched without the copy until
        // it has been still for a second; the server's steady state is measured.
        QThread::msleep(1100);
        return c;
    }();
    return *ctx;
}

// The server's search, on its in-memory copy once the first call made it.
tvl::TrackSearch &search()
{
    static tvl::TrackSearch *s = [] {
        auto *made = new tvl::TrackSearch(context());
        // The copy is made beside the first searches; the steady state is measured.
        do
            made->search(QStringLiteral("warm up"), tvl::newJsonMap());
        while (!made->lastFromCopy() && (QThread::msleep(50), true));
        return made;
    }();
    return *s;
}

void BM_Suche(benchmark::State &state, const QString &text)
{
    qsizetype rows = 0;
    for (auto _ : state) {
        auto dict = search().search(text, tvl::newJsonMap());
        rows = (*dict)[QStringLiteral("table")].list()->size();
        benchmark::DoNotOptimize(dict);
    }
    state.counters["rows"] = double(rows);
}
// Many hits (the first 30 in order come early), a few hits, no hit at all.
BENCHMARK_CAPTURE(BM_Suche, common, QStringLiteral("love"))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(BM_Suche, rare, QStringLiteral("of Rain 4711"))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(BM_Suche, umlaut, QStringLiteral("märchen"))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK_CAPTURE(BM_Suche, none, QStringLiteral("50% nothing"))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The first search after the station database changed: the database
// answers while the copy is made beside it.
void BM_SucheFirstAfterChange(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<tvl::TrackSearch>(context());
        state.ResumeTiming();
        benchmark::DoNotOptimize(fresh->search(QStringLiteral("love"), tvl::newJsonMap()));
        state.PauseTiming();
        fresh.reset(); // waits for the copy
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SucheFirstAfterChange)->Unit(benchmark::kMillisecond)->Iterations(3);

// The median of single queries over a mix of texts: whole and partial words,
// artist and title pieces, umlauts, and texts that find nothing.
void BM_SucheMix(benchmark::State &state)
{
    const QStringList texts = {"love",   "nig",  "sommer", "herz 12", "Fire", "dance",    "blue s",
                               "stadt",  "lieb", "road",   "märchen", "rain", "gold",     "time",
                               "himmel", "wild", "of",     "xyzzy",   "50%",  "Rain 4711"};
    std::vector<double> ms;
    qsizetype i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(search().search(texts[i++ % texts.size()], tvl::newJsonMap()));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}
BENCHMARK(BM_SucheMix)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_CachedLogin(benchmark::State &state)
{
    auto users = std::make_shared<tvl::RemoteUsers>();
    const QString hash = tvl::HashWebPassword(QStringLiteral("secret"));
    for (int i = 0; i < 20; ++i)
        users->Add(QStringLiteral("user%1").arg(i), QString())->userPasswortHash = hash;
    users->setPasswordCheck([](const tvl::RemoteUser &user, const QString &password) {
        return tvl::VerifyWebPassword(user.userName, password, user.userPasswortHash);
    });
    const QString name = QStringLiteral("user19");
    if (!users->getUser(name, QStringLiteral("secret"))->userPasswortHash.size())
        state.SkipWithError("login failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(users->getUser(name, QStringLiteral("secret")));
}
BENCHMARK(BM_CachedLogin)->Unit(benchmark::kMicrosecond);

void BM_FirstLogin(benchmark::State &state)
{
    const QString hash = tvl::HashWebPassword(QStringLiteral("secret"));
    int i = 0;
    for (auto _ : state) // a new password each time: never cached
        benchmark::DoNotOptimize(tvl::VerifyWebPassword(QStringLiteral("u"), QString::number(++i), hash));
}
BENCHMARK(BM_FirstLogin)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
