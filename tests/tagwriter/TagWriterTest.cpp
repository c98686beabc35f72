// One pass of the tag writer on fixture MP3 files and a fixture database:
// every frame and the tag record written with fresh values per track, the
// queue drained from its snapshot, failures that keep the track queued and
// the file as it was, and the frame and genre look-ups.
#include "tagwriter/TagWriter.h"
#include "jobcommon/JobFile.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/safewrite/SafeFile.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WriteSteps.h"
#include "tests/tagwriter/TagWriterFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tvl::test {
namespace {

const QString kTitle40 = QStringLiteral("Grüße aus Köln an die ganze Welt da draußen");

QVariantMap fullRow()
{
    return {{"Titel", kTitle40},
            {"Interpret", QStringLiteral("Die Ärzte")},
            {"Album", QStringLiteral("Straße")},
            {"Jahr", "1998"},
            {"Kommentar", QStringLiteral("Übermütig")},
            {"Note", "4"},
            {"Track", "7"},
            {"BPM", "128"},
            {"Kategorie", "Schlager"},
            {"Genre", "pop"},
            {"Situation", "Morgen"},
            {"Tempo", "schnell"},
            {"Stimmung", QStringLiteral("fröhlich")},
            {"User1", "eins"},
            {"User2", "zwei"},
            {"User3", "drei"},
            {"User4", "vier"},
            {"User5", QStringLiteral("fünf")},
            {"Image", "cover.jpg"},
            {"FrameStart", 15},
            {"FrameStop", 9000},
            {"Normalize", 1234},
            {"DTimeMsec", 3000},
            {"DBit", 128},
            {"DKhz", 44100}};
}

int commentIndex(const audiogenie::AudioGenie &tag, const QString &description)
{
    int found = 0;
    for (int i = 1; i <= tag.CommentCount(); ++i)
        if (tag.CommentDescription(i) == description)
            found = found ? -1 : i; // -1: more than one
    return found;
}

QString userText(const audiogenie::AudioGenie &tag, const QString &description)
{
    for (int i = 1; i <= tag.UserTextCount(); ++i)
        if (tag.UserTextDescription(i) == description)
            return tag.UserText(i);
    return QStringLiteral("<none>");
}

} // namespace

