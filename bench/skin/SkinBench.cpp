// What a skinned window pays at start: reading the default skin file and
// putting a form onto a panel (the jingle player does this once per slot).
#include "platform/skin/Skin.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

QByteArray defaultSkinJson()
{
    QFile file(tvl::skin::SkinDocument::builtInPath());
    file.open(QIODevice::ReadOnly);
    return file.readAll();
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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
