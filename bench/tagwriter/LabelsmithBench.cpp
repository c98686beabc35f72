// The tag writer's pass over 500 queued tracks, each a three-minute MP3 file
// with a cover waiting to be embedded, beside Debian's kid3-cli setting the
// same ID3v2 frames (texts, comments, user texts, rating, cover) on copies of
// the same files, in one kid3-cli process. Reported as tracks per second.
// Besides the frames, the tag writer reads each track from the station
// database, writes the station's record at the end of the file, makes each
// new file beside the old one, syncs it and renames it over the old one, and
// gives it its old modification time; kid3-cli writes the frames only.
//
// Needs Debian's lame (to encode the audio once) and kid3-cli. The files are
// made in a temporary folder before the measurements; every round of either
// tool starts from fresh copies of the same file. The rounds alternate
// (tag writer, kid3-cli, tag writer, ...), each labelled with the file
// system of the folder and the machine's load when it began.
#include "foundation/ProgramContext.h"
#include "platform/jet/Database.h"
#include "tagwriter/TagWriter.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kTracks = 500;
constexpr int kSeconds = 180;
constexpr int kRounds = 3; // of each tool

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

// The file system of the folder and the machine's load over the last minute.
std::string roundLabel(const QString &folder)
{
    QFile load(QStringLiteral("/proc/loadavg"));
    const QByteArray average = load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').value(0) : "?";
    return "fs=" + QStorageInfo(folder).fileSystemType().toStdString() + " load=" + average.toStdString();
}

// Fresh copies of the master for one tool's iteration.
bool copyTracks(const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const Track &t : std::as_const(g_tracks))
        if (!QFile::copy(g_master, folder + QLatin1Char('/') + t.name))
            return false;
    return true;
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

void BM_LabelsmithPass(benchmark::State &state)
{
    const QString saveFolder = g_folder->data() + QStringLiteral("/Image/save/");
    for (auto _ : state) {
        state.PauseTiming();
        if (!copyTracks(g_labelsmith)) {
            state.SkipWithError("cannot copy the files");
            break;
        }
        QDir().mkpath(saveFolder);
        tvl::jet::Database db = g_db->open();
        db.BeginTrans();
        for (const Track &t : std::as_const(g_tracks)) {
            db.Execute(QStringLiteral("insert into db_edit (fid) values (?)"), {t.fid});
            QFile::copy(g_cover, saveFolder + t.fid + QStringLiteral(".jpg"));
        }
        db.CommitTrans();
        db.Close();
        state.SetLabel(roundLabel(g_labelsmith));
        state.ResumeTiming();

        tvl::TagWriter writer(*g_context);
        const qint32 written = writer.WriteQueuedTags();
        if (written != kTracks) {
            state.SkipWithError("not every track was written");
            break;
        }
    }
    state.counters["tracks/s"] =
        benchmark::Counter(double(kTracks) * state.iterations(), benchmark::Counter::kIsRate);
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

void BM_Kid3Cli(benchmark::State &state)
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
    for (auto _ : state) {
        state.PauseTiming();
        if (!copyTracks(g_kid3)) {
            state.SkipWithError("cannot copy the files");
            break;
        }
        state.SetLabel(roundLabel(g_kid3));
        state.ResumeTiming();
        QProcess process;
        process.setWorkingDirectory(g_kid3);
        process.start(kid3, arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("kid3-cli failed");
            break;
        }
    }
    state.counters["tracks/s"] =
        benchmark::Counter(double(kTracks) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tvl::test::isolateEnvironment();
    if (!setUp())
        return 1;
    // One iteration per round, the two tools in turn.
    for (int round = 1; round <= kRounds; ++round) {
        const std::string n = std::to_string(round);
        benchmark::RegisterBenchmark(("Labelsmith/round:" + n).c_str(), BM_LabelsmithPass)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark(("kid3-cli/round:" + n).c_str(), BM_Kid3Cli)
            ->Unit(benchmark::kSecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
