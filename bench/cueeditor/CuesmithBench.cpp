// The cue editor with a ten-minute track (44.1 kHz stereo, 192 kbit/s, made
// once with sox and lame into the build tree):
//
// HandOverColdCache: from handing the track over to the monitor panel until
//   the first waveform picture is shown, with nothing cached: the player
//   control opens the file, computes the peak pictures and the cache stores
//   them. Beside it, in each round, plain decoding of the same file (the
//   same decoder, samples thrown away); the counter "ratio" is the hand-over
//   time over the decoding time (goal: at most 1.3).
//   "Cold" here is the picture cache: every round of every repetition hands
//   the track over under a key the cache has never seen.
//   The audio file is warm (in the page cache) for the hand-over and the
//   plain decoding alike, and the process, the station settings and the
//   cache database are already open, so the ratio compares computing the
//   pictures with decoding alone.
// HandOverCached: the same hand-over when the cache holds the pictures
//   (goal: at most 50 ms).
// DetailRepaint/<zoom>: one repaint of the detail view (drawing the picture
//   and putting it on a widget-sized surface) at each zoom level, 615 x 180
//   pixels; zoom 0 is the overview (goal: at most 4 ms).
#include "cueeditor/PanelSkin.h"
#include "cueeditor/SamplePanelModel.h"
#include "cueeditor/UserMessages.h"
#include "cueeditor/mod_SampleMixer.h"
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/TVLMessageBus.h"
#include "platform/gxmplay/Mp3Stream.h"
#include "platform/ini/Ini.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Shell.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <memory>

using namespace tvl;

