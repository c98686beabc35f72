// What a skinned window pays at start: reading the default skin file and
// putting a form onto a panel (the jingle player does this once per slot);
// a skin file loaded by every window of a program (the cue editor's three,
// the jingle player's window and slots); a skin whose drawn picture holds a
// polygon of 1,000 points zigzagging across it; and a sheet of ordinary
// drawn icons. Each side of a comparison runs the same inputs.
#include "platform/skin/Skin.h"
#include "tests/support/HostileSkin.h"
#include "tests/support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

QByteArray defaultSkinJson()
{
    QFile file(tvl::skin::SkinDocument::builtInPath());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QString writeSkin(const QString &name, const QByteArray &json)
{
    const QString path = QDir(tvl::test::tempRoot()).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(json);
    return path;
}

void ParseDefaultSkin(benchmark::State &state)
{
    const QByteArray json = defaultSkinJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(tvl::skin::SkinDocument::parse(json, QString()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * json.size());
}
BENCHMARK(ParseDefaultSkin)->Unit(benchmark::kMicrosecond);

void ApplyForm(benchmark::State &state, const char *form)
{
    tvl::skin::Skin skin;
    for (auto _ : state) {
        QWidget host;
        host.resize(320, 269);
        benchmark::DoNotOptimize(skin.ApplySkinForm(&host, QString::fromLatin1(form)));
    }
}
BENCHMARK_CAPTURE(ApplyForm, JinglePanel, "Jingle.Panel")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ApplyForm, CuesmithToolbar, "CUESMITH.Toolbar")->Unit(benchmark::kMicrosecond);

// One window's LoadSkin of the program's skin file (the default skin, as a
// file in the data folder would hold it).
void LoadSkinFileForAWindow(benchmark::State &state)
{
    const QString path = writeSkin(QStringLiteral("default.skn"), defaultSkinJson());
    for (auto _ : state) {
        tvl::skin::Skin skin;
        benchmark::DoNotOptimize(skin.LoadSkin(path));
    }
}
BENCHMARK(LoadSkinFileForAWindow)->Unit(benchmark::kMicrosecond);

// LoadSkin of the default skin with a picture of canvas × canvas pixels
// holding the 1,000-point zigzag polygon (each iteration a file of its own,
// as each program start reads it afresh).
void LoadZigzagSkin(benchmark::State &state)
{
    const QByteArray json = tvl::test::defaultSkinWith(tvl::test::zigzagPicture(1000, int(state.range(0))));
    int n = 0;
    for (auto _ : state) {
        const QString path = writeSkin(QStringLiteral("zigzag%1.skn").arg(n++), json);
        tvl::skin::Skin skin;
        benchmark::DoNotOptimize(skin.LoadSkin(path));
    }
}
BENCHMARK(LoadZigzagSkin)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);

// A sheet of 16 × 16 drawn icons of 48 pixels (circles, rounded boxes,
// ticks, arcs, stars of 10 points), as a skin of drawn pictures holds them.
void ParseIconSheet(benchmark::State &state)
{
    QJsonArray shapes;
    for (int i = 0; i < 256; ++i) {
        const int x = i % 16 * 48;
        const int y = i / 16 * 48;
        QJsonArray star;
        for (int p = 0; p < 10; ++p) {
            const double r = p % 2 ? 8 : 20;
            star.append(x + 24 + r * std::cos(p * M_PI / 5));
            star.append(y + 24 + r * std::sin(p * M_PI / 5));
        }
        switch (i % 4) {
        case 0:
            shapes.append(QJsonObject{{"shape", "ellipse"},
                                      {"rect", QJsonArray{x + 4, y + 4, 40, 40}},
                                      {"fill", "#2d9cdb"},
                                      {"stroke", "#ffffff"},
                                      {"width", 2}});
            break;
        case 1:
            shapes.append(QJsonObject{{"shape", "rect"},
                                      {"rect", QJsonArray{x + 4, y + 4, 40, 40}},
                                      {"radius", 8},
                                      {"fill", "#27ae60"}});
            break;
        case 2:
            shapes.append(QJsonObject{{"shape", "arc"},
                                      {"rect", QJsonArray{x + 6, y + 6, 36, 36}},
                                      {"start", 90},
                                      {"span", 250},
                                      {"stroke", "#f2994a"},
                                      {"width", 5},
                                      {"cap", "round"}});
            break;
        default:
            shapes.append(QJsonObject{{"shape", "polygon"}, {"points", star}, {"fill", "#eb5757"}});
            break;
        }
    }
    const QByteArray json = tvl::test::defaultSkinWith(
        QJsonObject{{"name", "icons"}, {"width", 768}, {"height", 768}, {"shapes", shapes}});
    for (auto _ : state)
        benchmark::DoNotOptimize(tvl::skin::SkinDocument::parse(json, QString()));
}
BENCHMARK(ParseIconSheet)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tvl::test::isolateEnvironment();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
