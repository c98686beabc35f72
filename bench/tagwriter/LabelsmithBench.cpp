// The tag writer's pass over 500 queued tracks, each a three-minute MP3 file
// with a cover waiting to be embedded, beside Debian's kid3-cli setting the
// same ID3v2 frames (texts, comments, user texts, rating, cover) on copies of
// the same files, in one kid3-cli process, followed by sync(1): the tag
// writer's files are on the disk when its pass ends (each synced, with its
// record at the end and its modification time kept), kid3-cli syncs nothing
// itself. Besides the frames, the tag writer reads each track from the
// station database, writes the station's record at the end of the file and
// takes the track out of the queue; kid3-cli writes the frames only. The two
// take turns, round by round (BM_Rounds), each round
// printed with the file system and the machine's load; reported as tracks
// per second of each and their ratio, as medians over the rounds.
//
// Needs Debian's lame (to encode the audio once) and kid3-cli. The files are
// made in a temporary folder before the measurements; every round of either
// tool starts from fresh copies of the same file.
#include "foundation/ProgramContext.h"
#include "platform/jet/Database.h"
#include "tagwriter/TagWriter.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/statfs.h>

namespace {

constexpr int kTracks = 500;
constexpr int kSeconds = 180;

struct BenchFolder : tvl::test::DataFolderTest {
    void TestBody() override {}
    void prepare() { SetUp(); }
    QString data() const { return dataDir; }
};

struct Track {
    QString fid, name;
    QVariantMap values;
};

BenchFolder *g_folder = nullptr;
QString g_master;     // the encoded three-minute file
QString g_cover;      // the cover every track gets
QString g_labelsmith; // folder of the tag writer's copies
QString g_kid3;       // folder of kid3-cli's copies
QList<Track> g_tracks;
std::unique_ptr<tvl::test::FixtureDb> g_db;
tvl::ProgramContext *g_context = nullptr;

bool makeMaster(const QString &folder)
{
    // Two tones, one per channel, as 16-bit PCM for lame's raw input.
    const QString raw = folder + QStringLiteral("/tone.pcm");
    QFile pcm(raw);
    if (!pcm.open(QIODevice::WriteOnly))
        return false;
    QByteArray block;
    const int rate = 44100;
    for (int s = 0; s < rate * kSeconds; ++s) {
        const qint16 l = qint16(8000 * std::sin(2 * M_PI * 440 * s / rate));
        const qint16 r = qint16(8000 * std::sin(2 * M_PI * 660 * s / rate));
        block.append(reinterpret_cast<const char *>(&l), 2).append(reinterpret_cast<const char *>(&r), 2);
        if (block.size() >= 1 << 20) {
            pcm.write(block);
            block.clear();
        }
    }
    pcm.write(block);
    pcm.close();
    g_master = folder + QStringLiteral("/master.mp3");
    // A file as an importer finds it: a few ID3v2 values and an ID3v1 tag.
    const int rc = QProcess::execute(
        QStringLiteral("lame"),
        {QStringLiteral("--quiet"), QStringLiteral("-r"), QStringLiteral("-s"), QStringLiteral("44.1"),
         QStringLiteral("--bitwidth"), QStringLiteral("16"), QStringLiteral("-b"), QStringLiteral("128"),
         QStringLiteral("--add-id3v2"), QStringLiteral("--tt"), QStringLiteral("Old title"),
         QStringLiteral("--ta"), QStringLiteral("Old artist"), QStringLiteral("--tc"),
         QStringLiteral("old comment"), raw, g_master});
    QFile::remove(raw);
    return rc == 0;
}

bool makeCover(const QString &path)
{
    QImage image(500, 500, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 120));
    QPainter p(&image);
    for (int i = 0; i < 50; ++i)
        p.fillRect(i * 10, (i * 37) % 450, 40, 50, QColor::fromHsv(i * 7 % 360, 200, 220));
    p.end();
    return image.save(path, "JPEG", 85);
}

