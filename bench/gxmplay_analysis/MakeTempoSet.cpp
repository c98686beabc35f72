// Writes a generated tempo test set: make_tempo_set FOLDER [SEED [COUNT [SECONDS]]].
// WAV and MP3 files (lame) with truth.tsv beside them; the accuracy bench
// makes its two sets the same way (seeds 2026 and 7331, 72 pieces of 40 s).
#include "bench/gxmplay_analysis/TempoSet.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: make_tempo_set FOLDER [SEED [COUNT [SECONDS]]]\n");
        return 2;
    }
    const unsigned seed = args.size() > 2 ? args[2].toUInt() : 2026u;
    const int count = args.size() > 3 ? args[3].toInt() : 72;
    const double seconds = args.size() > 4 ? args[4].toDouble() : 40.0;
    if (count <= 0 || seconds <= 0) {
        std::fprintf(stderr, "count and seconds must be positive\n");
        return 2;
    }
    QString error;
    const auto files = tvl::bench::makeTempoSet(args[1], seed, count, seconds, true, &error);
    if (files.empty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("%zu files and truth.tsv in %s\n", files.size(), qPrintable(args[1]));
    return 0;
}