TEST_F(TagWriterTest, APassWritesEveryQueuedTrackWithItsOwnValues)
{
    const QString a = musicFile(QStringLiteral("cbr44.mp3"), QStringLiteral("Grüße.mp3"));
    const QString b = musicFile(QStringLiteral("vbr44.mp3"), QStringLiteral("second.mp3"));
    const QString fidA = queueTrack(a, fullRow(), 2);
    // The second track has no rating, track number or tempo: nothing of the
    // first one's may reach its file.
    const QString fidB = queueTrack(b, {{"Titel", "Zweiter"}, {"Interpret", "B"}, {"Genre", "Unbekannt"}});
    {
        // A tempo of its own, which a Null BPM must leave as it is.
        audiogenie::AudioGenie own = tagOf(b);
        own.setBpm(99.0);
        audiogenie::AudioGenie::SaveOptions keepTime;
        keepTime.keepTime = true;
        ASSERT_TRUE(own.SaveTags(b, keepTime));
        ASSERT_EQ(tagOf(b).Bpm(), 99.0);
    }
    const QString picture = waitingPicture(fidA);

    QStringList log;
    EXPECT_EQ(pass(&log), 2);
    EXPECT_EQ(log, QStringList{QStringLiteral("Update ID3 Tags|2|0|")});
    EXPECT_EQ(queued(fidA), 0); // both rows of the track
    EXPECT_EQ(queued(fidB), 0);
    EXPECT_FALSE(QFile::exists(picture));

    const audiogenie::AudioGenie tag = tagOf(a);
    EXPECT_EQ(tag.Title(), kTitle40);
    EXPECT_EQ(tag.Artist(), QStringLiteral("Die Ärzte"));
    EXPECT_EQ(tag.Album(), QStringLiteral("Straße"));
    EXPECT_EQ(tag.Year(), QStringLiteral("1998"));
    EXPECT_EQ(tag.Category(), QStringLiteral("Schlager"));
    EXPECT_EQ(tag.Genre(), QStringLiteral("pop"));
    EXPECT_EQ(tag.Track(), QStringLiteral("7")); // the record's filling blank is no part of it
    EXPECT_EQ(tag.Bpm(), 128.0);
    EXPECT_EQ(tag.LengthMs(), 3000);
    // The station's plain comment ("deu") and each station comment once.
    int plain = 0;
    for (int i = 1; i <= tag.CommentCount(); ++i)
        if (tag.CommentDescription(i).isEmpty() && tag.CommentLanguage(i) == QLatin1String("deu")) {
            EXPECT_EQ(plain, 0) << "a second plain comment";
            plain = i;
        }
    ASSERT_GT(plain, 0);
    EXPECT_EQ(tag.CommentText(plain), QStringLiteral("Übermütig"));
    for (const auto &[description, text] : {std::pair{"DedizIdazo_Situation", "Morgen"},
                                            {"DedizIdazo_Tempo", "schnell"},
                                            {"DedizIdazo_Mood", "fröhlich"}}) {
        const int i = commentIndex(tag, QString::fromUtf8(description));
        ASSERT_GT(i, 0) << description;
        EXPECT_EQ(tag.CommentLanguage(i), QStringLiteral("eng"));
        EXPECT_EQ(tag.CommentText(i), QString::fromUtf8(text));
    }
    EXPECT_EQ(tag.UserTextCount(), 7); // the file's own User1 and FID replaced
    EXPECT_EQ(userText(tag, "Tavolier_User1"), QStringLiteral("eins"));
    EXPECT_EQ(userText(tag, "Tavolier_User5"), QStringLiteral("fünf"));
    EXPECT_EQ(userText(tag, "Tavolier_FID"), fidA);
    EXPECT_EQ(userText(tag, "Tavolier_Image"), QStringLiteral("cover.jpg"));
    ASSERT_EQ(tag.PopularimeterCount(), 1);
    EXPECT_EQ(tag.PopularimeterOwner(1), QStringLiteral("Tavolier"));
    EXPECT_EQ(tag.PopularimeterRating(1), 4);
    EXPECT_EQ(tag.PopularimeterCounter(1), 1);
    ASSERT_EQ(tag.PictureCount(), 2); // the file's own picture stays, the waiting one beside it
    audiogenie::AudioGenie reader = tagOf(a);
    const QString saved = freshDir() + QStringLiteral("/p.jpg");
    ASSERT_TRUE(reader.SavePictureFile(2, saved));
    EXPECT_EQ(QImage(saved).size(), QSize(8, 6));

    const TagRecord ra = recordOf(a);
    EXPECT_EQ(QByteArray(ra.ProductMarker, 3), QByteArray("TAV"));
    EXPECT_EQ(QByteArray(ra.TagMarker, 3), QByteArray("TAG"));
    EXPECT_EQ(TagRecord::text(ra.FID), fidA);
    EXPECT_EQ(TagRecord::text(ra.Id3Title), kTitle40.left(30));
    EXPECT_EQ(TagRecord::text(ra.Id3Artist), QStringLiteral("Die Ärzte"));
    EXPECT_EQ(QByteArray(ra.Track, 2), QByteArray("7 "));
    EXPECT_EQ(QByteArray(ra.Note, 1), QByteArray("4"));
    EXPECT_EQ(QByteArray(ra.BPM, 3), QByteArray("128"));
    EXPECT_EQ(ra.Id3Genre, 13); // "Pop", whatever the case
    EXPECT_EQ(ra.Normalize, 1234);
    EXPECT_EQ(ra.FrameStart, 15);
    EXPECT_EQ(ra.FrameStop, 9000);
    EXPECT_EQ(ra.DTimeMsec, 3000);
    EXPECT_EQ(ra.DKhz, 44100);
    EXPECT_EQ(ra.DBit, 128);
    EXPECT_EQ(modified(a), past);

    const audiogenie::AudioGenie tb = tagOf(b);
    EXPECT_EQ(tb.Title(), QStringLiteral("Zweiter"));
    EXPECT_EQ(tb.Track(), QStringLiteral("11")); // as the file had it
    EXPECT_EQ(tb.Bpm(), 99.0);
    EXPECT_EQ(tb.PopularimeterCount(), 0);
    EXPECT_EQ(tb.PictureCount(), 0);
    EXPECT_EQ(userText(tb, "Tavolier_User1"), QStringLiteral("<none>")); // an empty value leaves no frame
    const TagRecord rb = recordOf(b);
    EXPECT_EQ(QByteArray(rb.Note, 1), QByteArray(" "));
    EXPECT_EQ(QByteArray(rb.Track, 2), QByteArray("  "));
    EXPECT_EQ(QByteArray(rb.BPM, 3), QByteArray("   "));
    EXPECT_EQ(rb.Id3Genre, 255);
    EXPECT_EQ(rb.Normalize, 0);
    // The file's record was replaced, not a second one added.
    const QByteArray bytesB = readFile(b);
    EXPECT_FALSE(bytesB.mid(bytesB.size() - 2 * TagRecord::kSize, 3) == "TAV");
    EXPECT_EQ(modified(b), past);

    // The log file got the pass's line under the job's name.
    EXPECT_TRUE(readFile(data + QStringLiteral("/Taskherald.log")).contains("Labelsmith    Update ID3 Tags"));
}