QVariantMap valuesOf(int i)
{
    return {{"Titel", QStringLiteral("Grüße aus Köln, Teil %1").arg(i)},
            {"Interpret", QStringLiteral("Künstler %1").arg(i % 97)},
            {"Album", QStringLiteral("Straßenmusik %1").arg(i % 41)},
            {"Jahr", QString::number(1970 + i % 50)},
            {"Kommentar", QStringLiteral("Übermütig gespielt, Nummer %1").arg(i)},
            {"Note", QString::number(i % 6)},
            {"Track", QString::number(1 + i % 20)},
            {"BPM", QString::number(80 + i % 80)},
            {"Kategorie", QStringLiteral("Musik")},
            {"Genre", i % 2 ? QStringLiteral("Pop") : QStringLiteral("Rock")},
            {"Situation", QStringLiteral("Morgen")},
            {"Tempo", QStringLiteral("mittel")},
            {"Stimmung", QStringLiteral("fröhlich")},
            {"User1", QStringLiteral("Redaktion A")},
            {"User2", QStringLiteral("Sendung %1").arg(i % 12)},
            {"User3", QStringLiteral("x")},
            {"User4", QStringLiteral("y")},
            {"User5", QStringLiteral("z")},
            {"FrameStart", 10},
            {"FrameStop", 6880},
            {"Normalize", 1000},
            {"DTimeMsec", kSeconds * 1000},
            {"DBit", 128},
            {"DKhz", 44100}};
}

// Fresh copies of the master for one tool's round, on the disk before the
// round is timed: neither tool waits for the other's copies.
bool copyTracks(const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const Track &t : std::as_const(g_tracks))
        if (!QFile::copy(g_master, folder + QLatin1Char('/') + t.name))
            return false;
    return QProcess::execute(QStringLiteral("sync"), {}) == 0;
}

bool setUp()
{
    g_folder = new BenchFolder;
    g_folder->prepare();
    const QString root = tvl::test::freshDir(QStringLiteral("bench"));
    if (!makeMaster(root)) {
        std::fprintf(stderr, "lame could not encode the audio (apt-get install lame)\n");
        return false;
    }
    g_cover = root + QStringLiteral("/cover.jpg");
    if (!makeCover(g_cover))
        return false;
    g_labelsmith = root + QStringLiteral("/labelsmith");
    g_kid3 = root + QStringLiteral("/kid3");

    g_db = std::make_unique<tvl::test::FixtureDb>();
    tvl::jet::Database db = g_db->open();
    for (int i = 0; i < kTracks; ++i) {
        Track t;
        t.name = QStringLiteral("track%1.mp3").arg(i, 3, 10, QLatin1Char('0'));
        t.values = valuesOf(i);
        t.values.insert(QStringLiteral("Path"), g_labelsmith + QLatin1Char('/'));
        t.values.insert(QStringLiteral("DName"), t.name);
        t.fid = QString::number(790000000000LL + i);
        t.values.insert(QStringLiteral("FID"), t.fid);
        t.values.insert(QStringLiteral("Image"), t.fid + QStringLiteral(".jpg"));
        g_db->addTrack(t.values.value("Interpret").toString(), t.values.value("Titel").toString(), t.values);
        g_tracks.append(t);
    }
    g_context = new tvl::ProgramContext;
    g_context->settings().DbName = g_db->path();
    return true;
}

// One pass of the tag writer over fresh copies; its seconds, or -1.
double labelsmithRound()
{
    const QString saveFolder = g_folder->data() + QStringLiteral("/Image/save/");
    if (!copyTracks(g_labelsmith))
        return -1;
    QDir().mkpath(saveFolder);
    tvl::jet::Database db = g_db->open();
    db.BeginTrans();
    for (const Track &t : std::as_const(g_tracks)) {
        db.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {t.fid});
        QFile::copy(g_cover, saveFolder + t.fid + QStringLiteral(".jpg"));
    }
    db.CommitTrans();
    db.Close();
    QElapsedTimer timer;
    timer.start();
    tvl::TagWriter writer(*g_context);
    const qint32 written = writer.WriteQueuedTags();
    return written == kTracks ? timer.nsecsElapsed() / 1e9 : -1;
}

