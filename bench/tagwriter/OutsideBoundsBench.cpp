// One pass of the tag writer over one queued track whose files hold more
// than any tag or track may: "cover" a waiting cover of 1 GB (sparse) for a
// short MP3 file, "track" a track of 300 MB without any audio (sparse
// zeros). The pass's seconds and the process's peak memory are printed, so
// this build and an earlier one can be run in interleaved rounds (by hand,
// e.g. with bench/beside-earlier.sh, or whole commands timed side by side);
// the work is the same for both: one pass, one track.
#include "foundation/ProgramContext.h"
#include "tagwriter/TagWriter.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

struct BenchFolder : tvl::test::DataFolderTest {
    void TestBody() override {}
    void prepare() { SetUp(); }
    void done() { TearDown(); }
    QString data() const { return dataDir; }
};

bool sparse(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.resize(size);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool cover = argc > 1 && std::strcmp(argv[1], "cover") == 0;
    if (argc < 2 || (!cover && std::strcmp(argv[1], "track") != 0)) {
        std::fprintf(stderr, "usage: %s cover|track\n", argv[0]);
        return 2;
    }
    BenchFolder folder;
    folder.prepare();
    int status = 0;
    {
        tvl::test::FixtureDb db;
        const QString music = tvl::test::freshDir(QStringLiteral("music"));
        const QString track = music + QStringLiteral("/track.mp3");
        if (cover)
            QFile::copy(tvl::test::sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3")), track);
        else
            sparse(track, qint64(300) << 20);
        const QString fid = db.addTrack(QStringLiteral("Artist"), QStringLiteral("Title"),
                                        {{QStringLiteral("Path"), music + QLatin1Char('/')},
                                         {QStringLiteral("DName"), QStringLiteral("track.mp3")}});
        db.open().Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {fid});
        if (cover) {
            const QString saveFolder = folder.data() + QStringLiteral("/Image/save/");
            QDir().mkpath(saveFolder);
            QFile::copy(tvl::test::sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3")),
                        saveFolder + fid + QStringLiteral(".jpg"));
            sparse(saveFolder + fid + QStringLiteral(".jpg"), qint64(1) << 30);
        }
        tvl::ProgramContext context;
        context.settings().DbName = db.path();
        QElapsedTimer timer;
        timer.start();
        tvl::TagWriter writer(context);
        const qint32 written = writer.WriteQueuedTags();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        struct rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("%s: pass %.2f s, %d tracks written, peak memory %ld MB\n", argv[1], seconds,
                    int(written), usage.ru_maxrss / 1024);
        status = 0;
    }
    folder.done();
    return status;
}
