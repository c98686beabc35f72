// Intake's import window logic without a window: run modes, the scan into
// the staging table, the questions, the commit on close and the start timer.
#include "importer/AudioFileReader.h"
#include "importer/IntakeCommit.h"
#include "importer/ReadFilesController.h"
#include "importer/mod_SQLSatements.h"
#include "platform/jet/Database.h"
#include "platform/safewrite/SafeFile.h"
#include "tests/importer/IntakeFixture.h"
#include "tests/support/ProgramRuns.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace tvl::test {
namespace {

// Fixture for the controller tests. It builds controllers wired to the fixture's context, session
// and dialogs, runs a scan to its end, and reads staged rows back. The two counters record how
// often the commit callback ran and how often the controller asked to be closed.
class ControllerTest : public IntakeTest {
protected:
    // The callback given to the controller counts the call and then runs IntakeCommit at once with
    // the same context, session and dialogs, so tests see library rows right after closing. Both
    // lambdas capture this, so the fixture must outlive each controller. The tests keep each
    // controller in a local unique_ptr, which is destroyed first.
    std::unique_ptr<ReadFilesController> makeController()
    {
        auto controller = std::make_unique<ReadFilesController>(*context, session, dialogs, [this] {
            ++commits;
            IntakeCommit(*context, session, dialogs).run();
        });
        QObject::connect(controller.get(), &ReadFilesController::closeRequested, [this] { ++closeRequests; });
        return controller;
    }
    // Drives a scan as the window would. load sets the mode and the start timer, activate follows,
    // and one timer1Tick does what the start timer's tick would, so the test does not wait for it.
    // The scan then runs on its own, so the helper polls scanning() for up to 30 seconds. A failed
    // ASSERT here returns only from the helper.
    void scan(ReadFilesController &controller)
    {
        controller.load();
        controller.activate();
        controller.timer1Tick();
        ASSERT_TRUE(waitUntil([&] { return !controller.scanning(); }, 30000));
    }
    // Opens its own connection on each call and copies the first row whose dname matches. Field
    // names are lowercased, so tests can ask for "titel" whatever case the table uses. With no
    // such row the map is empty, and value() then gives an invalid QVariant that equals no
    // expected text.
    QVariantMap stagedRow(const QString &dname)
    {
        jet::Database conn = db->open();
        jet::Recordset rs =
            conn.OpenRecordset(QStringLiteral("select * from temp_mp3import where dname=?"), {dname});
        QVariantMap row;
        if (!rs.Eof()) {
            for (const QString &name : rs.FieldNames())
                row.insert(name.toLower(), rs.Fields(name).Value());
        }
        return row;
    }
    int commits = 0;
    int closeRequests = 0;
};

// Each case pairs a command line with the mode ImportModeOf gives it. Halves round to the even
// neighbour: 2.5 gives 2, 3.5 gives 4 and .5 gives 0. Leading spaces and a space after the sign
// are accepted, so " - 2" gives -2. Text after a number is dropped, so "7 x" gives 7. Empty text
// gives 0. Text that does not start with a number is taken as a folder, mode 5, whether or not it
// exists.
TEST(ImportModeTest, CommandLineToMode)
{
    const QString folder = freshDir(QStringLiteral("modes"));
    struct Case {
        QString line;
        int mode;
    };
    const Case cases[] = {{folder, 5},
                          {"2", 2},
                          {"22", 22},
                          {" 3", 3},
                          {"1", 1},
                          {"2.5", 2},
                          {"3.5", 4},
                          {"", 0},
                          {"0", 0},
                          {"abc", 5}, // a folder too, which the scan will not find
                          {folder + "/missing", 5},
                          {" - 2", -2},
                          {".5", 0},
                          {"7 x", 7}};
    for (const Case &c : cases)
        EXPECT_EQ(ImportModeOf(c.line), c.mode) << c.line.toStdString();
}

// For each mode, load sets the caption, may rewrite session.ImportMode and decides whether the
// start timer runs. 1 becomes 3 with no timer. 22 becomes 2 and, like 2 and 5, starts the timer.
// 33 becomes 3. An unknown mode such as 9 keeps the caption "Form1" and its own number. A new
// controller per case keeps one case's state out of the next.
TEST_F(ControllerTest, LoadSetsCaptionModeAndStartTimer)
{
    struct Case {
        int mode;
        const char *caption;
        int modeAfter;
        bool timer;
    };
    const Case cases[] = {
        {1, "Nach MP3 Dateien suchen", 3, false},
        {2, "Nach neuen Dateien in bereits importierten Verzeichnissen suchen", 2, true},
        {22, "Nach neuen Dateien in bereits importierten Verzeichnissen suchen", 2, true},
        {3, "Verzeichnis beim Start selbst auswählen", 3, false},
        {33, "Verzeichnis beim Start selbst auswählen", 3, false},
        {5, "Nach MP3 Dateien suchen", 5, true},
        {9, "Form1", 9, false},
    };
    for (const Case &c : cases) {
        session.ImportMode = c.mode;
        auto controller = makeController();
        controller->load();
        EXPECT_EQ(controller->caption(), QString::fromUtf8(c.caption)) << c.mode;
        EXPECT_EQ(session.ImportMode, c.modeAfter) << c.mode;
        EXPECT_EQ(controller->startTimerActive(), c.timer) << c.mode;
    }
}

// Stages one file of each kind: tags in both versions, only ID3v1, only ID3v2, none (its name is
// split into artist and title), two fixtures, one file with an embedded cover, and a damaged file.
// readme.txt is not an .mp3 and is not counted. That gives nine files in two folders (the top
// folder and sub), eight of them new and one failed.
TEST_F(ControllerTest, ScanStagesEachKindOfFileAndLogsDamagedOnes)
{
    makeMp3(music + QStringLiteral("/both.mp3"), Both, QStringLiteral("Both Artist"),
            QStringLiteral("Both Title"));
    makeMp3(music + QStringLiteral("/v1.mp3"), V1, QStringLiteral("V1 Artist"), QStringLiteral("V1 Title"));
    makeMp3(music + QStringLiteral("/v2.mp3"), V2, QStringLiteral("V2 Artist"), QStringLiteral("V2 Title"));
    makeMp3(music + QStringLiteral("/sub/Some_Band - nice_song.mp3"), NoTags, QString(), QString());
    QFile::copy(sourcePath(QStringLiteral("tests/fixtures/vbr44.mp3")),
                music + QStringLiteral("/record.mp3"));
    QFile::copy(sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3")),
                music + QStringLiteral("/picture.mp3"));
    IntakeTestFiles::withCover(makeMp3(music + QStringLiteral("/cover.mp3"), V2,
                                       QStringLiteral("Cover Artist"), QStringLiteral("Cover")));
    // Scanned right after v2.mp3: nothing of that file may reach this one's row.
    makeMp3(music + QStringLiteral("/zz_untagged.mp3"), NoTags, QString(), QString());
    QFile::copy(sourcePath(QStringLiteral("tests/fixtures/notaudio.mp3")),
                music + QStringLiteral("/damaged.mp3"));
    QFile::copy(sourcePath(QStringLiteral("tests/fixtures/notaudio.mp3")),
                music + QStringLiteral("/readme.txt"));
    // Only the files directly in the top folder get owner read and write and nothing more; the
    // file in sub keeps the mode makeMp3 gave it.
    for (const QString &name : QDir(music).entryList(QDir::Files))
        QFile::setPermissions(music + u'/' + name, QFile::ReadOwner | QFile::WriteOwner);
    // The returned handle is what waitUntilProgramEnded later waits on, once the commit has called
    // Branchsync.
    const QString recorder = installBranchsyncRecorder();
    session.ImportMode = 5;
    // One answer is queued because the scan asks exactly one question at its end, the offer to
    // show the error log. The log exists here because damaged.mp3 failed.
    dialogs.answers = {ImporterDialogs::Nein}; // do not show the error log
    auto controller = makeController();
    scan(*controller);

    EXPECT_EQ(controller->FilesTotal, 9);
    EXPECT_EQ(controller->FilesNew, 8);
    EXPECT_EQ(controller->FilesFailed, 1);
    EXPECT_EQ(controller->FolderCount, 2);
    EXPECT_EQ(session.StagedCount, 8);
    // The summary is the only question asked; its text gives the total, then the folders, then the
    // new files.
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_TRUE(dialogs.asked[0].startsWith(
        QStringLiteral("Achtung|9 Dateien, in 2  Verzeichnissen gefunden\n8  Dateien neu")))
        << dialogs.asked[0].toStdString();
    // The question's line break is one, not the catalogue's two characters.
    EXPECT_TRUE(dialogs.asked[0].contains(QStringLiteral("werden !\nProtokoll anzeigen ?")))
        << dialogs.asked[0].toStdString();
    EXPECT_FALSE(dialogs.asked[0].contains(QStringLiteral("\\n")));
    // The end of the scan asks the window to close once; the commit itself waits for closing().
    EXPECT_EQ(closeRequests, 1);

    EXPECT_EQ(stagedRow(QStringLiteral("both.mp3")).value(QStringLiteral("titel")),
              QStringLiteral("Both Title"));
    EXPECT_EQ(stagedRow(QStringLiteral("both.mp3")).value(QStringLiteral("genre")), QStringLiteral("Rock"));
    EXPECT_EQ(stagedRow(QStringLiteral("v1.mp3")).value(QStringLiteral("interpret")),
              QStringLiteral("V1 Artist"));
    EXPECT_EQ(stagedRow(QStringLiteral("v2.mp3")).value(QStringLiteral("interpret")),
              QStringLiteral("V2 Artist"));
    // With no tags, the name is split at " - ", underscores become spaces and each word starts
    // with a capital. The path keeps its trailing slash, and the year column holds four spaces
    // rather than being empty.
    const QVariantMap split = stagedRow(QStringLiteral("Some_Band - nice_song.mp3"));
    EXPECT_EQ(split.value(QStringLiteral("interpret")), QStringLiteral("Some Band"));
    EXPECT_EQ(split.value(QStringLiteral("titel")), QStringLiteral("Nice Song"));
    EXPECT_EQ(split.value(QStringLiteral("path")), music + QStringLiteral("/sub/"));
    EXPECT_EQ(split.value(QStringLiteral("jahr")), QStringLiteral("    "));
    const QVariantMap record = stagedRow(QStringLiteral("record.mp3"));
    // A name without " - " becomes the whole artist, as SplitFileName gives it to both fields. The
    // empty genre, empty comment and distinct fid show that nothing of v2.mp3, read just before,
    // reached this row.
    const QVariantMap untagged = stagedRow(QStringLiteral("zz_untagged.mp3"));
    EXPECT_EQ(untagged.value(QStringLiteral("interpret")), QStringLiteral("Zz Untagged"));
    EXPECT_EQ(untagged.value(QStringLiteral("genre")).toString(), QString());
    EXPECT_EQ(untagged.value(QStringLiteral("kommentar")).toString(), QString());
    EXPECT_NE(untagged.value(QStringLiteral("fid")),
              stagedRow(QStringLiteral("v2.mp3")).value(QStringLiteral("fid")));
    // These values come from the fixture's tags and record: the mood, the first user text, the
    // track padded to two digits by FormatTrack, a drive type of 2 and a positive end frame.
    const QVariantMap picture = stagedRow(QStringLiteral("picture.mp3"));
    EXPECT_EQ(picture.value(QStringLiteral("stimmung")), QStringLiteral("happy"));
    EXPECT_EQ(picture.value(QStringLiteral("user1")), QStringLiteral("first user text"));
    EXPECT_EQ(picture.value(QStringLiteral("track")), QStringLiteral("07"));
    EXPECT_EQ(picture.value(QStringLiteral("drivetyp")).toInt(), 2);
    EXPECT_GT(picture.value(QStringLiteral("framestop")).toInt(), 0);
    // The first embedded picture is saved under the file's identifier.
    const QVariantMap cover = stagedRow(QStringLiteral("cover.mp3"));
    const QString coverFid = cover.value(QStringLiteral("fid")).toString();
    EXPECT_EQ(cover.value(QStringLiteral("image")), coverFid + QStringLiteral(".jpg"));
    EXPECT_FALSE(
        QImage(context->dataPath() + QStringLiteral("/Image/") + coverFid + QStringLiteral(".jpg")).isNull());

    // Every row has its own identifier, and every file now carries it.
    const QVariantList fids = column(QStringLiteral("select fid from temp_mp3import"));
    QSet<QString> distinct;
    for (const QVariant &fid : fids)
        distinct.insert(fid.toString());
    EXPECT_EQ(distinct.size(), 8);
    for (const QVariant &fid : fids)
        EXPECT_EQ(fid.toString().size(), 12) << fid.toString().toStdString();
    // The fid is also written into the file itself. The last 174 bytes of both.mp3 start with
    // "TAV", and bytes 4 to 15 of them, read as Latin-1, equal the staged fid.
    QFile both(music + QStringLiteral("/both.mp3"));
    both.open(QIODevice::ReadOnly);
    both.seek(both.size() - 174);
    const QByteArray tail = both.read(174);
    EXPECT_EQ(tail.left(3), "TAV");
    EXPECT_EQ(QString::fromLatin1(tail.mid(4, 12)),
              stagedRow(QStringLiteral("both.mp3")).value(QStringLiteral("fid")));
    EXPECT_FALSE(record.value(QStringLiteral("fid")).toString().isEmpty());

    // The damaged file is in the error log, its path in the third print zone.
    QFile log(context->dataPath() + QStringLiteral("/IMP_ERR_MP3.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray line = log.readAll();
    EXPECT_TRUE(line.endsWith(QFile::encodeName(music) + "/damaged.mp3\r\n")) << line.constData();
    expectPathInItsZone(line, QFile::encodeName(music) + "/damaged.mp3");

    // Closing commits: library rows, phonetic rows, queued tag writes, Branchsync 1.
    controller->closing(false);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from db_all")), 8);
    EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from db_edit")), 8);
    EXPECT_GT(count(QStringLiteral("select count(*) from index_phonetic_all where field='interpret'")), 0);
    // The recorder runs as a separate program, so its call list is read only after it has ended.
    ASSERT_TRUE(waitUntilProgramEnded(recorder));
    EXPECT_EQ(branchsyncCalls(), QStringList{QStringLiteral("1")});

    // A second scan finds every file in the library: nothing new.
    session.CommitOnClose = true;
    dialogs.answers = {ImporterDialogs::Nein};
    auto again = makeController();
    scan(*again);
    EXPECT_EQ(again->FilesTotal, 9);
    EXPECT_EQ(again->FilesNew, 0);
}

// Six files each need a record written into them and a cover saved: twelve writes that must reach
// the disk in batches, with the image folder synced once per batch.
TEST_F(ControllerTest, CoversGoToTheDiskInTheBatchesThatCarryTheRecords)
{
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i)
        IntakeTestFiles::withCover(makeMp3(music + QStringLiteral("/cover %1.mp3").arg(i), V2,
                                           QStringLiteral("Artist"), QStringLiteral("Title %1").arg(i)));
    // The folder is created first because canonicalPath() of a folder that does not exist is
    // empty, and the disk seam compares against this resolved path.
    QDir().mkpath(context->dataPath() + QStringLiteral("/Image"));
    const QByteArray images =
        QFile::encodeName(QDir(context->dataPath() + QStringLiteral("/Image")).canonicalPath());
    // The mutex guards queued, held and imageSyncs. The seams update them from whichever thread
    // does the writing, and the condition variable lets one seam call wait for others.
    std::mutex mutex;
    std::condition_variable handedOver;
    int queued = 0; // records and covers handed to the batch
    bool held = false;
    int imageSyncs = 0;
    // The first round waits until every record and cover of the scan waits
    // in the batch (or a generous deadline passes, which the count then shows).
    safewrite::setWriteSeam([&](safewrite::WriteStep step, const QString &target) {
        std::unique_lock lock(mutex);
        // Writes to other files, such as the database or the log, pass through and are not
        // counted.
        if (!target.endsWith(QLatin1String(".mp3")) && !target.endsWith(QLatin1String(".jpg")))
            return safewrite::SeamAction::Go;
        // Each record or cover handed to the batch is counted and wakes a waiting sync. Only the
        // first Synced step waits, and wait_for releases the mutex meanwhile, so further Queued
        // steps can still be counted.
        if (step == safewrite::Queued) {
            ++queued;
            handedOver.notify_all();
        } else if (step == safewrite::Synced && !held) {
            held = true;
            handedOver.wait_for(lock, std::chrono::seconds(20), [&] { return queued >= 2 * kFiles; });
        }
        return safewrite::SeamAction::Go;
    });
    // Counts only syncs of the image folder itself, matched by the bytes of its canonical path.
    safewrite::setDiskSeam([&](safewrite::DiskEvent event, const QByteArray &file) {
        std::lock_guard lock(mutex);
        if (event == safewrite::DiskEvent::FolderSynced && file == images)
            ++imageSyncs;
    });
    session.ImportMode = 5;
    auto controller = makeController();
    scan(*controller);
    // Both seams are removed before the checks, so no later write calls lambdas that hold this
    // test's locals by reference.
    safewrite::setWriteSeam(nullptr);
    safewrite::setDiskSeam(nullptr);

    EXPECT_EQ(session.StagedCount, kFiles);
    for (int i = 0; i < kFiles; ++i) {
        const QVariantMap row = stagedRow(QStringLiteral("cover %1.mp3").arg(i));
        EXPECT_EQ(row.value(QStringLiteral("image")), row.value(QStringLiteral("fid")).toString() + ".jpg");
        EXPECT_FALSE(QImage(context->dataPath() + QStringLiteral("/Image/") +
                            row.value(QStringLiteral("image")).toString())
                         .isNull());
    }
    // The covers' folder is synced once a batch, not once a cover.
    EXPECT_EQ(queued, 2 * kFiles);
    // With every write held until the first sync, one batch can carry all twelve. Allowing at most
    // two image-folder syncs leaves room for a second batch, but not for one sync per cover.
    EXPECT_LE(imageSyncs, 2);
}

TEST_F(ControllerTest, FilesReadAheadGiveTheRowsOfOneByOneReading)
{
    // Many files in one folder, so readings run well ahead of the rows and
    // the rows are saved in several batches; a second name for the first
    // file (a hard link, next in the scan) is read before that file's
    // record is written (while it waits with other records for the disk),
    // yet must see the record as a reading in turn would.
    const int files = 450;
    QStringList expected;
    for (int i = 0; i < files; ++i) {
        // Names are padded to three digits, so the order of the names is the numeric order. Even
        // files carry both tags, odd ones only ID3v2.
        expected << QStringLiteral("%1.mp3").arg(i, 3, 10, QLatin1Char('0'));
        makeMp3(music + u'/' + expected.last(), i % 2 ? V2 : Both, QStringLiteral("Artist %1").arg(i),
                QStringLiteral("Title %1").arg(i));
    }
    // The hard link's name sorts right after 000.mp3, which is why it goes in at index 1 of the
    // expected order.
    ASSERT_EQ(::link(QFile::encodeName(music + QStringLiteral("/000.mp3")).constData(),
                     QFile::encodeName(music + QStringLiteral("/000b same file.mp3")).constData()),
              0);
    expected.insert(1, QStringLiteral("000b same file.mp3"));
    // "015 damaged.mp3" sorts between 015.mp3 and 016.mp3 and fails, so it appears in the log but
    // not in expected.
    QFile::copy(sourcePath(QStringLiteral("tests/fixtures/notaudio.mp3")),
                music + QStringLiteral("/015 damaged.mp3"));
    session.ImportMode = 5;
    dialogs.answers = {ImporterDialogs::Nein};
    auto controller = makeController();
    scan(*controller);

    // 450 files, the link and the damaged file make 452 in total; every one but the damaged file
    // is new.
    EXPECT_EQ(controller->FilesTotal, files + 2);
    EXPECT_EQ(controller->FilesNew, files + 1);
    EXPECT_EQ(controller->FilesFailed, 1);
    // Rows in scan order, each with its own file's values.
    QStringList names;
    for (const QVariant &name : column(QStringLiteral("select dname from temp_mp3import order by id")))
        names << name.toString();
    EXPECT_EQ(names, expected);
    // The index skips the link at position 1: i = 0 reads expected[0], i = 1 reads expected[2]
    // ("001.mp3"), and so on.
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(stagedRow(expected[i + (i > 0)]).value(QStringLiteral("titel")),
                  QStringLiteral("Title %1").arg(i));
    const QString fid = stagedRow(QStringLiteral("000.mp3")).value(QStringLiteral("fid")).toString();
    // The link reads the record that was written into the same file through 000.mp3, so both rows
    // carry one fid.
    EXPECT_EQ(stagedRow(QStringLiteral("000b same file.mp3")).value(QStringLiteral("fid")).toString(), fid);
    QFile log(context->dataPath() + QStringLiteral("/IMP_ERR_MP3.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith(QFile::encodeName(music) + "/015 damaged.mp3\r\n"));
}

// Rows an earlier run staged and did not commit: offered first, and taken
// while their files are as that run staged them (their size and
// modification time are all it left); the one whose file has gone since is
// logged and dropped.
TEST_F(ControllerTest, LeftOverRowsAreOfferedAndCommittedFirst)
{
    const QString old = freshDir(QStringLiteral("old")) + u'/';
    for (int i = 0; i < 3; ++i) {
        const QString path = makeMp3(old + QStringLiteral("%1.mp3").arg(i), Both, QStringLiteral("Left Over"),
                                     QStringLiteral("Old %1").arg(i));
        const QFileInfo file(path);
        // Each row stores the file's size and modification time as they were at insertion, and
        // these are what the file is later compared against.
        db->insert(QStringLiteral("temp_mp3import"),
                   {{QStringLiteral("FID"), QStringLiteral("75700000000%1").arg(i)},
                    {QStringLiteral("Titel"), QStringLiteral("Old %1").arg(i)},
                    {QStringLiteral("Interpret"), QStringLiteral("Left Over")},
                    {QStringLiteral("Path"), old},
                    {QStringLiteral("DName"), file.fileName()},
                    {QStringLiteral("DLen"), file.size()},
                    {QStringLiteral("DTSDatei"), file.lastModified()}});
    }
    // Removing 2.mp3 after its row exists leaves one row whose file is gone.
    ASSERT_TRUE(QFile::remove(old + QStringLiteral("2.mp3")));
    makeMp3(music + QStringLiteral("/new.mp3"), Both, QStringLiteral("New"), QStringLiteral("Song"));
    installBranchsyncRecorder();
    session.ImportMode = 5;
    // Ja accepts committing the leftover rows first. The question counts all three rows, before
    // any file is checked.
    dialogs.answers = {ImporterDialogs::Ja};
    auto controller = makeController();
    scan(*controller);
    ASSERT_GE(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0],
              QStringLiteral(
                  "Achtung|Beim letzten Import wurden die Informationen von 3 MP3's nicht in die Datenbank "
                  "importiert.\nKlicken Sie auf JA wenn Sie diesen Vorgang jetzt ausführen wollen."));
    // The leftover commit runs through the callback once and takes 0.mp3 and 1.mp3. Afterwards one
    // row remains staged, and StagedCount agrees.
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(column(QStringLiteral("select dname from db_all where interpret='Left Over' order by dname")),
              (QVariantList{QStringLiteral("0.mp3"), QStringLiteral("1.mp3")}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import")), 1);
    EXPECT_EQ(session.StagedCount, 1);
    QFile log(context->dataPath() + QStringLiteral("/IMP_ERR_MP3.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(QFile::encodeName(old + QStringLiteral("2.mp3"))));
}

TEST_F(ControllerTest, RescanOfLibraryFoldersSkipsCdRomTracks)
{
    const QString rock = music + QStringLiteral("/rock/");
    const QString cd = music + QStringLiteral("/cd/");
    makeMp3(rock + QStringLiteral("known.mp3"), Both, QStringLiteral("K"), QStringLiteral("K"));
    makeMp3(rock + QStringLiteral("new.mp3"), Both, QStringLiteral("N"), QStringLiteral("N"));
    makeMp3(rock + QStringLiteral("hard/deeper.mp3"), Both, QStringLiteral("D"), QStringLiteral("D"));
    makeMp3(cd + QStringLiteral("on cd.mp3"), Both, QStringLiteral("C"), QStringLiteral("C"));
    // These library rows give the folders that mode 2 rescans: rock, rock/hard (whose gone.mp3 no
    // longer exists) and cd, whose only row has DriveTyp 4.
    db->insert(QStringLiteral("db_all"), {{QStringLiteral("FID"), QStringLiteral("757000000101")},
                                          {QStringLiteral("Path"), rock},
                                          {QStringLiteral("DName"), QStringLiteral("known.mp3")},
                                          {QStringLiteral("DriveTyp"), 2}});
    db->insert(QStringLiteral("db_all"), {{QStringLiteral("FID"), QStringLiteral("757000000102")},
                                          {QStringLiteral("Path"), rock + QStringLiteral("hard/")},
                                          {QStringLiteral("DName"), QStringLiteral("gone.mp3")},
                                          {QStringLiteral("DriveTyp"), 2}});
    db->insert(QStringLiteral("db_all"), {{QStringLiteral("FID"), QStringLiteral("757000000103")},
                                          {QStringLiteral("Path"), cd},
                                          {QStringLiteral("DName"), QStringLiteral("old.mp3")},
                                          {QStringLiteral("DriveTyp"), 4}});
    // load rewrites 22 to 2, as the mode test shows.
    session.ImportMode = 22;
    auto controller = makeController();
    scan(*controller);
    // rock/hard is reached through rock and not scanned a second time.
    EXPECT_EQ(controller->FilesTotal, 3);
    // known.mp3 matches its library row, so only new.mp3 and deeper.mp3 are new, and "on cd.mp3"
    // is never counted.
    EXPECT_EQ(controller->FilesNew, 2);
    EXPECT_EQ(column(QStringLiteral("select dname from temp_mp3import order by dname")),
              (QVariantList{QStringLiteral("deeper.mp3"), QStringLiteral("new.mp3")}));
    // With nothing failed, no question is asked at the end.
    EXPECT_TRUE(dialogs.asked.isEmpty());
    // GetStatement returns "nicht gefunden" for a key it does not know.
    EXPECT_EQ(GetStatement(QStringLiteral("nothing")), QStringLiteral("nicht gefunden"));
}

TEST_F(ControllerTest, ManualStartStopsTheStartTimer)
{
    makeMp3(music + QStringLiteral("/a.mp3"), Both, QStringLiteral("A"), QStringLiteral("B"));
    session.ImportMode = 5;
    auto controller = makeController();
    QSignalSpy ended(controller.get(), &ReadFilesController::scanEnded);
    controller->load();
    controller->activate();
    ASSERT_TRUE(controller->startTimerActive());
    // start() begins the scan at once and stops the start timer. Waiting past the timer's period
    // then shows that its tick starts no second scan, since scanEnded fires only once.
    controller->start();
    EXPECT_FALSE(controller->startTimerActive());
    ASSERT_TRUE(waitUntil([&] { return !controller->scanning(); }, 10000));
    waitPastTimersOf(500); // the start timer's tick would have come by now
    EXPECT_FALSE(controller->scanning());
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(controller->FilesNew, 1);
}

TEST_F(ControllerTest, CancelOrCloseDuringTheScanAsksNothing)
{
    // Forty files plus 00bad.mp3 make 41, so a FilesTotal below 41 shows the scan ended early.
    // 00bad.mp3 sorts first, so a failed file is met before the hold.
    for (int i = 0; i < 40; ++i)
        makeMp3(music + QStringLiteral("/f%1.mp3").arg(i, 2, 10, QLatin1Char('0')), Both,
                QStringLiteral("A%1").arg(i), QStringLiteral("T"));
    QFile::copy(sourcePath(QStringLiteral("tests/fixtures/notaudio.mp3")),
                music + QStringLiteral("/00bad.mp3"));
    installBranchsyncRecorder();
    // The first round cancels and the second closes. Each round clears staging and the library and
    // resets the questions and the commit count, so the second round does not see the first one's
    // results.
    for (const bool cancel : {true, false}) {
        jet::Database conn = db->open();
        conn.Execute(QStringLiteral("delete from temp_mp3import"));
        conn.Execute(QStringLiteral("delete from db_all"));
        conn.Close();
        session.ImportMode = 5;
        session.CommitOnClose = true;
        dialogs.asked.clear();
        commits = 0;
        auto controller = makeController();
        // The scan stops stepping once three files are new, so cancel and
        // close come during the scan however fast it reads.
        bool held = false;
        // The hold callback stores in held whether it is holding, which tells the test the scan
        // has reached three new files before it acts.
        controller->setStepHold([&] { return held = controller->FilesNew >= 3; });
        controller->load();
        controller->activate();
        controller->start();
        ASSERT_TRUE(waitUntil([&] { return held; }, 30000));
        if (cancel)
            controller->cancel();
        else
            controller->closing(true);
        // Either way the scan has stopped when the call returns, and no question is asked, not
        // even the log offer for 00bad.mp3.
        EXPECT_FALSE(controller->scanning());
        EXPECT_TRUE(dialogs.asked.isEmpty()) << dialogs.asked.join(u'\n').toStdString();
        EXPECT_LT(controller->FilesTotal, 41);
        if (cancel) {
            // Cancel clears CommitOnClose, so the later closing(false) does not commit.
            EXPECT_FALSE(session.CommitOnClose);
            controller->closing(false);
            EXPECT_EQ(commits, 0);
        } else {
            // The pending commit still happens.
            EXPECT_EQ(commits, 1);
            EXPECT_EQ(count(QStringLiteral("select count(*) from db_all")), controller->FilesNew);
        }
    }
}

TEST_F(ControllerTest, AskForAFolderAndSearchAgainWhenNothingIsNew)
{
    const QString empty = freshDir(QStringLiteral("empty"));
    makeMp3(music + QStringLiteral("/x.mp3"), Both, QStringLiteral("X"), QStringLiteral("Y"));
    session.ImportMode = 3;
    // The folder dialog first returns the empty folder. The scan finds nothing and asks whether to
    // search again; the Ja answer makes it ask for a second folder, music, where x.mp3 is new.
    dialogs.folders = {empty, music};
    dialogs.answers = {ImporterDialogs::Ja};
    auto controller = makeController();
    controller->load();
    controller->activate();
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return closeRequests > 0; }, 10000));
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_TRUE(dialogs.asked[0].startsWith(QStringLiteral("Suche nach Dateien|0 Dateien")));
    EXPECT_EQ(controller->FilesNew, 1);
    // The folder used last is stored under Global, LastImportDir.
    EXPECT_EQ(context->settings().GetKeyValue(QStringLiteral("Global"), QStringLiteral("LastImportDir")),
              music);
}

TEST(AudioFileReaderTest, SmallTextRoutines)
{
    // FormatTrack trims, drops a "/total" part and pads to two digits.
    EXPECT_EQ(AudioFileReader::FormatTrack(QStringLiteral("7")), QStringLiteral("07"));
    EXPECT_EQ(AudioFileReader::FormatTrack(QStringLiteral("7/12")), QStringLiteral("07"));
    EXPECT_EQ(AudioFileReader::FormatTrack(QStringLiteral(" 12 ")), QStringLiteral("12"));
    QString artist, title;
    // The name is split at " - ", underscores become spaces, words are capitalised and the
    // extension is dropped whatever its case. A name without " - " fills both fields with itself.
    AudioFileReader::SplitFileName(QStringLiteral("the_band - some song.MP3"), artist, title);
    EXPECT_EQ(artist, QStringLiteral("The Band"));
    EXPECT_EQ(title, QStringLiteral("Some Song"));
    AudioFileReader::SplitFileName(QStringLiteral("single.mp3"), artist, title);
    EXPECT_EQ(artist, QStringLiteral("Single"));
    EXPECT_EQ(title, QStringLiteral("Single"));
    // For a DriveCdRom drive the name is the volume name, a space and the second argument. A fixed
    // drive gives "Laufwerk" with its root path in brackets; the second argument is empty there.
    shell::DriveInfo cd;
    cd.driveType = shell::DriveCdRom;
    cd.volumeName = QStringLiteral("MYCD");
    EXPECT_EQ(AudioFileReader::DriveName(cd, QStringLiteral("10-10")), QStringLiteral("MYCD 10-10"));
    shell::DriveInfo disk;
    disk.driveType = shell::DriveFixed;
    disk.rootPath = QStringLiteral("/srv/music");
    EXPECT_EQ(AudioFileReader::DriveName(disk, QString()), QStringLiteral("Laufwerk (/srv/music)"));
}

} // namespace
} // namespace tvl::test