TEST_F(TagWriterTest, AFileThatCannotBeWrittenStaysQueuedAndAsItWas)
{
    struct Case {
        const char *name;
        QString path;
        QString action;
        const char *reason; // in the line's error text
    };
    const QString missing = music + QStringLiteral("/missing.mp3");
    const QString damaged = musicFile(QStringLiteral("notaudio.mp3"), QStringLiteral("damaged.mp3"));
    const QString locked = musicFile(QStringLiteral("s48.mp3"), QStringLiteral("locked.mp3"));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // 300 MB that hold no audio (sparse: nothing on the disk).
    const QString zeros = music + QStringLiteral("/zeros.mp3");
    {
        QFile file(zeros);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(300) << 20));
    }
    // Audio behind more junk than the station's decoder looks through: it
    // would not play, so it is no audio to write tags into.
    const QString buried = music + QStringLiteral("/buried.mp3");
    writeFile(buried,
              QByteArray(128 * 1024, '\0') + readFile(sourcePath(QStringLiteral("tests/fixtures/s48.mp3"))));
    // Names that lead to something else than a file: never opened, and
    // the line says what stands there.
    const QString pipe = music + QStringLiteral("/pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString device = music + QStringLiteral("/device.mp3");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    const QString folder = music + QStringLiteral("/folder.mp3");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QList<Case> cases = {
        {"missing", missing, QStringLiteral("Update ID3 Tags(No.File)"), ""},
        {"damaged", damaged, QStringLiteral("Update ID3 Tags(Write.ID3v2)"), "MPEG audio"},
        {"read-only", locked, QStringLiteral("Update ID3 Tags(Write.ATag)"), "read-only"},
        {"300 MB of zeros", zeros, QStringLiteral("Update ID3 Tags(Write.ID3v2)"),
         "no MPEG frame within 64 KB"},
        {"audio after 128 KB of junk", buried, QStringLiteral("Update ID3 Tags(Write.ID3v2)"),
         "no MPEG frame within 64 KB"},
        {"pipe", pipe, QStringLiteral("Update ID3 Tags(No.File)"), "|75|Keine Datei, sondern eine Pipe"},
        {"link to a device", device, QStringLiteral("Update ID3 Tags(No.File)"),
         "|75|Keine Datei, sondern ein Gerät"},
        {"folder", folder, QStringLiteral("Update ID3 Tags(No.File)"), "|75|Keine Datei, sondern ein Ordner"},
    };
    QMap<QString, QString> fids;
    QMap<QString, QByteArray> before;
    for (const Case &c : cases) {
        fids[c.name] = queueTrack(c.path, fullRow());
        if (QFileInfo(c.path).isFile() && QFileInfo(c.path).size() < (1 << 20))
            before[c.name] = readFile(c.path);
    }
    const QString good = musicFile(QStringLiteral("mono22.mp3"), QStringLiteral("good.mp3"));
    const QString goodFid = queueTrack(good, fullRow());

    for (int run = 0; run < 2; ++run) {
        QStringList log;
        EXPECT_EQ(pass(&log), run == 0 ? 1 : 0);
        for (const Case &c : cases) {
            const QStringList lines = log.filter(c.action + u'|' + c.path + u'|');
            ASSERT_EQ(lines.size(), 1) << c.name << " run " << run << ": " << log.join(u'\n').toStdString();
            EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.reason))) << lines[0].toStdString();
            EXPECT_EQ(queued(fids[c.name]), 1) << c.name;
            if (before.contains(c.name)) {
                EXPECT_EQ(readFile(c.path), before[c.name]) << c.name;
            }
        }
    }
    EXPECT_EQ(queued(goodFid), 0);
    EXPECT_EQ(tagOf(good).Title(), kTitle40);
    // Not made writable along the way.
    EXPECT_FALSE(QFileInfo(locked).permissions() & QFile::WriteOwner);
    EXPECT_EQ(modified(locked), past);
}

TEST_F(TagWriterTest, AFailedSaveLeavesTheFileItsPictureAndItsQueueRow)
{
    const QString path = musicFile(QStringLiteral("vbr44.mp3"), QStringLiteral("track.mp3"));
    const QString fid = queueTrack(path, fullRow());
    const QString picture = waitingPicture(fid);
    const QByteArray before = readFile(path);

    // The disk refuses the sync: nothing of this try may reach the file,
    // the record included.
    safewrite::setWriteSeam([](safewrite::SafeFile::Step step, const QString &) {
        return step == safewrite::SafeFile::Synced ? safewrite::SeamAction::Fail : safewrite::SeamAction::Go;
    });
    QStringList log;
    EXPECT_EQ(pass(&log), 0);
    safewrite::setWriteSeam(nullptr);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(
        log[0].startsWith(QStringLiteral("Update ID3 Tags(Write.ID3v2)|") + path + QStringLiteral("|4|")))
        << log[0].toStdString();
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(modified(path), past);
    EXPECT_TRUE(QFile::exists(picture));
    EXPECT_EQ(queued(fid), 1);
    EXPECT_EQ(QDir(music).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("track.mp3")});

    // The next pass writes it and only then uses up the picture.
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(queued(fid), 0);
    EXPECT_FALSE(QFile::exists(picture));
    EXPECT_EQ(tagOf(path).PictureCount(), 1);
    EXPECT_EQ(modified(path), past);
}

