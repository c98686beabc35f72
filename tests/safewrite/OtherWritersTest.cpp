// Writers that do not wait for this one, or that this one must not wait
// for: another program that takes no lock and edits the file at any step of
// a change (its edit stays whole, the change is not reported made); two
// programs committing the same files in opposite orders (neither waits out
// the other); a writer of another station, whose journal folder is another
// (it never takes a torn file as whole); and a disk mounted again through
// another device after a kill (its record still finds the file); and on
// disks without the rename flags, another program's edit in the moment
// between the last look and the rename.
#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/SyncBatch.h"
#include "tests/safewrite/SafeWriteTest.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/LoopFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/WriteSteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace tvl::safewrite {
namespace {

using namespace test;

// What another program does to the file, and how its edit shows afterwards.
struct Edit {
    const char *name;
    std::function<void(const QString &path)> make;
    std::function<bool(const QByteArray &left)> kept;
};

const QByteArray kAppended("appended by another program");
const QByteArray kSaved("saved by another program, through a copy renamed over the file");

const Edit kEdits[] = {
    {"appends",
     [](const QString &path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write(kAppended);
     },
     [](const QByteArray &left) { return left.endsWith(kAppended); }},
    {"pokes a title, the length kept",
     [](const QString &path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         file.seek(10);
         file.write("POKE");
     },
     [](const QByteArray &left) { return left.mid(10, 4) == "POKE"; }},
    {"saves by renaming a copy over it",
     [](const QString &path) {
         const QString copy = path + QStringLiteral(".their-copy");
         QFile file(copy);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write(kSaved);
         file.close();
         ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
     },
     [](const QByteArray &left) { return left == kSaved; }},
};

class OtherWritersTest : public SafeWriteTest {
protected:
    // The change of path (kind), another program making edit once the
    // change reaches the step `at` (edited tells whether it did).
    bool changeEditedAt(const QString &path, Kind kind, WriteStep at, const Edit &edit,
                        SafeFile::Error &error, bool &edited)
    {
        edited = false;
        const QString name = QStringLiteral("/") + QFileInfo(path).fileName();
        setWriteSeam([&](WriteStep step, const QString &target) {
            if (step == at && !edited && target.endsWith(name)) {
                edited = true;
                edit.make(path);
            }
            return SeamAction::Go;
        });
        const bool done = change(path, kind, &error);
        setWriteSeam(nullptr);
        setFileSystemSeam({});
        return done;
    }
    // The edit stays whole, and nothing of the change is left beside the
    // file or for the next start to put over it (the change made or not).
    void expectLaterEditKept(const Edit &edit, const QString &path, const QString &dir)
    {
        const QByteArray left = contentOf(path);
        EXPECT_TRUE(edit.kept(left)) << left.left(40).toStdString() << " ... "
                                     << left.right(40).toStdString();
        recoverJournals();
        EXPECT_TRUE(contentOf(path) == left);
        EXPECT_EQ(entries(dir), QStringList{QFileInfo(path).fileName()});
        EXPECT_EQ(entries(journal), QStringList());
    }
    // The change failed and said why, the edit stays whole, and nothing of
    // the change is left beside the file or for the next start to put over it.
    void expectEditKept(bool done, SafeFile::Error error, const Edit &edit, const QString &path,
                        const QString &dir)
    {
        EXPECT_FALSE(done) << "reported made over another program's edit";
        EXPECT_EQ(error, SafeFile::ChangedMeanwhile);
        expectLaterEditKept(edit, path, dir);
    }
};

// Another program's edit before the change stood (its new bytes in the
// file, or its new file at the name) fails it; one after is a later edit:
// the change is reported made, and the edit stays whole either way.
TEST_F(OtherWritersTest, AnotherProgramsEditAtAnyStepStaysWholeAndFailsTheChangeUntilItStood)
{
    const struct {
        const char *name;
        Kind kind;
    } kinds[] = {{"in place", Kind::InPlace}, {"replaced", Kind::Moving}, {"written over", Kind::Whole}};
    // Also where the file system makes no file without a name, knows no
    // rename flags and makes no hard links (FAT and exFAT through FUSE): the
    // replacement is then renamed over the file, with no exchange to undo.
    for (const bool lacking : {false, true}) {
        for (const auto &k : kinds) {
            for (const auto &s : kWriteSteps) {
                for (const Edit &edit : kEdits) {
                    SCOPED_TRACE(testing::Message()
                                 << k.name << ", another program " << edit.name << ' ' << s.name
                                 << (lacking ? ", on a file system without rename flags and links" : ""));
                    FileSystemSeam seam;
                    seam.unnamedFiles = seam.renameFlags = seam.hardLinks = !lacking;
                    setFileSystemSeam(seam);
                    const QString dir = freshDir(QStringLiteral("edited"));
                    const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
                    bool edited = false;
                    SafeFile::Error error = SafeFile::NoError;
                    const bool done = changeEditedAt(path, k.kind, s.step, edit, error, edited);
                    if (!edited) {
                        // A step this kind of change does not take.
                        EXPECT_TRUE(done);
                        EXPECT_TRUE(contentOf(path) == newContent(k.kind));
                        continue;
                    }
                    const bool stood = s.step == Placed ||
                                       (k.kind != Kind::Moving && (s.step == Written || s.step == Synced));
                    if (!stood) {
                        expectEditKept(done, error, edit, path, dir);
                        continue;
                    }
                    EXPECT_TRUE(done) << "an edit made after the change stood failed it";
                    expectLaterEditKept(edit, path, dir);
                }
            }
        }
    }
}

// Another program saves the file while the writer syncs it (in place), or
// syncs its folder once the new file stands at its name (replaced): on a
// stick a sync can take seconds. Where the sync fails, the change is put
// back only where the file still holds what the writer wrote, and the
// other program's edit is in the file; where it works, the change stood
// before the edit came: it is reported made, and the edit stays.
TEST_F(OtherWritersTest, AnotherProgramsSaveDuringASyncStaysWhetherTheSyncFailsOrNot)
{
    const struct {
        const char *name;
        Kind kind;
        DiskEvent during;
    } cases[] = {{"in place, during the file's sync", Kind::InPlace, DiskEvent::FileSynced},
                 {"written over, during the file's sync", Kind::Whole, DiskEvent::FileSynced},
                 {"replaced, during the folder's sync", Kind::Moving, DiskEvent::FolderSynced}};
    for (const auto &c : cases) {
        for (const bool fails : {false, true}) {
            for (const Edit &edit : kEdits) {
                SCOPED_TRACE(testing::Message() << c.name << ", another program " << edit.name
                                                << (fails ? ", the sync failing" : ""));
                const QString dir = freshDir(QStringLiteral("synced"));
                const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
                bool edited = false;
                FileSystemSeam seam;
                seam.syncFails = [&](DiskEvent event, const QByteArray &file) {
                    if (event != c.during || edited ||
                        (event == DiskEvent::FileSynced && !file.endsWith("/song.mp3")))
                        return 0;
                    edited = true;
                    edit.make(path);
                    return fails ? EIO : 0;
                };
                setFileSystemSeam(seam);
                SafeFile::Error error = SafeFile::NoError;
                const bool done = change(path, c.kind, &error);
                setFileSystemSeam({});
                ASSERT_TRUE(edited);
                // A folder that cannot be synced fails no change that stands at its name.
                EXPECT_EQ(done, !fails || c.during == DiskEvent::FolderSynced) << int(error);
                expectLaterEditKept(edit, path, dir);
            }
        }
    }
}

// Where the file system knows no rename flags (FUSE drivers), the new file
// is renamed over the real one with no exchange to undo, and made at a new
// name by a second name or after a look. The disks tried: the test's own
// folder as a test makes its file system seem (without the flags, with or
// without hard links), bindfs and exFAT as their FUSE drivers mount them,
// a share through sshfs, whose hard links show another inode number than
// the file they name, and an SMB share through smbnetfs, where the real
// file is let go before the rename.
struct SeamDisk {
    const char *name;
    std::optional<FuseFileSystem::Kind> fuse;
    bool renameFlags = true;
    bool hardLinks = true;
};

const SeamDisk kSeamDisks[] = {
    {"with the rename flags", std::nullopt, true, true},
    {"without the rename flags", std::nullopt, false, true},
    {"without the rename flags and hard links", std::nullopt, false, false},
    {"bindfs", FuseFileSystem::Kind::Bindfs},
    {"exfat-fuse", FuseFileSystem::Kind::Exfat},
    {"sshfs", FuseFileSystem::Kind::Sshfs},
    {"smbnetfs", FuseFileSystem::Kind::Smb},
};

// The disk's folder for a case: a fresh folder on it, under its seam; empty
// (and said) where its FUSE driver cannot mount it here.
QString seamDiskFolder(const SeamDisk &d, std::unique_ptr<FuseFileSystem> &mount)
{
    FileSystemSeam seam;
    // The new file is made with a name beside, as where files without a name cannot be made.
    seam.unnamedFiles = false;
    seam.renameFlags = d.renameFlags;
    seam.hardLinks = d.hardLinks;
    setFileSystemSeam(seam);
    if (!d.fuse)
        return freshDir(QStringLiteral("seam"));
    if (!mount)
        mount = std::make_unique<FuseFileSystem>(*d.fuse);
    if (!mount->mounted()) {
        std::cout << "[ skipped  ] " << d.name << ": " << mount->reason().toStdString() << '\n';
        return {};
    }
    static int round = 0;
    const QString dir = mount->path() + QStringLiteral("/seam") + QString::number(++round);
    EXPECT_TRUE(QDir().mkpath(dir));
    return dir;
}

// Another program edits the file once the replacement's last look found it
// as its writer read it, just before the rename. Where the rename exchanges
// the two, the file it replaced is still named and is looked at again;
// without the flags it has no name once renamed over, and the writer, which
// still holds it, finds the edit in it. Either way the change fails and the
// other program's edit is in the file. (A copy renamed over the file in that
// moment is replaced without a trace where no exchange is made: nothing can
// tell of it, so it is tried only where the flags are.)
TEST_F(OtherWritersTest, AnEditJustBeforeTheRenameOfAReplacementStaysWithoutTheRenameFlagsToo)
{
    for (const SeamDisk &d : kSeamDisks) {
        std::unique_ptr<FuseFileSystem> mount;
        for (const Edit &edit : kEdits) {
            const bool renamesOver = &edit == &kEdits[2];
            if (renamesOver && (d.fuse || !d.renameFlags))
                continue;
            // smbnetfs answers an open for appending with EIO and then
            // serves the share no more: no program appends there.
            if (&edit == &kEdits[0] && d.fuse == FuseFileSystem::Kind::Smb)
                continue;
            SCOPED_TRACE(testing::Message() << d.name << ", another program " << edit.name);
            const QString dir = seamDiskFolder(d, mount);
            if (dir.isEmpty())
                break;
            const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
            bool edited = false;
            SafeFile::Error error = SafeFile::NoError;
            const bool done = changeEditedAt(path, Kind::Moving, Placing, edit, error, edited);
            ASSERT_TRUE(edited);
            expectEditKept(done, error, edit, path, dir);
        }
    }
}

// A file that did not exist is made beside under a name of its own first;
// another program makes a file at its name just before it takes that name.
// The new file never takes the place of the other program's: the change
// fails, and that file stands as it was made.
TEST_F(OtherWritersTest, ANewFileNeverTakesTheNameOfOneAnotherProgramMadeJustBeforeWithoutTheFlagsToo)
{
    const QByteArray theirs("made by another program meanwhile");
    for (const SeamDisk &d : kSeamDisks) {
        SCOPED_TRACE(d.name);
        std::unique_ptr<FuseFileSystem> mount;
        const QString dir = seamDiskFolder(d, mount);
        if (dir.isEmpty())
            continue;
        const QString path = dir + QStringLiteral("/new.m3u");
        bool made = false;
        setWriteSeam([&](WriteStep step, const QString &target) {
            if (step == Placing && !made && target.endsWith(QLatin1String("/new.m3u"))) {
                made = true;
                QFile file(path);
                EXPECT_TRUE(file.open(QIODevice::NewOnly));
                file.write(theirs);
            }
            return SeamAction::Go;
        });
        SafeFile file;
        SafeFile::Options options;
        options.create = true;
        const bool done = file.open(path, options) && file.write("#EXTM3U ours") && file.commit();
        setWriteSeam(nullptr);
        setFileSystemSeam({});
        ASSERT_TRUE(made);
        EXPECT_FALSE(done) << "made over another program's file";
        EXPECT_EQ(file.error(), SafeFile::CannotReplace) << file.errorText().toStdString();
        EXPECT_EQ(contentOf(path), theirs);
        recoverJournals();
        EXPECT_EQ(contentOf(path), theirs);
        EXPECT_EQ(entries(dir), QStringList{QStringLiteral("new.m3u")});
        EXPECT_EQ(records(), QStringList());
    }
}

// Adds the letter `who` to the end of first, then of second, both in one
// batch; between the two it tells (the file holding) that it holds first,
// and waits until the other program holds its own first file. The errors of
// the two changes, empty when both were made.
QString commitBoth(const QString &first, const QString &second, const QString &holding,
                   const QString &otherHolding, char who)
{
    SafeFile::Options options;
    options.waitMs = 10000;
    const auto add = [&](const QString &path, SyncBatch &batch) {
        SafeFile file;
        if (!(file.open(path, options) && file.copy(0, file.size()) && file.write(QByteArray(1, who)) &&
              file.commit(batch)))
            return file.errorText();
        return QString();
    };
    SyncBatch batch;
    QString errors = add(first, batch);
    QFile(holding).open(QIODevice::WriteOnly);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(otherHolding) && waited.elapsed() < 60000)
        QThread::msleep(2);
    errors += add(second, batch);
    for (const SyncBatch::Outcome &outcome : batch.sync())
        errors += outcome.errorText;
    return errors;
}

