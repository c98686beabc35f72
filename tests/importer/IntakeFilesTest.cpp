// Intake and the files it meets: names that differ only in case, names that
// are not UTF-8, files that vanish or change between their reading and their
// staging, the error log people read, and what a staged row carries.
#include "importcommon/Mod_Set_ID3_TAG.h"
#include "importer/AudioFileReader.h"
#include "importer/IntakeCommit.h"
#include "importer/ReadAhead.h"
#include "importer/ReadFilesController.h"
#include "platform/gxmplay/GXMPlay3.h"
#include "platform/gxmplay/Id3v2Reader.h"
#include "platform/jet/Database.h"
#include "platform/safewrite/WriteSeam.h"
#include "tests/importer/IntakeFixture.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <taglib/id3v1tag.h>
#include <taglib/mpegfile.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tvl::test {
namespace {

class IntakeFilesTest : public IntakeTest {
protected:
    std::unique_ptr<ReadFilesController> scan(int mode) { return scanToEnd(mode); }
    QStringList staged() const
    {
        QStringList names;
        for (const QVariant &v :
             column(QStringLiteral("select path || dname from temp_mp3import order by id")))
            names << v.toString();
        return names;
    }
    QByteArray errorLog() const
    {
        QFile log(context->dataPath() + QStringLiteral("/IMP_ERR_MP3.txt"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    // The line of the log that holds text.
    QByteArray logLine(const QByteArray &text) const
    {
        for (const QByteArray &line : errorLog().split('\n')) {
            if (line.contains(text))
                return line;
        }
        return {};
    }
};

// Changes a byte in the middle of the file and sets its modification time
// back: its size and modification time stay, only its change time tells.
// Waits first until the clock the file system stamps with has moved past the
// file's last change, so the change shows in the change time at all.
void editInPlace(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(native.constData(), &before), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            return now.tv_sec > before.st_ctim.tv_sec ||
                   (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec);
        },
        5000));
    const int fd = ::open(native.constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    char byte = 0;
    const off_t middle = before.st_size / 2;
    ASSERT_EQ(::pread(fd, &byte, 1, middle), 1);
    byte = char(~byte);
    ASSERT_EQ(::pwrite(fd, &byte, 1, middle), 1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

// Gives the file an ID3v1 title of its own beside its ID3v2 one.
void setV1Title(const QString &path, const QString &title)
{
    TagLib::MPEG::File mp3(QFile::encodeName(path).constData());
    mp3.ID3v1Tag(true)->setTitle(TagLib::String(title.toStdString(), TagLib::String::UTF8));
    mp3.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripNone);
}

// A file at a path given as bytes (names that are not UTF-8 have no text).
void copyToRaw(const QString &source, const QByteArray &target)
{
    QFile in(source);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << target.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

TEST_F(IntakeFilesTest, NamesThatDifferInCaseAreTwoFiles)
{
    // One run imports Case.mp3; a later run finds the different file case.mp3 beside it.
    makeMp3(music + QStringLiteral("/Case.mp3"), Both, QStringLiteral("Upper"), QStringLiteral("Case"));
    auto first = scan(5);
    first->closing(false);
    ASSERT_EQ(count(QStringLiteral("select count(*) from db_all")), 1);
    makeMp3(music + QStringLiteral("/case.mp3"), Both, QStringLiteral("Lower"), QStringLiteral("case"));
    auto second = scan(5);
    EXPECT_EQ(second->FilesTotal, 2);
    EXPECT_EQ(second->FilesNew, 1);
    EXPECT_EQ(staged(), QStringList{music + QStringLiteral("/case.mp3")});
    second->closing(false);

    // Rescanning library folders: /Many/ and /many/ are two folders (outside
    // the folder above, so that no walk reaches both anyway).
    const QString elsewhere = freshDir(QStringLiteral("rescan"));
    const QString upper = elsewhere + QStringLiteral("/Many/");
    const QString lower = elsewhere + QStringLiteral("/many/");
    makeMp3(upper + QStringLiteral("old.mp3"), Both, QStringLiteral("A"), QStringLiteral("A"));
    makeMp3(lower + QStringLiteral("old.mp3"), Both, QStringLiteral("B"), QStringLiteral("B"));
    db->addTrack(QStringLiteral("A"), QStringLiteral("A"),
                 {{QStringLiteral("Path"), upper}, {QStringLiteral("DName"), QStringLiteral("old.mp3")}});
    db->addTrack(QStringLiteral("B"), QStringLiteral("B"),
                 {{QStringLiteral("Path"), lower}, {QStringLiteral("DName"), QStringLiteral("old.mp3")}});
    makeMp3(upper + QStringLiteral("new.mp3"), Both, QStringLiteral("C"), QStringLiteral("C"));
    makeMp3(lower + QStringLiteral("new.mp3"), Both, QStringLiteral("D"), QStringLiteral("D"));
    auto rescan = scan(2);
    EXPECT_EQ(rescan->FilesNew, 2);
    QStringList both = staged();
    both.sort();
    EXPECT_EQ(both, (QStringList{upper + QStringLiteral("new.mp3"), lower + QStringLiteral("new.mp3")}));
}

TEST_F(IntakeFilesTest, NamesThatAreNotUtf8AreLoggedEscapedNotAsDamaged)
{
    makeMp3(music + QStringLiteral("/good.mp3"), Both, QStringLiteral("Good"), QStringLiteral("Song"));
    const QByteArray root = QFile::encodeName(music);
    const QString fixture = sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3"));
    copyToRaw(fixture, root + "/bad\xffname.mp3");
    copyToRaw(fixture, root + "/notes\xfe.txt"); // not audio: not mentioned
    ASSERT_EQ(::mkdir((root + "/dir\xfe").constData(), 0700), 0);
    copyToRaw(fixture, root + "/dir\xfe/inside.mp3");
    // Qt cannot remove what it cannot name: the test's temporary folder would stay.
    const auto cleanUp = qScopeGuard([&] {
        for (const char *name : {"/bad\xffname.mp3", "/notes\xfe.txt", "/dir\xfe/inside.mp3"})
            ::unlink((root + name).constData());
        ::rmdir((root + "/dir\xfe").constData());
    });
    dialogs.answers = {ImporterDialogs::Nein};
    auto controller = scan(5);

    EXPECT_EQ(controller->FilesFailed, 0);
    EXPECT_EQ(controller->NamesNotStored, 2);
    EXPECT_EQ(controller->FilesTotal, 2);
    EXPECT_EQ(controller->FilesNew, 1);
    EXPECT_EQ(staged(), QStringList{music + QStringLiteral("/good.mp3")});
    // The log has each with its bytes escaped and its own reason; nothing as "?".
    const QByteArray file = logLine("bad\\xFFname.mp3");
    expectPathInItsZone(file, root + "/bad\\xFFname.mp3");
    EXPECT_TRUE(file.contains("Name kann nicht gespeichert werden")) << file.constData();
    const QByteArray folder = logLine("dir\\xFE/");
    EXPECT_TRUE(folder.contains(root + "/dir\\xFE/")) << folder.constData();
    EXPECT_TRUE(folder.contains("Name kann nicht gespeichert werden"));
    EXPECT_FALSE(errorLog().contains('?'));
    EXPECT_FALSE(errorLog().contains("notes"));
    // The person is offered the log, since files were left out.
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_TRUE(dialogs.asked[0].contains(QStringLiteral("Protokoll anzeigen ?")));
}

// A damaged file's name is logged so that it can be found: a name in any
// script as it stands in UTF-8, a line break in it escaped, so the entry
// stays one line and no part of the name looks like an entry of its own.
TEST_F(IntakeFilesTest, DamagedFilesAreLoggedOneLineEachWithTheirNamesInUtf8)
{
    const struct {
        QString name;
        QByteArray logged;
    } cases[] = {
        {QStringLiteral("Плохой файл.mp3"), "Плохой файл.mp3"},
        {QStringLiteral("broken\n21.03.2024 10:00:00   fake.mp3"), "broken\\n21.03.2024 10:00:00   fake.mp3"},
        {QStringLiteral("carriage\rreturn.mp3"), "carriage\\rreturn.mp3"},
    };
    for (const auto &c : cases)
        QFile::copy(sourcePath(QStringLiteral("tests/fixtures/notaudio.mp3")), music + u'/' + c.name);
    dialogs.answers = {ImporterDialogs::Nein};
    auto controller = scan(5);
    EXPECT_EQ(controller->FilesFailed, 3);
    const QList<QByteArray> lines = errorLog().split('\n');
    EXPECT_EQ(lines.size(), 4) << errorLog().constData(); // three entries and the rest after the last
    for (const auto &c : cases) {
        const QByteArray path = music.toUtf8() + '/' + c.logged;
        const QByteArray line = logLine(path);
        expectPathInItsZone(line, path);
        EXPECT_TRUE(line.endsWith(path + '\r')) << line.constData();
    }
}

// The commit takes a staged row only while its file is still the one that
// was read: a file deleted or edited in place after the scan (while its
// questions are open, say) is logged and not committed; the next scan reads
// it again.
TEST_F(IntakeFilesTest, FilesGoneOrChangedBeforeTheCommitAreNotCommitted)
{
    for (const char *name : {"kept.mp3", "deleted.mp3", "edited.mp3"})
        makeMp3(music + u'/' + QLatin1String(name), Both, QStringLiteral("Artist"), QLatin1String(name));
    installBranchsyncRecorder();
    const auto scanned = scanToEnd(5);
    ReadFilesController &controller = *scanned;
    ASSERT_FALSE(controller.scanning());
    ASSERT_EQ(staged().size(), 3);

    ASSERT_TRUE(QFile::remove(music + QStringLiteral("/deleted.mp3")));
    editInPlace(music + QStringLiteral("/edited.mp3"));
    controller.closing(false);

    EXPECT_EQ(column(QStringLiteral("select dname from db_all")), QVariantList{QStringLiteral("kept.mp3")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from db_edit")), 1);
    for (const char *gone : {"deleted.mp3", "edited.mp3"}) {
        const QByteArray path = QFile::encodeName(music + u'/' + QLatin1String(gone));
        expectPathInItsZone(logLine(path), path);
    }
    EXPECT_TRUE(logLine("kept.mp3").isEmpty());
}

// Folders that are left out whole are logged with their own reason and
// offered at the end like left-out files, and the run ends with a failure
// code: a folder that cannot be opened (CI runs as root, where modes do not
// stop a read: the listing is refused through the scanner's seam), a folder
// to scan that is not there, and one whose name is not UTF-8.
TEST_F(IntakeFilesTest, FoldersLeftOutAreLoggedAndTheRunEndsWithAFailure)
{
    makeMp3(music + QStringLiteral("/open/a.mp3"), Both, QStringLiteral("A"), QStringLiteral("Open"));
    makeMp3(music + QStringLiteral("/locked/b.mp3"), Both, QStringLiteral("B"), QStringLiteral("Locked"));
    const QByteArray unnamed = QFile::encodeName(music) + "/Musik\xff";
    struct Case {
        const char *name;
        QString folder;
        QByteArray bytes; // the command line as the system gives it
        QByteArray logged;
        const char *reason;
        int staged;
    };
    const Case cases[] = {
        {"folder that cannot be opened", music, QFile::encodeName(music),
         QFile::encodeName(music) + "/locked/",
         "Verzeichnis kann nicht ge\xc3\xb6"
         "ffnet werden",
         1},
        {"folder that is not there", music + QStringLiteral("/gone"),
         QFile::encodeName(music + QStringLiteral("/gone")), QFile::encodeName(music) + "/gone/",
         "Verzeichnis nicht gefunden", 0},
        {"folder name that is not UTF-8", QString::fromLocal8Bit(unnamed), unnamed,
         QFile::encodeName(music) + "/Musik\\xFF/", "Name kann nicht gespeichert werden", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(context->dataPath() + QStringLiteral("/IMP_ERR_MP3.txt"));
        db->open().Execute(QStringLiteral("delete from temp_mp3import"));
        dialogs.asked.clear();
        session.ImportMode = 5;
        session.CommandLine = c.folder;
        session.CommandLineBytes = c.bytes;
        session.CommitOnClose = false;
        ReadFilesController controller(*context, session, dialogs, {});
        controller.setListFault(
            [](const QString &folder) { return folder.endsWith(QStringLiteral("/locked/")); });
        EXPECT_EQ(controller.exitCode(), 0);
        controller.load();
        controller.activate();
        controller.timer1Tick();
        ASSERT_TRUE(waitUntil([&] { return !controller.scanning(); }, 30000));

        EXPECT_EQ(controller.FoldersLeftOut, 1);
        EXPECT_EQ(controller.exitCode(), 1);
        EXPECT_EQ(staged().size(), c.staged);
        const QByteArray line = logLine(c.logged);
        expectPathInItsZone(line, c.logged);
        EXPECT_TRUE(line.contains(c.reason)) << line.constData();
        ASSERT_EQ(dialogs.asked.size(), 1);
        EXPECT_TRUE(dialogs.asked[0].contains(QStringLiteral("Protokoll anzeigen ?")));
    }
}

// Links in a scanned folder: a file reached through a link is imported once,
// under its real path (the real file gets the row, the link is logged as a
// link), also where it lies outside the folder; each link the scan does not
// follow gets a line with its reason, and the log is offered at the end.
TEST_F(IntakeFilesTest, LinksAreLoggedAndTheirFilesImportedOnceUnderTheirRealPaths)
{
    const QString outside = freshDir(QStringLiteral("outside"));
    makeMp3(music + QStringLiteral("/valid-copy.mp3"), Both, QStringLiteral("Valid"), QStringLiteral("Copy"));
    makeMp3(outside + QStringLiteral("/far.mp3"), Both, QStringLiteral("Far"), QStringLiteral("Away"));
    makeMp3(outside + QStringLiteral("/linked/inside.mp3"), Both, QStringLiteral("Linked"),
            QStringLiteral("Folder"));
    const QByteArray folder = QFile::encodeName(music) + '/';
    const auto link = [&](const QString &target, const char *name) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), (folder + name).constData()), 0) << name;
    };
    link(QStringLiteral("valid-copy.mp3"), "link-to-valid.mp3");
    link(outside + QStringLiteral("/far.mp3"), "far-link.mp3");
    link(outside + QStringLiteral("/far.mp3"), "far-link-again.mp3");
    link(outside + QStringLiteral("/linked"), "linked-folder");
    link(music + QStringLiteral("/gone.mp3"), "dangling.mp3");
    link(QStringLiteral("self.mp3"), "self.mp3");
    link(QStringLiteral("loop-b.mp3"), "loop-a.mp3");
    link(QStringLiteral("loop-a.mp3"), "loop-b.mp3");

    auto controller = scan(5);
    // Where the links lead, as the file system names it.
    const QString real = QFileInfo(music).canonicalFilePath();
    const QString far = QFileInfo(outside).canonicalFilePath() + QStringLiteral("/far.mp3");
    EXPECT_EQ(staged(), (QStringList{music + QStringLiteral("/valid-copy.mp3"), far}));
    EXPECT_EQ(controller->FilesTotal, 2);
    EXPECT_EQ(controller->FilesFailed, 0);
    EXPECT_EQ(controller->LinksNotFollowed, 5);
    EXPECT_EQ(controller->exitCode(), 0);
    const struct {
        QByteArray link;
        QString reason;
    } lines[] = {
        {folder + "link-to-valid.mp3", "Verknüpfung auf " + real + "/valid-copy.mp3"},
        {folder + "far-link.mp3", "Verknüpfung auf " + far},
        {folder + "far-link-again.mp3", "Verknüpfung auf " + far},
        {folder + "linked-folder/", "Verknüpfung auf das Verzeichnis " +
                                        QFileInfo(outside).canonicalFilePath() + "/linked, nicht durchsucht"},
        {folder + "dangling.mp3", "Verknüpfung ohne erreichbares Ziel"},
        {folder + "self.mp3", "Verknüpfung auf sich selbst (Schleife)"},
        {folder + "loop-a.mp3", "Verknüpfung auf sich selbst (Schleife)"},
        {folder + "loop-b.mp3", "Verknüpfung auf sich selbst (Schleife)"},
    };
    for (const auto &l : lines) {
        const QByteArray line = logLine(l.link);
        expectPathInItsZone(line, l.link);
        EXPECT_TRUE(line.contains(l.reason.toUtf8())) << line.constData();
    }
    EXPECT_EQ(errorLog().count('\n'), qsizetype(std::size(lines)));
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_TRUE(dialogs.asked[0].contains(QStringLiteral("Protokoll anzeigen ?")));

    // The real files are the library's, none refused as a duplicate.
    controller->closing(false);
    EXPECT_EQ(column(QStringLiteral("select path || dname from db_all order by dname")),
              (QVariantList{far, music + QStringLiteral("/valid-copy.mp3")}));
}

TEST_F(IntakeFilesTest, FileGoneOrChangedAfterItsReadingIsNotStaged)
{
    const QString other = makeMp3(freshDir(QStringLiteral("other")) + QStringLiteral("/other.mp3"), Both,
                                  QStringLiteral("Other"), QStringLiteral("File"));
    struct Case {
        const char *name;
        std::function<void(const QString &)> change; // between reading and staging
        bool staged;
    };
    const Case cases[] = {
        {"unchanged.mp3", [](const QString &) {}, true},
        {"gone.mp3", [](const QString &p) { QFile::remove(p); }, false},
        {"replaced.mp3",
         [&](const QString &p) {
             QFile::copy(other, p + QStringLiteral(".new"));
             ::rename(QFile::encodeName(p + QStringLiteral(".new")).constData(),
                      QFile::encodeName(p).constData());
         },
         false},
        {"grown.mp3",
         [](const QString &p) {
             QFile f(p);
             f.open(QIODevice::Append);
             f.write("more audio");
         },
         false},
        {"touched.mp3",
         [](const QString &p) {
             QFile f(p);
             f.open(QIODevice::ReadWrite);
             f.setFileTime(QFileInfo(p).lastModified().addSecs(-60), QFileDevice::FileModificationTime);
         },
         false},
        {"edited in place.mp3", [](const QString &p) { editInPlace(p); }, false},
    };
    QHash<QString, std::function<void(const QString &)>> changes;
    for (const Case &c : cases) {
        makeMp3(music + u'/' + QLatin1String(c.name), Both, QStringLiteral("A"), QLatin1String(c.name));
        changes.insert(QLatin1String(c.name), c.change);
    }
    ReadAhead readAhead(1);
    readAhead.setAfterRead([&](const QString &path) { changes.value(QFileInfo(path).fileName())(path); });
    gxmplay::GXMPlay3 player;
    AudioFileReader reader(*context, player);
    reader.setReadAhead(&readAhead);
    jet::Database conn = db->open();
    for (const Case &c : cases) {
        const QString path = music + u'/' + QLatin1String(c.name);
        readAhead.submit(path);
        const AudioFileReader::Outcome outcome =
            reader.ReadAudioFile(conn, path, shell::DriveInfo(), QString());
        EXPECT_EQ(outcome, c.staged ? AudioFileReader::Outcome::Staged : AudioFileReader::Outcome::Failed)
            << c.name;
        EXPECT_EQ(count(QStringLiteral("select count(*) from temp_mp3import where dname='%1'")
                            .arg(QString::fromUtf8(c.name))),
                  c.staged ? 1 : 0)
            << c.name;
        EXPECT_EQ(logLine(QFile::encodeName(path)).isEmpty(), c.staged) << c.name;
        // A changed file is not written to either: it gets no tag record.
        QFile file(path);
        if (!c.staged && file.open(QIODevice::ReadOnly)) {
            file.seek(file.size() - 174);
            EXPECT_NE(file.read(3), "TAV") << c.name;
        }
    }
}

TEST_F(IntakeFilesTest, PictureAboveTheLimitIsSkippedWithALogLineAndTheFileImported)
{
    // An ID3v2.3 tag: a picture frame one byte above the limit (its picture
    // bytes left as a hole of zeros), then the title; then the audio.
    const qint64 pictureFrame = gxmplay::kPictureLimitBytes + 1;
    const QByteArray title = QByteArrayLiteral("\0After the picture");
    // Four bytes of a size: plain (frames) or seven bits each (the tag).
    const auto sizeBytes = [](qint64 v, int bits) {
        QByteArray b;
        for (int shift = 3 * bits; shift >= 0; shift -= bits)
            b.append(char(v >> shift & ((1 << bits) - 1)));
        return b;
    };
    const qint64 tagSize = 10 + pictureFrame + 10 + title.size();
    const QByteArray tagHeader = QByteArray("ID3\x03\0\0", 6) + sizeBytes(tagSize, 7);
    const QByteArray pictureStart = QByteArray("\0image/jpeg\0\x03\0", 14);
    QFile audio(sourcePath(QStringLiteral("tests/fixtures/cbr44.mp3")));
    ASSERT_TRUE(audio.open(QIODevice::ReadOnly));
    const QString path = music + QStringLiteral("/big picture.mp3");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(tagHeader + "APIC" + sizeBytes(pictureFrame, 8) + QByteArray(2, '\0') + pictureStart);
    file.seek(10 + 10 + pictureFrame);
    file.write("TIT2" + sizeBytes(title.size(), 8) + QByteArray(2, '\0') + title);
    file.write(audio.readAll());
    file.close();

    auto controller = scan(5);
    EXPECT_EQ(controller->FilesFailed, 0);
    EXPECT_EQ(controller->FilesNew, 1);
    EXPECT_EQ(column(QStringLiteral("select titel from temp_mp3import")),
              QVariantList{QStringLiteral("After the picture")});
    EXPECT_EQ(column(QStringLiteral("select image from temp_mp3import")).value(0).toString(), QString());
    EXPECT_FALSE(QDir(context->dataPath() + QStringLiteral("/Image")).exists() &&
                 !QDir(context->dataPath() + QStringLiteral("/Image")).isEmpty());
    const QByteArray line = logLine(QFile::encodeName(path));
    expectPathInItsZone(line, QFile::encodeName(path));
    EXPECT_TRUE(line.contains(QByteArray::number(pictureFrame) + " Bytes \xc3\xbc"
                                                                 "bersprungen"))
        << line.constData();
    EXPECT_TRUE(line.contains(QByteArray::number(gxmplay::kPictureLimitBytes))) << line.constData();
}

TEST_F(IntakeFilesTest, StagedRowCarriesTheFilesRecordAndTheChosenTags)
{
    // A file with a current record: rating, tempo, normalize level and cue pair.
    const QString recorded = makeMp3(music + QStringLiteral("/recorded.mp3"), Both, QStringLiteral("Artist"),
                                     QStringLiteral("Title"));
    TagRecord record;
    TagRecord::setText(record.FID, QStringLiteral("200912345678"));
    TagRecord::setText(record.Note, QStringLiteral("4"));
    TagRecord::setText(record.BPM, QStringLiteral("128"));
    record.Normalize = 77;
    record.FrameStart = 10;
    record.FrameStop = 500;
    ASSERT_TRUE(WriteTagRecord(recorded, record));
    const QFileInfo before(recorded);
    auto controller = scan(5);
    jet::Database conn = db->open();
    jet::Recordset rs = conn.OpenRecordset(
        QStringLiteral("select note, bpm, normalize, framestart, framestop, dlen, dtsdatei, fid "
                       "from temp_mp3import where dname='recorded.mp3'"));
    ASSERT_FALSE(rs.Eof());
    EXPECT_EQ(rs.Fields(QStringLiteral("note")).Value().toString(), QStringLiteral("4"));
    EXPECT_EQ(rs.Fields(QStringLiteral("bpm")).Value().toString(), QStringLiteral("128"));
    EXPECT_EQ(rs.Fields(QStringLiteral("normalize")).Value().toInt(), 77);
    EXPECT_EQ(rs.Fields(QStringLiteral("framestart")).Value().toInt(), 10);
    EXPECT_EQ(rs.Fields(QStringLiteral("framestop")).Value().toInt(), 500);
    // The file kept its record and FID, so it was not written: its own length and date.
    EXPECT_EQ(rs.Fields(QStringLiteral("fid")).Value().toString(), QStringLiteral("200912345678"));
    EXPECT_EQ(rs.Fields(QStringLiteral("dlen")).Value().toLongLong(), before.size());
    EXPECT_EQ(rs.Fields(QStringLiteral("dtsdatei")).Value().toDateTime().toSecsSinceEpoch(),
              before.lastModified().toSecsSinceEpoch());
    rs.Close();
    conn.Close();

    // The tag choice of the settings, through the reading of a file.
    const QString titles[] = {QStringLiteral("Song"), QStringLiteral("Song (Remix)"), QStringLiteral("Song"),
                              QStringLiteral("Song (Remix)"), QStringLiteral("Song (Remix)")};
    for (int setting = 1; setting <= 5; ++setting) {
        music = freshDir(QStringLiteral("choice"));
        session.CommandLine = music;
        const QString path = makeMp3(music + QStringLiteral("/choice.mp3"), V2, QStringLiteral("Artist"),
                                     QStringLiteral("Song (Remix)"));
        setV1Title(path, QStringLiteral("Song"));
        context->settings().ID3v2Tags = setting;
        auto run = scan(5);
        EXPECT_EQ(column(QStringLiteral(
                             "select titel from temp_mp3import where dname='choice.mp3' order by id desc"))
                      .value(0),
                  titles[setting - 1])
            << setting;
    }
}

// A file whose record cannot be written (a CD, a read-only share, a disk that
// refuses the sync) is staged all the same, with the FID it was given, and
// logged with the reason; the file stays as it was on its medium. The
// medium refusing every write (a seam, as CI runs as root), the journal
// folder unusable (a file stands in its place, which stops root too), or
// one file's record failing on the disk.
TEST_F(IntakeFilesTest, AFileWhoseRecordCannotBeWrittenIsStagedAndLogged)
{
    struct Case {
        const char *name;
        bool journalUnusable;
        safewrite::WriteStep step;
        safewrite::SeamAction action;
        QStringList failing; // files whose record the medium or the disk refuses
    };
    const QStringList all{QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")};
    const Case cases[] = {
        {"a read-only medium", false, safewrite::Locked, safewrite::SeamAction::Refuse, all},
        {"the journal folder unusable", true, safewrite::Synced, safewrite::SeamAction::Fail, all},
        {"one record not synced",
         false,
         safewrite::Synced,
         safewrite::SeamAction::Fail,
         {QStringLiteral("b.mp3")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString journal = context->dataPath() + QStringLiteral("/Journal");
        QDir(journal).removeRecursively();
        QFile::remove(journal);
        QFile::remove(context->dataPath() + QStringLiteral("/IMP_ERR_MP3.txt"));
        QDir(music).removeRecursively();
        QDir().mkpath(music);
        QHash<QString, QByteArray> before;
        for (const QString &name : all) {
            makeMp3(music + u'/' + name, Both, QStringLiteral("Artist"), name);
            QFile file(music + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            before.insert(name, file.readAll());
        }
        if (c.journalUnusable) {
            QFile stand(journal);
            ASSERT_TRUE(stand.open(QIODevice::WriteOnly));
        }
        safewrite::setWriteSeam([&](safewrite::WriteStep step, const QString &target) {
            return step == c.step && c.failing.contains(QFileInfo(target).fileName())
                       ? c.action
                       : safewrite::SeamAction::Go;
        });
        auto controller = scan(5);
        safewrite::setWriteSeam(nullptr);
        QStringList expected;
        for (const QString &name : all) {
            const QString path = music + u'/' + name;
            const bool failing = c.failing.contains(name);
            expected << path;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray now = file.readAll();
            if (failing && c.action == safewrite::SeamAction::Refuse)
                EXPECT_TRUE(now == before.value(name))
                    << "the file on the medium changed: " << name.toStdString();
            else if (!failing)
                EXPECT_TRUE(now.right(TagRecord::kSize).startsWith("TAV")) << name.toStdString();
            const QByteArray line = logLine(QFile::encodeName(path));
            EXPECT_EQ(line.contains("Datensatz kann nicht geschrieben werden"), failing) << line.constData();
        }
        EXPECT_EQ(staged(), expected);
        EXPECT_EQ(errorLog().count('\n'), c.failing.size()) << errorLog().constData();
        controller->closing(false);
        EXPECT_EQ(count(QStringLiteral("select count(*) from db_all")), expected.size());
        QFile::remove(journal);
        jet::Database conn = db->open();
        conn.Execute(QStringLiteral("delete from db_all"));
        conn.Close();
    }
}

} // namespace
} // namespace tvl::test