// A waiting cover larger than any tag can hold (300 MB, sparse) is refused
// by its size, before it is read: the track's other values are written, the
// cover stays where it is, and no receipt claims a picture the file lacks.
TEST_F(TagWriterTest, ACoverNoTagCanHoldIsRefusedByItsSizeAndTheTrackWrittenAllTheSame)
{
    const QString path = musicFile(QStringLiteral("cbr44.mp3"), QStringLiteral("track.mp3"));
    const QString fid = queueTrack(path, fullRow());
    const QString picture = waitingPicture(fid);
    const int pictures = tagOf(path).PictureCount();
    {
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(qint64(300) << 20));
    }
    QStringList log;
    EXPECT_EQ(pass(&log), 1);
    const QStringList refused =
        log.filter(QStringLiteral("Update ID3 Tags(Resume)|") + path + QStringLiteral("|3|"));
    ASSERT_EQ(refused.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(refused[0].contains(QStringLiteral("zu groß (300 MB"))) << refused[0].toStdString();
    EXPECT_EQ(queued(fid), 0);
    const audiogenie::AudioGenie tag = tagOf(path);
    EXPECT_EQ(tag.Title(), kTitle40);
    EXPECT_EQ(tag.PictureCount(), pictures);
    EXPECT_EQ(QFileInfo(picture).size(), qint64(300) << 20);
    QString receipt = picture;
    receipt.chop(4);
    EXPECT_FALSE(QFileInfo::exists(receipt + QStringLiteral(".embedded")));
}

TEST_F(TagWriterTest, ALinkedFileAndAFileWithTwoNamesGetTheirTags)
{
    // The library names a symbolic link; the real file lies elsewhere.
    const QString real = musicFile(QStringLiteral("cbr44.mp3"), QStringLiteral("real.mp3"));
    QDir().mkpath(music + QStringLiteral("/links"));
    const QString link = music + QStringLiteral("/links/linked.mp3");
    ASSERT_TRUE(QFile::link(real, link));
    const QString linkedFid = queueTrack(link, fullRow());
    // A library deduplicated with hard links: every name gets the tags.
    const QString shared = musicFile(QStringLiteral("vbr44.mp3"), QStringLiteral("shared.mp3"));
    const QString second = music + QStringLiteral("/second name.mp3");
    ASSERT_EQ(::link(QFile::encodeName(shared).constData(), QFile::encodeName(second).constData()), 0);
    const QString sharedFid = queueTrack(second, fullRow());

    QStringList log;
    EXPECT_EQ(pass(&log), 2);
    EXPECT_EQ(log, QStringList{QStringLiteral("Update ID3 Tags|2|0|")});
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(real).canonicalFilePath());
    EXPECT_EQ(tagOf(real).Title(), kTitle40);
    EXPECT_EQ(TagRecord::text(recordOf(real).FID), linkedFid);
    EXPECT_EQ(modified(real), past);
    EXPECT_EQ(queued(linkedFid), 0);
    for (const QString &name : {shared, second}) {
        EXPECT_EQ(tagOf(name).Title(), kTitle40);
        EXPECT_EQ(TagRecord::text(recordOf(name).FID), sharedFid);
    }
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(modified(shared), past);
    EXPECT_EQ(queued(sharedFid), 0);
}