// The other program of the test below: this test binary started again, with
// what it is to do in its environment.
TEST(OppositeOrderProgram, Run)
{
    const QByteArray first = qgetenv("TVL_OPPOSITE_FIRST");
    if (first.isEmpty())
        GTEST_SKIP() << "runs only as the other program of the opposite-order test";
    QFile result(QFile::decodeName(qgetenv("TVL_OPPOSITE_RESULT")));
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write(commitBoth(QFile::decodeName(first), QFile::decodeName(qgetenv("TVL_OPPOSITE_SECOND")),
                            QFile::decodeName(qgetenv("TVL_OPPOSITE_HOLDING")),
                            QFile::decodeName(qgetenv("TVL_OPPOSITE_OTHER_HOLDING")), 'C')
                     .toUtf8());
}

TEST_F(OtherWritersTest, TwoProgramsCommittingTheSameFilesInOppositeOrdersNeverWaitForEachOther)
{
    const QString a = makeFile(folder + QStringLiteral("/a.m3u"), "#");
    const QString b = makeFile(folder + QStringLiteral("/b.m3u"), "#");
    const QString marks = freshDir(QStringLiteral("marks"));
    QProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TVL_OPPOSITE_FIRST"), b);
    env.insert(QStringLiteral("TVL_OPPOSITE_SECOND"), a);
    env.insert(QStringLiteral("TVL_OPPOSITE_HOLDING"), marks + QStringLiteral("/other holds"));
    env.insert(QStringLiteral("TVL_OPPOSITE_OTHER_HOLDING"), marks + QStringLiteral("/this holds"));
    env.insert(QStringLiteral("TVL_OPPOSITE_RESULT"), marks + QStringLiteral("/result"));
    other.setProcessEnvironment(env);
    other.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OppositeOrderProgram.Run")});
    ASSERT_TRUE(other.waitForStarted());
    const QString errors =
        commitBoth(a, b, marks + QStringLiteral("/this holds"), marks + QStringLiteral("/other holds"), 'P');
    ASSERT_TRUE(other.waitForFinished(120000));
    EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardOutput().toStdString();
    EXPECT_EQ(errors, QString());
    EXPECT_EQ(contentOf(marks + QStringLiteral("/result")), QByteArray());
    // Each file has both letters, in the order its writers took it.
    for (const QString &path : {a, b}) {
        const QByteArray left = contentOf(path);
        EXPECT_TRUE(left == "#PC" || left == "#CP") << path.toStdString() << ": " << left.toStdString();
    }
}