namespace {

QString dataDir()
{
    return QStringLiteral(TVL_BENCH_DATA_DIR);
}

// Ten minutes of a rhythm of tones over noise, encoded like a station's files.
QString tenMinuteFile()
{
    static const QString path = [] {
        const QString mp3 = dataDir() + QStringLiteral("/ten-minutes-192.mp3");
        if (QFile::exists(mp3))
            return mp3;
        QDir().mkpath(dataDir());
        QProcess sox;
        QProcess lame;
        sox.setStandardOutputProcess(&lame);
        sox.start(QStringLiteral("sox"),
                  {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                   QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-t"),
                   QStringLiteral("wav"), QStringLiteral("-"), QStringLiteral("synth"), QStringLiteral("600"),
                   QStringLiteral("pinknoise"), QStringLiteral("tremolo"), QStringLiteral("2.1"),
                   QStringLiteral("90"), QStringLiteral("gain"), QStringLiteral("-8")});
        lame.start(QStringLiteral("lame"),
                   {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("192"),
                    QStringLiteral("--cbr"), QStringLiteral("-"), mp3});
        const bool ok = sox.waitForFinished(600000) && lame.waitForFinished(600000) && lame.exitCode() == 0;
        return ok ? mp3 : QString();
    }();
    return path;
}

qint64 plainDecode(const QString &file)
{
    gxmplay::Mp3Stream stream;
    if (!stream.open(file))
        return 0;
    std::vector<float> buffer(8192 * 2);
    qint64 total = 0;
    for (int got; (got = stream.readStereo(buffer.data(), 8192)) > 0;)
        total += got;
    benchmark::DoNotOptimize(buffer.data());
    return total;
}

class NoSkin : public PanelSkin {
public:
    void setSkinText(const QString &, const QString &) override {}
    void setSliderPosition(const QString &, int) override {}
    bool isSkinChecked(const QString &) const override { return false; }
};

// A data folder of its own, provisioned from the build's program folder.
struct Station {
    Station()
    {
        test::isolateEnvironment();
        const QString machine = registry::rootFile(registry::Root::LocalMachine);
        QDir().mkpath(QFileInfo(machine).absolutePath());
        ini::WritePrivateProfileString(QStringLiteral("Software\\gorvex\\Tavolier4"),
                                       QStringLiteral("AppPathConfig"), QStringLiteral("user.normal"),
                                       machine);
        shell::setProgramFolderOverride(QStringLiteral(TVL_BIN_DIR_BENCH));
        context = std::make_unique<ProgramContext>();
        settings = std::make_unique<mod_SampleMixer>(*context);
        struct Quiet : UserMessages {
            void showMessage(const QString &text) override { qWarning("%s", qUtf8Printable(text)); }
        } quiet;
        ok = settings->Main(quiet);
    }
    std::unique_ptr<ProgramContext> context;
    std::unique_ptr<mod_SampleMixer> settings;
    TVLMessageBus bus;
    NoSkin skin;
    bool ok = false;
};

Station &station()
{
    static Station s;
    return s;
}

// Hands the file over to a fresh panel and returns the milliseconds until
// the picture is shown (-1 on a failure).
double handOver(const QString &file, const QString &fid)
{
    Station &s = station();
    SamplePanelModel panel(*s.settings, s.bus, s.skin);
    panel.ViewSample1().resize(615, 180);
    panel.ViewSample2().resize(615, 52);
    CuesmithInterface r;
    r.sFileName = file;
    r.sFID = fid;
    r.lPlID = -1;
    QEventLoop loop;
    bool shown = false;
    QObject::connect(&panel, &SamplePanelModel::imageShown, &loop, [&] {
        shown = true;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    panel.SetCuesmithInterface(r);
    if (!shown)
        loop.exec();
    const double ms = t.nsecsElapsed() / 1e6;
    return shown ? ms : -1;
}

void HandOverColdCache(benchmark::State &state)
{
    const QString file = tenMinuteFile();
    if (file.isEmpty() || !station().ok) {
        state.SkipWithError("no ten-minute file or no data folder");
        return;
    }
    // Counts over every run of this function, so that a repetition
    // (--benchmark_repetitions) never meets the pictures of an earlier one.
    static int handedOver = 0;
    double handOverMs = 0;
    double decodeMs = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        const double ms = handOver(
            file, QStringLiteral("cold-%1-%2").arg(QCoreApplication::applicationPid()).arg(handedOver++));
        if (ms < 0) {
            state.SkipWithError("the picture was not shown");
            return;
        }
        QElapsedTimer t;
        t.start();
        plainDecode(file);
        const double decode = t.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        handOverMs += ms;
        decodeMs += decode;
    }
    state.counters["decode_ms"] = decodeMs / round;
    state.counters["handover_ms"] = handOverMs / round;
    state.counters["ratio"] = handOverMs / decodeMs;
}
BENCHMARK(HandOverColdCache)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void HandOverCached(benchmark::State &state)
{
    const QString file = tenMinuteFile();
    if (file.isEmpty() || !station().ok || handOver(file, QStringLiteral("cached")) < 0) {
        state.SkipWithError("no ten-minute file or no data folder");
        return;
    }
    for (auto _ : state) {
        const double ms = handOver(file, QStringLiteral("cached"));
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(HandOverCached)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void DetailRepaint(benchmark::State &state)
{
    const QString file = tenMinuteFile();
    if (file.isEmpty() || !station().ok || handOver(file, QStringLiteral("cached")) < 0) {
        state.SkipWithError("no ten-minute file or no data folder");
        return;
    }
    // The cached picture of the track, as the panel shows it.
    cls_LoadImage cache(station().settings->dataPath());
    cache.SetDBName(station().settings->sImageDB);
    cache.LoadImage(QStringLiteral("cached"));
    ViewSampleModel view;
    view.resize(615, 180);
    view.SetCuesmithImage(cache.ImageOptimiert());
    view.setSoundStartPos(500);
    view.setSoundStopPos(20000);
    view.SetPositionClick(9000);
    const int zoom = int(state.range(0));
    if (zoom > 0)
        view.Zoom(zoom);
    QImage surface(615, 180, QImage::Format_RGB32);
    for (auto _ : state) {
        if (zoom > 0)
            view.ShowSample();
        else
            view.ShowAllSample();
        QPainter p(&surface);
        p.drawImage(0, 0, view.picture());
    }
    state.counters["frames"] = view.framesTotal();
}
BENCHMARK(DetailRepaint)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TAVOLIER_AUDIO_DEVICE", "null");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