TEST_F(TagWriterTest, AKillAtAnyStepOfTheSaveLeavesTheFileOldOrNewAndTheNextPassFinishes)
{
    const auto leftovers = [&] {
        return QDir(music).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".tavolier-new"));
    };
    for (const bool throughLink : {false, true}) {
        for (const auto &s : test::kWriteSteps) {
            SCOPED_TRACE(std::string(throughLink ? "through a link, " : "") + s.name);
            const QString name = QStringLiteral("kill%1%2.mp3").arg(int(s.step)).arg(throughLink ? "l" : "");
            const QString real = musicFile(QStringLiteral("vbr44.mp3"), name);
            QString path = real;
            if (throughLink) {
                path = music + QStringLiteral("/link to ") + name;
                ASSERT_TRUE(QFile::link(real, path));
            }
            const QByteArray before = readFile(real);
            const QString fid = queueTrack(path, fullRow());
            const QString picture = waitingPicture(fid);

            safewrite::setWriteSeam([&](safewrite::SafeFile::Step step, const QString &) {
                return step == s.step ? safewrite::SeamAction::Kill : safewrite::SeamAction::Go;
            });
            EXPECT_EQ(pass(), 0);
            safewrite::setWriteSeam(nullptr);
            // The tag grows with its picture: the whole new file is made
            // beside and renamed. Wholly old before the rename, wholly new
            // after it: the ID3v2 tag and the record together, and the old
            // time either way.
            if (s.step == safewrite::SafeFile::Placed) {
                EXPECT_EQ(tagOf(real).Title(), kTitle40);
                EXPECT_EQ(TagRecord::text(recordOf(real).FID), fid);
                EXPECT_EQ(leftovers(), QStringList());
            } else {
                EXPECT_TRUE(readFile(real) == before);
                // The new file has a name beside the real one only from its
                // rename on; before, a kill leaves nothing of it.
                EXPECT_EQ(leftovers().size(), s.step == safewrite::SafeFile::Named ? 1 : 0);
            }
            EXPECT_EQ(modified(real), past);
            EXPECT_EQ(queued(fid), 1);
            EXPECT_TRUE(QFile::exists(picture));

            // The next pass removes what the kill left and writes the track.
            EXPECT_EQ(pass(), 1);
            EXPECT_EQ(tagOf(real).Title(), kTitle40);
            EXPECT_EQ(TagRecord::text(recordOf(real).FID), fid);
            EXPECT_EQ(tagOf(real).PictureCount(), 1);
            EXPECT_EQ(modified(real), past);
            EXPECT_EQ(queued(fid), 0);
            EXPECT_FALSE(QFile::exists(picture));
            EXPECT_EQ(leftovers(), QStringList());
            EXPECT_EQ(QFileInfo(path).isSymLink(), throughLink);
        }
    }
}

// Another program changes the file while the pass has it: whichever comes
// second waits for the first and reads the file as the first left it, so
// neither change is lost.
TEST_F(TagWriterTest, AnotherWriterOfTheSameFileWaitsAndNeitherChangeIsLost)
{
    static thread_local bool isOther = false;
    for (const bool passFirst : {true, false}) {
        SCOPED_TRACE(passFirst ? "the pass first" : "the other program first");
        const QString path = musicFile(QStringLiteral("cbr44.mp3"),
                                       passFirst ? QStringLiteral("a.mp3") : QStringLiteral("b.mp3"));
        const QString fid = queueTrack(path, fullRow());
        // The other program: a user text of its own, read and written under the lock.
        bool otherSaved = false;
        auto other = [&] {
            isOther = true;
            safewrite::SafeFile file;
            audiogenie::AudioGenie tag;
            otherSaved = file.open(path) && tag.OpenFile(file.target()) &&
                         tag.SetUserText(tag.UserTextCount() + 1, QStringLiteral("Sendeplan"),
                                         QStringLiteral("Frühschicht")) &&
                         tag.SaveTags(file, {}) && file.commit();
        };
        std::thread otherThread;
        std::mutex mutex;
        std::condition_variable moved;
        bool firstHolds = false, secondWaits = false;
        safewrite::setWriteSeam([&](safewrite::SafeFile::Step step, const QString &) {
            std::unique_lock lock(mutex);
            if (step == safewrite::SafeFile::Waiting) {
                secondWaits = true;
                moved.notify_all();
            } else if (step == safewrite::SafeFile::Locked && !firstHolds && isOther != passFirst) {
                // The first writer holds the file until the second waits for it.
                firstHolds = true;
                moved.notify_all();
                if (passFirst)
                    otherThread = std::thread(other);
                moved.wait_for(lock, std::chrono::seconds(20), [&] { return secondWaits; });
            }
            return safewrite::SeamAction::Go;
        });
        if (!passFirst) {
            otherThread = std::thread(other);
            std::unique_lock lock(mutex);
            ASSERT_TRUE(moved.wait_for(lock, std::chrono::seconds(20), [&] { return firstHolds; }));
        }
        QStringList log;
        EXPECT_EQ(pass(&log), 1);
        otherThread.join();
        safewrite::setWriteSeam(nullptr);
        EXPECT_TRUE(secondWaits) << "the writers did not meet";
        EXPECT_TRUE(otherSaved);
        EXPECT_EQ(log, QStringList{QStringLiteral("Update ID3 Tags|1|0|")});
        const audiogenie::AudioGenie tag = tagOf(path);
        EXPECT_EQ(tag.Title(), kTitle40);
        EXPECT_EQ(userText(tag, "Tavolier_FID"), fid);
        EXPECT_EQ(userText(tag, "Sendeplan"), QStringLiteral("Frühschicht"));
        EXPECT_EQ(TagRecord::text(recordOf(path).FID), fid);
        EXPECT_EQ(queued(fid), 0);
    }
}

