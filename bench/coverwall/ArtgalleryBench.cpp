// Artgallery on a library of 10,000 albums, each with a 1000 x 1000 JPEG
// cover (made in a temporary folder before the measurements): time until the
// first screen shows every visible thumbnail, cold and warm; the resident
// memory after scrolling page by page through the whole grid; and the time of
// one repaint of the grid while scrolling.
//
// Cold: the thumbnail folder is empty, and the cover pictures and the library
// database are not in the page cache (written out, then dropped with
// POSIX_FADV_DONTNEED before each round); the counter sources_cached_pct is
// the share of their pages the kernel still held when the round began. The
// program's code and libraries stay loaded. Warm: the first screen's
// thumbnails are on disk and every file is in the page cache.
#include "coverwall/CoverBrowser.h"
#include "coverwall/frmArtgallery.h"
#include "foundation/ProgramContext.h"
#include "platform/jet/Jet.h"
#include "platform/shell/Shell.h"
#include "platform/widgets/VSFlexGrid.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kAlbums = 10000;

// The test fixture's data folder set-up, used outside a test.
struct BenchFolder : tvl::test::DataFolderTest {
    void TestBody() override {}
    void prepare()
    {
        SetUp();
        tvl::shell::setProgramNameOverride(QStringLiteral("Artgallery"));
    }
    QString data() const { return dataDir; }
};

BenchFolder *g_folder = nullptr;

QString imageDir()
{
    return g_folder->data() + QStringLiteral("/Image/");
}

void makeCovers()
{
    QDir().mkpath(imageDir());
    QThreadPool pool;
    pool.setMaxThreadCount(QThread::idealThreadCount());
    for (int i = 0; i < kAlbums; ++i) {
        pool.start([i] {
            QImage image(1000, 1000, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 37 % 360, 150, 200));
            QPainter p(&image);
            p.fillRect(100, 100, 800, 300, QColor::fromHsv(i * 91 % 360, 200, 120));
            p.setPen(Qt::white);
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 80, QFont::Bold));
            p.drawText(QRect(0, 600, 1000, 300), Qt::AlignCenter, QString::number(i));
            p.end();
            image.save(imageDir() + QStringLiteral("cover%1.jpg").arg(i), "JPG", 85);
        });
    }
    pool.waitForDone();
}

void makeLibrary()
{
    const QString path = g_folder->data() + QStringLiteral("/tavolier.mdb");
    QFile::remove(path);
    tvl::test::FixtureDb fixture(path);
    tvl::jet::Database db = fixture.open();
    db.BeginTrans();
    for (int i = 0; i < kAlbums; ++i) {
        const QChar letter = QChar(u'A' + i % 26);
        db.Execute(
            QStringLiteral("insert into db_all (FID, Interpret, Album, Titel, Image) values (?, ?, ?, ?, ?)"),
            {QString::number(100000 + i), QString(letter) + QStringLiteral("rtist %1").arg(i % 97),
             QString(letter) + QStringLiteral(" Album %1").arg(i, 5, 10, QLatin1Char('0')),
             QStringLiteral("Titel"), QStringLiteral("cover%1.jpg").arg(i)});
    }
    db.CommitTrans();
}

struct Program {
    tvl::ProgramContext context;
    tvl::CoverBrowser browser{context};
    std::unique_ptr<tvl::frmArtgallery> window;

    Program()
    {
        browser.start(QString());
        window = std::make_unique<tvl::frmArtgallery>(context, browser);
        window->show();
    }

    // True when every cover cell in view has its thumbnail in memory.
    bool screenReady()
    {
        tvl::widgets::VSFlexGrid *fg = window->grid();
        if (fg->RowCount() == 0)
            return false;
        const int height = fg->viewport()->height();
        int row = fg->ViewRow();
        for (; row < fg->RowCount() && fg->rowViewportPosition(row) < height; ++row) {
            for (int col = 0; col < fg->ColCount(); ++col) {
                const QString file = browser.grid().cellText(row, col);
                tvl::ThumbnailCache::State state;
                if (!file.isEmpty() && (browser.thumbnails().thumbnail(file, &state), state) ==
                                           tvl::ThumbnailCache::State::Pending)
                    return false;
            }
        }
        // The screen is full, or the grid ends on it.
        return row < fg->RowCount() || !browser.grid().isFilling();
    }

    // Runs the event loop until the visible screen is complete; milliseconds.
    double untilScreenReady()
    {
        QElapsedTimer t;
        t.start();
        while (!screenReady()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (t.elapsed() > 60000)
                return -1;
        }
        return t.nsecsElapsed() / 1e6;
    }
};

