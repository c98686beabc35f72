// Cost of the profile functions, which read (and for writes, lock and
// replace) the whole file on every call, on a settings file of realistic
// size, and of creating the suite settings object.
#include "foundation/GlobalValues.h"
#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "platform/safewrite/FileCopy.h"
#include "platform/shell/Shell.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>

namespace {
// A settings file of 12 sections of 40 keys each (about 14 kB).
QString settingsFile()
{
    static const QString path = [] {
        tvl::test::isolateEnvironment();
        const QString p = tvl::test::freshDir("bench") + "/tavolier4.ini";
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        for (int s = 0; s < 12; ++s) {
            f.write("[Section" + QByteArray::number(s) + "]\n");
            for (int k = 0; k < 40; ++k)
                f.write("Key" + QByteArray::number(k) + "=Value number " + QByteArray::number(k) + "\n");
            f.write("\n");
        }
        return p;
    }();
    return path;
}

void ReadKey(benchmark::State &state)
{
    const QString path = settingsFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(tvl::ini::GetPrivateProfileString("section11", "key39", "", path));
}
BENCHMARK(ReadKey);

void ReadSection(benchmark::State &state)
{
    const QString path = settingsFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(tvl::ini::GetPrivateProfileSection("Section5", path, 30000));
}
BENCHMARK(ReadSection);

void WriteKey(benchmark::State &state)
{
    const QString path = settingsFile();
    int i = 0;
    for (auto _ : state)
        tvl::ini::WritePrivateProfileString("Section6", "Key7", QString::number(++i), path);
}
BENCHMARK(WriteKey);

void CreateGlobalValues(benchmark::State &state)
{
    settingsFile();
    const QString program = tvl::test::freshDir("program");
    tvl::safewrite::copyFolder(tvl::test::sourcePath("resources"), program);
    QFile(program + "/tavolier.mdb").open(QIODevice::WriteOnly);
    QDir().mkpath(program + "/Skin");
    QFile(program + "/Skin/tavolier.skn").open(QIODevice::WriteOnly);
    tvl::shell::setProgramFolderOverride(program);
    tvl::ResetDataPathState();
    tvl::GetDataPath();
    for (auto _ : state)
        benchmark::DoNotOptimize(tvl::GlobalValues());
}
BENCHMARK(CreateGlobalValues);
} // namespace

BENCHMARK_MAIN();