TEST_F(TagWriterTest, RowsQueuedDuringThePassWaitForTheNextOne)
{
    const QString a = musicFile(QStringLiteral("cbr44.mp3"), QStringLiteral("a.mp3"));
    const QString c = musicFile(QStringLiteral("s48.mp3"), QStringLiteral("c.mp3"));
    const QString fidA = queueTrack(a, fullRow());
    QString fidC;
    const QByteArray untouched = readFile(c);
    setSetting(QStringLiteral("Debug"), QStringLiteral("Labelsmith"), QStringLiteral("1"));

    ProgramContext context;
    TagWriter writer(context);
    QStringList files;
    QMap<QString, QByteArray> unwritten{{a, readFile(a)}};
    writer.onLog = [&](const QString &action, const QString &detail, qint32, const QString &) {
        if (action != QStringLiteral("Update ID3 Tags (Update.File)"))
            return;
        files << detail;
        // Logged before the file is written.
        EXPECT_TRUE(readFile(detail) == unwritten.value(detail)) << detail.toStdString();
        // Another program edits the track being written and queues a new one.
        if (fidC.isEmpty()) {
            db->open().Execute(QStringLiteral("update db_all set Titel = 'Neu' where FID = ?"), {fidA});
            queue(fidA);
            fidC = queueTrack(c, {{"Titel", "Drei"}});
        }
    };
    EXPECT_EQ(writer.WriteQueuedTags(), 1);
    EXPECT_EQ(files, QStringList{a});
    EXPECT_EQ(tagOf(a).Title(), kTitle40); // the values read at the start
    EXPECT_EQ(queued(fidA), 1);            // the edit's own row stays
    EXPECT_EQ(queued(fidC), 1);
    EXPECT_EQ(readFile(c), untouched);

    files.clear();
    unwritten = {{a, readFile(a)}, {c, readFile(c)}};
    EXPECT_EQ(writer.WriteQueuedTags(), 2);
    EXPECT_EQ(files, (QStringList{a, c}));
    EXPECT_EQ(tagOf(a).Title(), QStringLiteral("Neu"));
    EXPECT_EQ(tagOf(c).Title(), QStringLiteral("Drei"));
    EXPECT_EQ(queued(fidA), 0);
    EXPECT_EQ(queued(fidC), 0);
}