double firstScreenMs()
{
    QElapsedTimer t;
    t.start();
    Program program;
    program.window->grid()->viewport()->repaint();
    const double ms = program.untilScreenReady();
    program.window->grid()->viewport()->repaint();
    return ms < 0 ? ms : t.nsecsElapsed() / 1e6;
}

// The files the first screen reads from disk: the covers and the database.
QStringList sourceFiles()
{
    QStringList files;
    for (int i = 0; i < kAlbums; ++i)
        files << imageDir() + QStringLiteral("cover%1.jpg").arg(i);
    const QDir data(g_folder->data());
    for (const QString &name : data.entryList({QStringLiteral("tavolier.mdb*")}, QDir::Files))
        files << data.filePath(name);
    return files;
}

// Writes out what of the file is still to be written, then asks the kernel
// to forget its cached pages.
void dropCachedPages(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Pages of the files in the page cache, in percent of all their pages.
double cachedPercent(const QStringList &files)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    qint64 cached = 0, total = 0;
    for (const QString &path : files) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            void *map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                std::vector<unsigned char> resident(size_t((st.st_size + page - 1) / page));
                if (::mincore(map, size_t(st.st_size), resident.data()) == 0) {
                    total += qint64(resident.size());
                    for (unsigned char r : resident)
                        cached += r & 1;
                }
                ::munmap(map, size_t(st.st_size));
            }
        }
        ::close(fd);
    }
    return total > 0 ? 100.0 * double(cached) / double(total) : 0;
}

void BM_FirstScreenCold(benchmark::State &state)
{
    const QStringList sources = sourceFiles();
    double cached = 0;
    int rounds = 0;
    for (auto _ : state) {
        QDir(imageDir() + QStringLiteral("thumb_150")).removeRecursively();
        for (const QString &file : sources)
            dropCachedPages(file);
        cached += cachedPercent(sources);
        ++rounds;
        state.SetIterationTime(firstScreenMs() / 1000);
    }
    state.counters["sources_cached_pct"] = rounds ? cached / rounds : 0;
}
BENCHMARK(BM_FirstScreenCold)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FirstScreenWarm(benchmark::State &state)
{
    firstScreenMs(); // makes the thumbnails of the first screen
    for (auto _ : state)
        state.SetIterationTime(firstScreenMs() / 1000);
}
BENCHMARK(BM_FirstScreenWarm)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Scrolls page by page to the end, each page shown with its thumbnails;
// measures each repaint of a shown page.
void BM_ScrollThroughAll(benchmark::State &state)
{
    for (auto _ : state) {
        Program program;
        program.untilScreenReady();
        while (program.browser.grid().isFilling())
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        tvl::widgets::VSFlexGrid *fg = program.window->grid();
        std::vector<double> repaints; // a page whose thumbnails are in memory
        std::vector<double> scrolled; // the first paint after a scroll, thumbnails still to come
        int pages = 0;
        for (int row = 0; row < fg->RowCount(); row += 3, ++pages) {
            fg->setViewRow(row);
            QElapsedTimer t;
            t.start();
            fg->viewport()->repaint();
            scrolled.push_back(t.nsecsElapsed() / 1e6);
            program.untilScreenReady();
            t.start();
            fg->viewport()->repaint();
            repaints.push_back(t.nsecsElapsed() / 1e6);
        }
        std::sort(repaints.begin(), repaints.end());
        std::sort(scrolled.begin(), scrolled.end());
        state.counters["scroll_paint_median_ms"] = scrolled[scrolled.size() / 2];
        state.counters["scroll_paint_max_ms"] = scrolled.back();
        state.SetIterationTime(0.001);
        state.counters["pages"] = pages;
        state.counters["repaint_median_ms"] = repaints[repaints.size() / 2];
        state.counters["repaint_p99_ms"] = repaints[repaints.size() * 99 / 100];
        state.counters["repaint_max_ms"] = repaints.back();
        state.counters["rss_after_scroll_MB"] = residentKb() / 1024.0;
        state.counters["grid_rows"] = fg->RowCount();
    }
}
BENCHMARK(BM_ScrollThroughAll)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tvl::test::isolateEnvironment();
    QApplication app(argc, argv);
    BenchFolder folder;
    folder.prepare();
    g_folder = &folder;
    QElapsedTimer setup;
    setup.start();
    makeCovers();
    makeLibrary();
    fprintf(stderr, "Set-up: %d covers and albums in %.1f s (%s)\n", kAlbums, setup.elapsed() / 1000.0,
            qPrintable(folder.data()));
    fprintf(stderr, "Resident memory before the runs: %.1f MB\n", residentKb() / 1024.0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(folder.data()).removeRecursively();
    return 0;
}