QStringList kid3Commands()
{
    // The same frames the tag writer sets, track by track.
    QStringList c{QStringLiteral("timeout off"), QStringLiteral("tag 2")};
    auto quote = [](QString text) { return u'\'' + text.replace(u'\'', QStringLiteral("\\'")) + u'\''; };
    for (const Track &t : std::as_const(g_tracks)) {
        const QVariantMap &v = t.values;
        auto set = [&](const QString &frame, const QString &value) {
            c << QStringLiteral("set %1 %2").arg(frame, quote(value));
        };
        c << QStringLiteral("select none") << QStringLiteral("select ") + quote(t.name);
        set(QStringLiteral("title"), v.value("Titel").toString());
        set(QStringLiteral("artist"), v.value("Interpret").toString());
        set(QStringLiteral("album"), v.value("Album").toString());
        set(QStringLiteral("date"), v.value("Jahr").toString());
        set(QStringLiteral("TIT1"), v.value("Kategorie").toString());
        set(QStringLiteral("genre"), v.value("Genre").toString());
        set(QStringLiteral("TLEN"), v.value("DTimeMsec").toString());
        set(QStringLiteral("'track number'"), v.value("Track").toString().leftJustified(2));
        set(QStringLiteral("bpm"), v.value("BPM").toString());
        set(QStringLiteral("comment"), v.value("Kommentar").toString());
        set(QStringLiteral("comment.language"), QStringLiteral("deu"));
        const std::pair<const char *, const char *> comments[] = {{"DedizIdazo_Situation", "Situation"},
                                                                  {"DedizIdazo_Tempo", "Tempo"},
                                                                  {"DedizIdazo_Mood", "Stimmung"}};
        // kid3-cli names a described comment by its description: the new
        // frame is given its description first, then its text.
        for (const auto &[description, column] : comments) {
            const QString d = QString::fromLatin1(description);
            set(QStringLiteral("comment[1].description"), d);
            set(d, v.value(QString::fromLatin1(column)).toString());
        }
        for (int u = 1; u <= 5; ++u)
            set(QStringLiteral("Tavolier_User%1").arg(u),
                v.value(QStringLiteral("User%1").arg(u)).toString());
        set(QStringLiteral("Tavolier_FID"), t.fid);
        set(QStringLiteral("Tavolier_Image"), v.value("Image").toString());
        set(QStringLiteral("rating"), v.value("Note").toString());
        set(QStringLiteral("POPM.Email"), QStringLiteral("Tavolier"));
        set(QStringLiteral("POPM.Counter"), QStringLiteral("1"));
        c << QStringLiteral("set picture:%1 ''").arg(quote(g_cover));
    }
    c << QStringLiteral("save");
    return c;
}

// kid3-cli over fresh copies, then sync(1); its seconds, or -1.
double kid3Round(const QString &kid3, const QStringList &arguments)
{
    if (!copyTracks(g_kid3))
        return -1;
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setWorkingDirectory(g_kid3);
    process.start(kid3, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    if (QProcess::execute(QStringLiteral("sync"), {}) != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

QString fileSystemOf(const QString &folder)
{
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return QStringLiteral("?");
    switch (fs.f_type) {
    case 0xEF53:
        return QStringLiteral("ext2/ext3/ext4");
    case 0x01021994:
        return QStringLiteral("tmpfs");
    case 0x58465342:
        return QStringLiteral("xfs");
    case 0x9123683E:
        return QStringLiteral("btrfs");
    default:
        return QStringLiteral("0x%1").arg(qulonglong(fs.f_type), 0, 16);
    }
}

QString machineLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2)
                                          : QStringLiteral("?");
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_Rounds(benchmark::State &state)
{
    const QString kid3 = QStandardPaths::findExecutable(QStringLiteral("kid3-cli"));
    if (kid3.isEmpty()) {
        state.SkipWithError("kid3-cli is missing (apt-get install kid3-cli)");
        return;
    }
    QStringList arguments;
    for (const QString &command : kid3Commands())
        arguments << QStringLiteral("-c") << command;
    arguments << g_kid3;
    QList<double> ours, theirs, ratios;
    int round = 0;
    for (auto _ : state) {
        const QString load = machineLoad();
        const double a = labelsmithRound();
        const double b = kid3Round(kid3, arguments);
        if (a <= 0 || b <= 0) {
            state.SkipWithError(a <= 0 ? "the tag writer did not write every track" : "kid3-cli failed");
            return;
        }
        ours << kTracks / a;
        theirs << kTracks / b;
        ratios << b / a;
        std::printf(
            "round %d (%s, load %s): Labelsmith %d tracks %.2f s = %.1f tracks/s | kid3-cli + sync %d "
            "tracks %.2f s = %.1f tracks/s | Labelsmith/kid3 %.2fx\n",
            ++round, qPrintable(fileSystemOf(g_labelsmith)), qPrintable(load), kTracks, a, kTracks / a,
            kTracks, b, kTracks / b, b / a);
        std::fflush(stdout);
        state.SetIterationTime(a + b);
    }
    state.counters["labelsmith_tracks/s"] = median(ours);
    state.counters["kid3_sync_tracks/s"] = median(theirs);
    state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_Rounds)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tvl::test::isolateEnvironment();
    if (!setUp())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
