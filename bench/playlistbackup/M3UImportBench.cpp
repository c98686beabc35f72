// Reading M3U files back into playlists: a backup of 10,000 entries whose
// tracks are all in the library (entries per second), a plain list of 500
// audio files the library does not hold, each imported with its tags and tag
// record (files per second), and a file of 200 MB of comment lines (the
// memory the reading takes at its peak, and megabytes per second).
#include "foundation/Mod_API.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/jet/Jet.h"
#include "playlistbackup/TvlM3U.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

namespace {

// Entries of the known playlist, twice the 5,000 library tracks they refer to.
constexpr int kEntries = 10000;
constexpr int kTracks = 5000;
// Unknown audio files listed in the plain M3U and imported on each iteration.
constexpr int kNewFiles = 500;

// The fixture database holding the library, and the M3U file written from its playlist.
struct KnownSetup {
    QString dbPath;
    QString m3uFile;
};

// A library of 5,000 tracks and a playlist of 10,000 entries over them,
// written as the backup job writes it.
const KnownSetup &known()
{
    // Built on first use and kept in a function-local static, so every run of BM_ReadKnownEntries
    // reads the same file without writing it again.
    static const KnownSetup setup = [] {
        tvl::test::FixtureDb fixture;
        tvl::jet::Database db = fixture.open();
        db.BeginTrans();
        for (int i = 0; i < kTracks; ++i)
            db.Execute(
                QStringLiteral("insert into db_all (FID, Interpret, Titel, Genre, BPM, DTimeMsec, Path, "
                               "DName) values (?, ?, ?, 'Pop', '120', ?, ?, ?)"),
                {QString::number(100000000000LL + i), QStringLiteral("Künstler %1").arg(i % 700),
                 QStringLiteral("Titel %1").arg(i), 150000 + i % 90000,
                 QStringLiteral("/srv/musik/%1/").arg(i % 300), QStringLiteral("titel-%1.mp3").arg(i)});
        db.Execute(QStringLiteral("insert into pl_group (GRID, Name, SID) values (1, 'Gruppe', 1)"));
        db.Execute(QStringLiteral("insert into pl_name (NID, Name, GRID, SID) values (1, 'Lang', 1, 1)"));
        // FIDs (e * 37) % 5000: 37 shares no factor with 5,000, so entries 0 to 4999 hit every
        // track once and entries 5000 to 9999 repeat them, each track twice.
        for (int e = 0; e < kEntries; ++e)
            db.Execute(
                QStringLiteral("insert into pl_all (PNID, FID, SID, Volume, Pitch, FrameStart, FrameStop, "
                               "MixTime, MixIn) values (1, ?, ?, 7000, 0, 10, 5000, 2000, '5000,2000')"),
                {QString::number(100000000000LL + (e * 37) % kTracks), e + 1});
        db.CommitTrans();
        db.Close();
        // Ends in a slash, as the returned path appends the file name to it directly.
        const QString out = tvl::test::freshDir(QStringLiteral("lists")) + QLatin1Char('/');
        tvl::TvlM3U writer(tvl::test::freshDir(QStringLiteral("data")));
        writer.DbName = fixture.path();
        writer.sM3UBasPath = out;
        // Playlist 1 goes to lang.m3u, the file whose path is returned below.
        writer.Rollwarden(1, QStringLiteral("lang.m3u"), false);
        return KnownSetup{fixture.path(), out + QStringLiteral("lang.m3u")};
    }();
    return setup;
}

void BM_ReadKnownEntries(benchmark::State &state)
{
    const KnownSetup &s = known();
    tvl::TvlM3U m3u(tvl::GetDataPath());
    m3u.DbName = s.dbPath;
    for (auto _ : state) {
        m3u.LoadPlaylist(s.m3uFile);
        // ErrorCount is checked after every load, so one failed read marks the whole run.
        if (m3u.ErrorCount != 0)
            state.SkipWithError("the playlist was not read without errors");
    }
    // kIsRate divides by the elapsed time: 30 iterations in 3 s report 100,000 entries/s.
    state.counters["entries/s"] =
        benchmark::Counter(double(kEntries) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadKnownEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ImportUnknownFiles(benchmark::State &state)
{
    tvl::test::FixtureDb fixture;
    const QString folder = tvl::test::freshDir(QStringLiteral("new"));
    // The fixture MP3 is read once; every unknown file is a copy of it.
    const QByteArray audio = [] {
        QFile f(tvl::test::sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QByteArray list = "#EXTM3U\r\n";
    for (int i = 0; i < kNewFiles; ++i)
        list += QStringLiteral("#EXTINF:3,Band - Song %1\r\nsong %1.mp3\r\n").arg(i).toUtf8();
    QFile m3uFile(folder + QStringLiteral("/neu.m3u"));
    if (!m3uFile.open(QIODevice::WriteOnly) || m3uFile.write(list) != list.size()) {
        state.SkipWithError("cannot write the playlist");
        return;
    }
    m3uFile.close();
    tvl::gxmplay::GXMPlay3 player;
    tvl::TvlM3U m3u(tvl::GetDataPath());
    m3u.DbName = fixture.path();
    m3u.oGxmPlay = &player;
    for (auto _ : state) {
        // Fresh files the library does not hold, without a tag record.
        state.PauseTiming();
        // Emptying db_all and rewriting every file each round, with timing paused, makes the next
        // load import all 500 again.
        fixture.open().Execute(QStringLiteral("delete from db_all"));
        for (int i = 0; i < kNewFiles; ++i) {
            QFile f(folder + QStringLiteral("/song %1.mp3").arg(i));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(audio) != audio.size()) {
                state.SkipWithError("cannot write the audio files");
                return;
            }
        }
        state.ResumeTiming();
        m3u.LoadPlaylist(m3uFile.fileName());
        if (m3u.ErrorCount != 0) {
            // On failure the last 300 bytes of the import's error log go into the skip message.
            QFile log(tvl::GetDataPath() + QStringLiteral("/M3UImportError.log"));
            log.open(QIODevice::ReadOnly);
            state.SkipWithError(("files were not imported: " + log.readAll().right(300)).constData());
            return;
        }
    }
    // Counted once after the last iteration: db_all was emptied before it, so exactly 500 rows
    // mean every listed file became a track.
    const qint64 imported =
        fixture.open().OpenRecordset(QStringLiteral("select count(*) as n from db_all")).Fields(0).AsLong();
    if (imported != kNewFiles)
        state.SkipWithError("not every file became a library track");
    state.counters["files/s"] =
        benchmark::Counter(double(kNewFiles) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportUnknownFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts the peak resident size again from the present one.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs is the Linux way to reset VmHWM to the current resident size; the
    // write must take its single byte.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// 200 MB of the comment lines players write ("#EXTINF:" with length and
// title), without a single entry: only the reading itself costs anything.
void BM_ReadLargeFileOfComments(benchmark::State &state)
{
    constexpr qint64 kBytes = 200LL * 1000 * 1000;
    static const QString path = [] {
        const QString file = tvl::test::freshDir(QStringLiteral("large")) + QStringLiteral("/gross.m3u");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        QByteArray block = "#EXTM3U\r\n";
        // One block of at least a million bytes, written repeatedly; the #EXTM3U header therefore
        // recurs at the start of each block.
        for (int i = 0; block.size() < 1000000; ++i)
            block += QStringLiteral("#EXTINF:%1,Künstler %2 - Ein Titel mit Umlauten äöü %3\r\n")
                         .arg(180 + i % 120)
                         .arg(i % 700)
                         .arg(i)
                         .toUtf8();
        // Whole blocks until at least 200,000,000 bytes, so the file ends slightly over that; MB/s
        // uses its real size.
        for (qint64 written = 0; written < kBytes; written += block.size())
            if (f.write(block) != block.size())
                return QString();
        return file;
    }();
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the playlist");
        return;
    }
    tvl::test::FixtureDb fixture;
    tvl::TvlM3U m3u(tvl::GetDataPath());
    m3u.DbName = fixture.path();
    qint64 peakKiB = 0;
    for (auto _ : state) {
        // Peak growth is VmHWM after the load minus VmRSS before it, with the peak reset in
        // between; the largest growth over the iterations is kept.
        const qint64 before = statusKiB("VmRSS");
        if (!resetPeak()) {
            state.SkipWithError("the peak memory cannot be measured here");
            return;
        }
        m3u.LoadPlaylist(path);
        peakKiB = qMax(peakKiB, statusKiB("VmHWM") - before);
        if (m3u.ErrorCount != 0)
            state.SkipWithError("the playlist was not read without errors");
    }
    // KiB divided by 1024, whereas MB/s below counts 10^6 bytes per MB.
    state.counters["peak MB"] = double(peakKiB) / 1024.0;
    state.counters["MB/s"] = benchmark::Counter(double(QFileInfo(path).size()) / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLargeFileOfComments)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