TEST_F(TagWriterTest, ManyTracksAreLoggedInQueueOrderAndASharedFileIsWrittenInTurn)
{
    // Files of several tracks are written at once; the log, the queue and
    // each file must still come out as if written one after the other. Every
    // track logs one line: an unreadable number for those written, the
    // failure for the others.
    const QStringList fixtures = {QStringLiteral("cbr44.mp3"), QStringLiteral("vbr44.mp3"),
                                  QStringLiteral("mono22.mp3"), QStringLiteral("s48.mp3")};
    QMap<QString, QString> pathOf, titleOf; // by FID
    QStringList good, failing;
    auto add = [&](const QString &path, QVariantMap row) {
        const QString title = row.value("Titel").toString();
        const QString fid = queueTrack(path, row);
        pathOf[fid] = path;
        titleOf[fid] = title;
        return fid;
    };
    for (int i = 0; i < 14; ++i) {
        QVariantMap row = fullRow();
        row.insert("Titel", QStringLiteral("Titel %1 äöü").arg(i));
        row.insert("Kommentar", QStringLiteral("Kommentar %1").arg(i));
        row.insert("FrameStart", QVariant());
        const QString fid = add(musicFile(fixtures[i % 4], QStringLiteral("t%1.mp3").arg(i)), row);
        good << fid;
        if (i % 3 == 0)
            waitingPicture(fid);
        if (i == 4)
            failing << add(music + QStringLiteral("/missing.mp3"), fullRow());
        if (i == 7)
            failing << add(musicFile(QStringLiteral("notaudio.mp3"), QStringLiteral("damaged.mp3")),
                           fullRow());
        if (i == 9) {
            const QString locked = musicFile(QStringLiteral("s48.mp3"), QStringLiteral("locked.mp3"));
            QFile::setPermissions(locked, QFile::ReadOwner);
            failing << add(locked, fullRow());
        }
    }
    // Library rows of one file: the last one's values win.
    const QString shared = musicFile(QStringLiteral("cbr44.mp3"), QStringLiteral("shared.mp3"));
    QStringList sharing;
    for (int i = 0; i < 4; ++i) {
        QVariantMap row = fullRow();
        row.insert("Titel", QStringLiteral("Gemeinsam %1").arg(i));
        row.insert("FrameStart", QVariant());
        sharing << add(shared, row);
    }

    QStringList order; // the FIDs as the pass takes them
    for (const QueuedTrack &track : TagQueue(db->path()).Snapshot())
        order << track.text(QStringLiteral("FID"));
    ASSERT_EQ(order.size(), pathOf.size());

    // Each writer of the shared file comes while the one before it still
    // holds the file: the change before it is held on its way to the disk
    // until the next writer waits for it. The next one must wait, never be
    // refused or write over it.
    const QString sharedReal = QFileInfo(shared).canonicalFilePath();
    std::mutex mutex;
    std::condition_variable moved;
    qsizetype waits = 0, held = 0;
    safewrite::setWriteSeam([&](safewrite::SafeFile::Step step, const QString &target) {
        std::unique_lock lock(mutex);
        if (target != sharedReal)
            return safewrite::SeamAction::Go;
        if (step == safewrite::SafeFile::Waiting) {
            ++waits;
            moved.notify_all();
        } else if (step == safewrite::SafeFile::Synced && held < sharing.size() - 1) {
            // The next writer may have come already (and then syncs this
            // change itself).
            const qsizetype next = ++held;
            moved.wait_for(lock, std::chrono::seconds(20), [&] { return waits >= next; });
        }
        return safewrite::SeamAction::Go;
    });
    QStringList log;
    EXPECT_EQ(pass(&log), good.size() + sharing.size());
    safewrite::setWriteSeam(nullptr);
    EXPECT_EQ(waits, sharing.size() - 1);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.takeLast(), QStringLiteral("Update ID3 Tags|%1|0|").arg(good.size() + sharing.size()));
    // One line per track, in the queue's order.
    QStringList logged, expected;
    for (const QString &line : std::as_const(log))
        logged << line.section(u'|', 1, 1);
    for (const QString &fid : std::as_const(order))
        expected << pathOf[fid];
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(log.filter(QStringLiteral("(Resume)|")).size(), good.size() + sharing.size());

    for (const QString &fid : std::as_const(good)) {
        const audiogenie::AudioGenie tag = tagOf(pathOf[fid]);
        EXPECT_EQ(tag.Title(), titleOf[fid]);
        EXPECT_EQ(userText(tag, "Tavolier_FID"), fid);
        EXPECT_EQ(TagRecord::text(recordOf(pathOf[fid]).FID), fid);
        EXPECT_EQ(queued(fid), 0);
        EXPECT_EQ(modified(pathOf[fid]), past);
    }
    for (const QString &fid : std::as_const(failing))
        EXPECT_EQ(queued(fid), 1);
    QString later;
    for (const QString &fid : std::as_const(order))
        if (sharing.contains(fid))
            later = fid;
    EXPECT_EQ(tagOf(shared).Title(), titleOf[later]);
    EXPECT_EQ(userText(tagOf(shared), "Tavolier_FID"), later);
    EXPECT_EQ(TagRecord::text(recordOf(shared).FID), later);
    EXPECT_EQ(QDir(music).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".mp3.")),
              QStringList());
}

TEST_F(TagWriterTest, FramesOfTheStationsKindsAreFoundWithoutRegardToCase)
{
    audiogenie::AudioGenie tag;
    tag.SetUserText(1, QStringLiteral("Other"), QStringLiteral("x"));
    tag.SetUserText(2, QStringLiteral("tavolier_USER3"), QStringLiteral("old"));
    tag.SetComment(1, QStringLiteral("eng"), QString(), QStringLiteral("plain"));
    tag.SetComment(2, QStringLiteral("eng"), QStringLiteral("DedizIdazo_Tempo"), QStringLiteral("slow"));
    tag.SetPopularimeter(1, QStringLiteral("someone@example.org"), 200, 5);
    const struct {
        const char *kind, *description;
        qint16 index;
    } cases[] = {
        {"usertext", "Tavolier_User3", 2},
        {"UserText", "Tavolier_FID", 3},
        {"comment", "dedizidazo_tempo", 2},
        {"COMMENT", "DedizIdazo_Mood", 3},
        {"comment", "", 1},
        {"popularimeter", "SOMEONE@example.org", 1},
        {"popularimeter", "Tavolier", 2},
        {"picture", "anything", 255},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TagWriter::FindFrameIndex(tag, QString::fromUtf8(c.kind), QString::fromUtf8(c.description)),
                  c.index)
            << c.kind << " " << c.description;

    // In a file: the frame is overwritten under the name as the station
    // writes it; the other owner's rating and a described first comment
    // stay where they are, the station's own follow them.
    const QString path = musicFile(QStringLiteral("mono22.mp3"), QStringLiteral("frames.mp3"));
    tag.SetComment(1, QStringLiteral("eng"), QStringLiteral("Own words"), QStringLiteral("keep me"));
    ASSERT_TRUE(tag.SaveTags(path));
    QVariantMap row = fullRow();
    row.insert("Note", "2");
    queueTrack(path, row);
    EXPECT_EQ(pass(), 1);
    const audiogenie::AudioGenie after = tagOf(path);
    EXPECT_EQ(userText(after, "Tavolier_User3"), QStringLiteral("drei"));
    EXPECT_EQ(userText(after, "tavolier_USER3"), QStringLiteral("<none>"));
    EXPECT_EQ(after.UserTextCount(), 8);
    ASSERT_EQ(after.PopularimeterCount(), 2);
    EXPECT_EQ(after.PopularimeterOwner(1), QStringLiteral("someone@example.org"));
    EXPECT_EQ(after.PopularimeterRating(1), 200);
    EXPECT_EQ(after.PopularimeterCounter(1), 5);
    EXPECT_EQ(after.PopularimeterOwner(2), QStringLiteral("Tavolier"));
    EXPECT_EQ(after.PopularimeterRating(2), 2);
    EXPECT_EQ(commentIndex(after, QStringLiteral("Own words")), 1);
    EXPECT_EQ(after.CommentText(1), QStringLiteral("keep me"));
    const int plain = commentIndex(after, QString());
    ASSERT_GT(plain, 1);
    EXPECT_EQ(after.CommentLanguage(plain), QStringLiteral("deu"));
}

