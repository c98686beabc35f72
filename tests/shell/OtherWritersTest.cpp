// Writers that do not wait for this one, or that this one must not wait
// for: another program that takes no lock and edits the file at any step of
// a change (its edit stays whole, the change is not reported made); two
// programs committing the same files in opposite orders (neither waits out
// the other); a writer of another station, whose journal folder is another
// (it never takes a torn file as whole); and a disk mounted again through
// another device after a kill (its record still finds the file).
#include "platform/shell/SafeFile.h"
#include "platform/shell/SyncBatch.h"
#include "tests/shell/SafeWriteTest.h"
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
#include <sys/stat.h>
#include <sys/xattr.h>

namespace tvl::shell {
namespace {

using namespace test;

class OtherWritersTest : public SafeWriteTest {};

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

TEST_F(OtherWritersTest, AnotherProgramsEditAtAnyStepFailsTheChangeAndStaysWhole)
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
                    setWriteSeam([&](WriteStep step, const QString &target) {
                        if (step == s.step && !edited && target.endsWith(QLatin1String("/song.mp3"))) {
                            edited = true;
                            edit.make(path);
                        }
                        return SeamAction::Go;
                    });
                    SafeFile::Error error = SafeFile::NoError;
                    const bool done = change(path, k.kind, &error);
                    setWriteSeam(nullptr);
                    setFileSystemSeam({});
                    if (!edited) {
                        // A step this kind of change does not take.
                        EXPECT_TRUE(done);
                        EXPECT_TRUE(contentOf(path) == newContent(k.kind));
                        continue;
                    }
                    EXPECT_FALSE(done) << "reported made over another program's edit";
                    EXPECT_EQ(error, SafeFile::ChangedMeanwhile);
                    const QByteArray left = contentOf(path);
                    EXPECT_TRUE(edit.kept(left))
                        << left.left(40).toStdString() << " ... " << left.right(40).toStdString();
                    // Nothing of the change beside it, and nothing the next
                    // start would put over the edit.
                    recoverJournals();
                    EXPECT_TRUE(contentOf(path) == left);
                    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("song.mp3")});
                    EXPECT_EQ(entries(journal), QStringList());
                }
            }
        }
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
} // namespace tvl::shell
