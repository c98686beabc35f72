// The playlist backup job's whole run: 1,000 flagged playlists of 50 entries
// each (over a library of 5,000 tracks) written into their group folders.
// Reported as entries written per second.
#include "bench/playlistbackup/BackupBenchStation.h"
#include "foundation/ProgramContext.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Connection.h"
#include "platform/jet/Jet.h"
#include "platform/registry/Registry.h"
#include "platform/safewrite/FileCopy.h"
#include "platform/shell/Shell.h"
#include "playlistbackup/M3URows.h"
#include "playlistbackup/PlaylistBackup.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>

namespace {

constexpr int kPlaylists = 1000;
constexpr int kEntries = 50;
constexpr int kTracks = 5000;
constexpr int kGroups = 20;

// A program folder and data folder of our own, and a station database with
// the playlists, named in the settings.
tvl::ProgramContext &context()
{
    static tvl::ProgramContext *ctx = [] {
        const QString program = tvl::test::freshDir(QStringLiteral("program"));
        tvl::safewrite::copyFolder(tvl::test::sourcePath(QStringLiteral("resources")), program);
        tvl::shell::setProgramFolderOverride(program);
        const QString machine = tvl::registry::rootFile(tvl::registry::Root::LocalMachine);
        QDir().mkpath(QFileInfo(machine).absolutePath());
        tvl::ini::WritePrivateProfileString(QStringLiteral("Software\\gorvex\\Tavolier4"),
                                            QStringLiteral("AppPathConfig"), QStringLiteral("user.normal"),
                                            machine);

        tvl::test::FixtureDb fixture;
        tvl::bench::fillStation(fixture.path(), {kPlaylists, kEntries, kTracks, kGroups});

        auto *c = new tvl::ProgramContext;
        c->settings().DbName = fixture.path();
        return c;
    }();
    return *ctx;
}

void BM_BackupRun(benchmark::State &state)
{
    tvl::ProgramContext &ctx = context();
    for (auto _ : state) {
        state.PauseTiming();
        // Every playlist changed, as the station flags it: every file is written anew.
        tvl::jet::Database db(ctx.settings().DbName);
        db.Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
        db.Execute(QStringLiteral("update pl_name set sicherung = true"));
        db.Close();
        state.ResumeTiming();
        tvl::PlaylistBackup job(ctx);
        if (!job.SaveChangedPlaylists())
            state.SkipWithError("the run ended on an error");
    }
    state.counters["entries/s"] =
        benchmark::Counter(double(kPlaylists) * kEntries * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["playlists/s"] =
        benchmark::Counter(double(kPlaylists) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackupRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The share of the run spent reading the playlists' rows, as the backup
// reads them: one connection (with plain reads, as the backup's own), one
// reader of the entries query run with a playlist at a time, the M3U values
// of every row; no file bytes made.
void BM_ReadRowsOnly(benchmark::State &state)
{
    tvl::ProgramContext &ctx = context();
    tvl::jet::Database db(ctx.settings().DbName);
    db.connection()->execNative(QStringLiteral("PRAGMA mmap_size=0"));
    const std::unique_ptr<tvl::jet::RowReader> entries = tvl::M3URows::reader(db);
    const tvl::M3URows::ValueColumns columns(*entries);
    for (auto _ : state)
        for (int p = 1; p <= kPlaylists; ++p) {
            entries->run({p});
            while (entries->next())
                benchmark::DoNotOptimize(columns.values(*entries));
        }
    state.counters["entries/s"] =
        benchmark::Counter(double(kPlaylists) * kEntries * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadRowsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// The share of the run spent reading the playlists' entries and making their
// files' bytes, on one thread through one connection.
void BM_MakeFilesOnly(benchmark::State &state)
{
    tvl::ProgramContext &ctx = context();
    for (auto _ : state) {
        tvl::M3URows::EntrySources sources(ctx.settings().DbName, 1);
        for (int p = 1; p <= kPlaylists; ++p)
            benchmark::DoNotOptimize(sources.backupBytes(p, false));
    }
    state.counters["entries/s"] =
        benchmark::Counter(double(kPlaylists) * kEntries * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MakeFilesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

} // namespace