TEST_F(TagWriterTest, GenresAreLookedUpWithoutRegardToCaseAndTheHighestNumberWins)
{
    db->open().Execute(QStringLiteral("insert into genre (Genre_ID, Name) values (200, 'ROCK')"));
    ProgramContext context;
    TagWriter writer(context);
    const struct {
        const char *genre;
        int id;
    } cases[] = {{"Pop", 13}, {"pOP", 13}, {"rock", 200}, {"Unbekannt", 255}, {"", 255}};
    for (const auto &c : cases)
        EXPECT_EQ(writer.GenreId(QString::fromUtf8(c.genre)), c.id) << c.genre;

    // A genre table that cannot be read: every genre byte is 255.
    context.settings().DbName = data + QStringLiteral("/nowhere.mdb");
    writer.LoadGenreIds();
    EXPECT_EQ(writer.GenreId(QStringLiteral("Pop")), 255);
}

TEST_F(TagWriterTest, UnreadableNumbersAreLoggedAndTheTrackIsStillWritten)
{
    const QString path = musicFile(QStringLiteral("mono22.mp3"), QStringLiteral("nulls.mp3"));
    QVariantMap row = fullRow();
    row.insert("FrameStart", QVariant());
    row.insert("Normalize", QVariant());
    row.insert("DKhz", 5e9); // beyond 32 bits
    const QString fid = queueTrack(path, row);
    QStringList log;
    EXPECT_EQ(pass(&log), 1);
    EXPECT_EQ(log,
              (QStringList{QStringLiteral("Update ID3 Tags(Resume)|") + path +
                               QStringLiteral("|94|Invalid use of Null"),
                           QStringLiteral("Update ID3 Tags(Resume)|") + path + QStringLiteral("|6|Overflow"),
                           QStringLiteral("Update ID3 Tags|1|0|")}));
    const TagRecord record = recordOf(path);
    EXPECT_EQ(record.FrameStart, 0);
    EXPECT_EQ(record.Normalize, 0);
    EXPECT_EQ(record.DKhz, 0);
    EXPECT_EQ(record.FrameStop, 9000);
    EXPECT_EQ(queued(fid), 0);
}

// An empty queue ends the pass quietly; a queue that cannot be read ends it
// with a line that says why, and its rows wait for the next pass.
TEST_F(TagWriterTest, AnEmptyQueueEndsThePassQuietlyAnUnreadableOneSaysWhy)
{
    QStringList log;
    EXPECT_EQ(pass(&log), 0);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/Taskherald.log")));

    const QString path = musicFile(QStringLiteral("mono22.mp3"), QStringLiteral("x.mp3"));
    const QString fid = queueTrack(path, fullRow());
    db->open().DeleteQueryDef(QStringLiteral("VDB_ISEDIT"));
    EXPECT_EQ(pass(&log), 0);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Update ID3 Tags(Resume)||3078|"))) << log[0].toStdString();
    EXPECT_TRUE(QString::fromUtf8(readFile(data + QStringLiteral("/Taskherald.log")))
                    .contains(QStringLiteral("Update ID3 Tags(Resume)")));
    EXPECT_EQ(queued(fid), 1);
}

} // namespace tvl::test
