// Build step: writes the empty station database that provisioning copies
// into the data folder. Usage: MakeStationDb <output path>
#include "library/StationSchema.h"
#include "platform/jet/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.mdb>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString temp = out + QStringLiteral(".new");
    for (const QString &p : {temp, temp + "-wal", temp + "-shm"})
        QFile::remove(p);
    try {
        tvl::createStationDatabase(temp);
    } catch (const tvl::jet::Error &e) {
        std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(temp), e.what());
        return 1;
    }
    QFile::remove(out);
    if (!QFile::rename(temp, out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
