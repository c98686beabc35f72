// Scanning a tree of 100,000 files in 10,000 folders with the folder scanner,
// beside find(1) listing the same tree in the same run (warm cache: the tree
// is walked once before timing).
#include "foundation/GlobalValues.h"
#include "importer/FileScan.h"
#include "platform/shell/Shell.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each of the 10,000 folders, top folders included, gets kFilesPerFolder files, so 100 × 100 × 10
// = 100,000 files are expected.
constexpr int kTopFolders = 100;
constexpr int kFoldersPerTop = 99; // 100 + 100 * 99 = 10,000 folders
constexpr int kFilesPerFolder = 10;

const QString &tree()
{
    // Built on the first call only; every later call, from any benchmark, returns the same path
    // without touching the tree again.
    static const QString root = [] {
        const QString path = tvl::test::freshDir(QStringLiteral("scantree"));
        int made = 0;
        for (int t = 0; t < kTopFolders; ++t) {
            const QString top = path + QStringLiteral("/Artist %1").arg(t, 3, 10, QLatin1Char('0'));
            // f runs from 0 to kFoldersPerTop inclusive: f == 0 is the top folder itself, so each
            // artist folder holds ten files beside its 99 album folders.
            for (int f = 0; f <= kFoldersPerTop; ++f) {
                const QString folder =
                    f == 0 ? top : top + QStringLiteral("/Album %1").arg(f, 2, 10, QLatin1Char('0'));
                QDir().mkpath(folder);
                for (int i = 0; i < kFilesPerFolder; ++i) {
                    // encodeName gives open(2) the path in the local 8-bit encoding; the files
                    // stay empty, and a failed open is passed over, so a short tree shows up only
                    // in BM_FileScan's count check.
                    const QByteArray file = QFile::encodeName(
                        folder + QStringLiteral("/%1 - Track title.mp3").arg(i, 2, 10, QLatin1Char('0')));
                    const int fd = ::open(file.constData(), O_CREAT | O_WRONLY, 0644);
                    if (fd >= 0)
                        ::close(fd);
                    ++made;
                }
            }
        }
        return path;
    }();
    return root;
}

void BM_FileScan(benchmark::State &state)
{
    const QString root = tree();
    tvl::GlobalValues settings;
    qint64 files = 0;
    for (auto _ : state) {
        // A new scanner each round, with files reset, so only the last round's count is checked
        // after the loop.
        tvl::FileScan scan(settings);
        files = 0;
        QObject::connect(&scan, &tvl::FileScan::FindFile,
                         [&files](const QString &, const QString &, const QString &ext, int) {
                             // The scanner reports the extension without its dot; only "mp3" files
                             // are counted.
                             if (ext == QLatin1String("mp3"))
                                 ++files;
                         });
        scan.GetFolder(root);
    }
    // The expected total is 100 × (99 + 1) × 10 = 100,000.
    if (files != kTopFolders * (kFoldersPerTop + 1) * kFilesPerFolder)
        state.SkipWithError("not every file was found");
    state.counters["files"] = double(files);
    // The items per round come from the last round's count.
    state.SetItemsProcessed(state.iterations() * files);
}

void BM_Find(benchmark::State &state)
{
    const QString root = tree();
    for (auto _ : state) {
        QProcess find;
        // find's listing goes to the null device, so the timing covers process start and the walk
        // but no reading of its output.
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
        find.waitForFinished(-1);
        if (find.exitCode() != 0)
            state.SkipWithError("find failed");
    }
    // The expected file count stands in for find's output, which is not read.
    state.SetItemsProcessed(state.iterations() * kTopFolders * (kFoldersPerTop + 1) * kFilesPerFolder);
}

// Build and warm the tree before either is timed.
void BM_WarmUp(benchmark::State &state)
{
    // Runs once; the first tree() call inside it also builds the tree, so the timed benchmarks see
    // a built, cached tree.
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {tree(), QStringLiteral("-type"), QStringLiteral("f")});
        find.waitForFinished(-1);
    }
}

// Benchmarks run in registration order by default, which puts the warm-up before both timed ones.
BENCHMARK(BM_WarmUp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileScan)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    tvl::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    // The data folder is provisioned from the build's program folder.
    tvl::shell::setProgramFolderOverride(tvl::test::binDir());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