// Whether the file system of folder keeps a user's extended attributes,
// which is where a file says it is being changed.
bool keepsUserAttributes(const QString &folder)
{
    const QString probe = makeFile(folder + QStringLiteral("/probe"), "probe");
    const bool kept = ::setxattr(QFile::encodeName(probe).constData(), "user.tavolier.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return kept;
}

// Two stations write the same music, each with its own journal folder; the
// first one's writer is killed while it changes a file in place.
TEST_F(OtherWritersTest, AWriterOfAnotherStationNeverTakesATornFileAsWhole)
{
    if (!keepsUserAttributes(folder))
        GTEST_SKIP() << "the file system of " << folder.toStdString() << " keeps no user attributes";
    struct Case {
        const char *name;
        WriteStep killedAt;
        bool torn;
        QByteArray read; // what the second station's writer reads
    };
    const Case cases[] = {
        {"torn: refused until the first station has made it whole", Written, true, kOld},
        {"killed once the new bytes were on the disk", Synced, false, newContent(Kind::InPlace)},
        {"killed before any byte was written", Journaled, false, kOld},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = freshDir(QStringLiteral("first station"));
        const QString second = freshDir(QStringLiteral("second station"));
        setJournalFolder(first);
        const QString path =
            makeFile(freshDir(QStringLiteral("shared music")) + QStringLiteral("/song.mp3"), kOld);
        bool stopped = false;
        killAt(c.killedAt, stopped);
        EXPECT_FALSE(change(path, Kind::InPlace));
        setWriteSeam(nullptr);
        ASSERT_TRUE(stopped);
        if (c.torn)
            tear(path, 4100, kOld.mid(4100, 100));
        const QByteArray left = contentOf(path);
        setJournalFolder(second);

        SafeFile file;
        if (c.torn) {
            EXPECT_FALSE(file.open(path));
            EXPECT_TRUE(file.errorText().contains(QLatin1String("may be torn")))
                << file.errorText().toStdString();
            EXPECT_TRUE(contentOf(path) == left);
            // The first station starts again.
            setJournalFolder(first);
            setJournalFolder(second);
        }
        ASSERT_TRUE(file.open(path)) << file.errorText().toStdString();
        EXPECT_TRUE(file.read(0, file.size()) == c.read);
        ASSERT_TRUE(file.write(QByteArray("the second station's content")) && file.commit());
        EXPECT_EQ(contentOf(path), QByteArray("the second station's content"));
        // The first station's next start puts nothing back over it.
        setJournalFolder(first);
        EXPECT_EQ(contentOf(path), QByteArray("the second station's content"));
        EXPECT_EQ(entries(first).filter(QRegularExpression(QStringLiteral("^[jf]-"))), QStringList());
    }
    setJournalFolder(journal);
}

// One station's writer is killed once its change's undo is on record (the
// file still wholly old, its mark on); a writer of another station takes
// the file as whole, changes it in another place and is killed while its
// new bytes are half in the file. The first station's next start (after the
// disk came back through another device, where its FUSE driver can mount
// it, so the file's identity cannot tell) finds the file's mark naming the
// other station's change, not its own: it leaves the file as it is, its mark
// with it, so a writer of any station still finds it may be torn, and the
// other station's next start makes it whole.
TEST_F(OtherWritersTest, AFileWhoseMarkNamesAnotherChangeIsLeftToThatChangesRecord)
{
    const auto recordsIn = [](const QString &folder) {
        return entries(folder).filter(QRegularExpression(QStringLiteral("^[jf]-")));
    };
    const std::optional<FuseFileSystem::Kind> disks[] = {std::nullopt, FuseFileSystem::Kind::Bindfs,
                                                         FuseFileSystem::Kind::Ntfs};
    for (const auto &fuse : disks) {
        SCOPED_TRACE(fuse ? FuseFileSystem::nameOf(*fuse) : "the test's own folder");
        std::unique_ptr<FuseFileSystem> mount;
        QString music = freshDir(QStringLiteral("shared music"));
        if (fuse) {
            mount = std::make_unique<FuseFileSystem>(*fuse);
            if (!mount->mounted()) {
                std::cout << "[ skipped  ] " << FuseFileSystem::nameOf(*fuse) << ": "
                          << mount->reason().toStdString() << '\n';
                continue;
            }
            music = mount->path();
        }
        if (!keepsUserAttributes(music)) {
            std::cout << "[ skipped  ] " << music.toStdString() << " keeps no user attributes\n";
            continue;
        }
        const QString first = freshDir(QStringLiteral("first station"));
        const QString second = freshDir(QStringLiteral("second station"));
        const QString third = freshDir(QStringLiteral("third station"));
        const QString path = makeFile(music + QStringLiteral("/song.mp3"), kOld);
        setJournalFolder(first);
        bool stopped = false;
        killAt(Journaled, stopped);
        EXPECT_FALSE(change(path, Kind::InPlace));
        ASSERT_TRUE(stopped);
        setJournalFolder(second);
        killAt(Written, stopped);
        {
            SafeFile file;
            ASSERT_TRUE(file.open(path, optionsFor(Kind::InPlace))) << file.errorText().toStdString();
            ASSERT_TRUE(file.write("SECOND STATION") && file.copy(14, file.size() - 14));
            EXPECT_FALSE(file.commit());
        }
        setWriteSeam(nullptr);
        ASSERT_TRUE(stopped);
        tear(path, 0, kOld.left(6));
        const QByteArray torn = contentOf(path);
        ASSERT_TRUE(torn != kOld && torn.mid(7, 7) == "STATION");
        if (mount) {
            ASSERT_TRUE(mount->mountThroughAnotherDevice()) << mount->reason().toStdString();
        }

        setJournalFolder(first);
        EXPECT_TRUE(contentOf(path) == torn);
        EXPECT_EQ(recordsIn(first), QStringList());
        // Still torn, and said so to a writer of a third station.
        setJournalFolder(third);
        {
            SafeFile file;
            EXPECT_FALSE(file.open(path)) << "a torn file taken as whole";
            EXPECT_TRUE(file.errorText().contains(QLatin1String("may be torn")))
                << file.errorText().toStdString();
        }
        setJournalFolder(second);
        EXPECT_TRUE(contentOf(path) == kOld);
        EXPECT_EQ(recordsIn(second), QStringList());
        setJournalFolder(third);
        SafeFile file;
        EXPECT_TRUE(file.open(path) && file.write("the third station's content") && file.commit())
            << file.errorText().toStdString();
        EXPECT_EQ(contentOf(path), QByteArray("the third station's content"));
    }
    setJournalFolder(journal);
}

// A disk of the station's music mounted again through another device (as a
// USB disk in another port) after a writer of a file on it was killed: the
// device number changed, the file system and the file did not, and the
// record left makes the file whole.
TEST_F(OtherWritersTest, ARecordFindsItsFileOnADiskMountedAgainThroughAnotherDevice)
{
    for (const QString &kind : {QStringLiteral("ext4"), QStringLiteral("ext2")}) {
        for (const bool byNextWrite : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << kind.toStdString() << (byNextWrite ? ", then written" : ", then started"));
            LoopFileSystem disk(kind, 16 << 20);
            if (!disk.mounted()) {
                std::cout << "[ skipped  ] " << kind.toStdString() << ": " << disk.reason().toStdString()
                          << '\n';
                continue;
            }
            const QString path = makeFile(disk.path() + QStringLiteral("/song.mp3"), kOld);
            struct stat before {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
            killedChange(path, Kind::InPlace, true);
            ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
            struct stat now {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &now), 0);
            EXPECT_NE(now.st_dev, before.st_dev);
            EXPECT_EQ(now.st_ino, before.st_ino);
            if (byNextWrite) {
                SafeFile file;
                ASSERT_TRUE(file.open(path)) << file.errorText().toStdString();
                EXPECT_TRUE(file.read(0, file.size()) == kOld);
            }
            recoverJournals();
            EXPECT_TRUE(contentOf(path) == kOld);
            EXPECT_TRUE(sameTime(path));
            EXPECT_EQ(entries(journal), QStringList());
        }
    }
}

} // namespace
} // namespace tvl::safewrite
