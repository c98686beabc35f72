// The main of a benchmark that needs nothing but an application object and
// the isolated folders of the test environment (tvl_bench(... MAIN ...)).
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    tvl::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
