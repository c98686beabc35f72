// Changes on the disks a station plugs in, as their FUSE drivers mount
// them (bindfs, FAT, exFAT, NTFS), and on the shares it mounts from a file
// server (sshfs, whose hard links show another inode number than the file
// they name; SMB through smbnetfs, which refuses to rename or remove a file
// that is open): none makes files without a name or knows
// the rename flags, FAT and exFAT make no hard links and keep no extended
// attributes, and none tells an identity of its own, so a disk mounted again
// comes back under another device number (FAT and exFAT with other inode
// numbers too). A writer killed at any step there, the disk then mounted
// again through another device: the next start leaves every file whole
// (with the modification time its writer was to keep), no
// name of the layer's own behind, and the next write works.
#include "tests/safewrite/SafeWriteTest.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WriteSteps.h"

#include <QDir>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tvl::safewrite {

using shell::modificationTime;
namespace {

using namespace test;

struct ChangeKind {
    Kind kind;
    const char *name;
};

constexpr ChangeKind kKinds[] = {
    {Kind::InPlace, "in place"},
    {Kind::Moving, "moving the old bytes"},
    {Kind::Whole, "a whole new content"},
};

// Nothing but names in dir: FUSE keeps a file removed while open under a
// hidden name of its own until the driver hears of its close, which comes
// after the close returned.
void expectOnly(const QString &dir, const QStringList &names)
{
    waitUntil([&] { return entries(dir) == names; }, 10000);
    EXPECT_EQ(entries(dir), names);
}

class FuseDisksTest : public SafeWriteTest {
protected:
    // The change as its callers make it; why: what its failure said.
    static bool change(const QString &path, Kind kind, QString &why)
    {
        SafeFile file;
        const bool done = file.open(path, optionsFor(kind)) && describe(file, kind) && file.commit();
        why = file.errorText();
        return done;
    }
    // body for each kind of disk in turn, mounted afresh; a disk that
    // cannot be mounted skips the test, saying why.
    template <class Body> void onEachDisk(Body body)
    {
        for (const FuseFileSystem::Kind fs : FuseFileSystem::kKinds) {
            SCOPED_TRACE(FuseFileSystem::nameOf(fs));
            FuseFileSystem disk(fs);
            if (!disk.mounted())
                GTEST_SKIP() << disk.reason().toStdString();
            body(disk);
        }
    }
};

// Each kind of change, and a file that was not there (as a first start
// provides a data folder), is made on its first run and leaves nothing
// beside the file.
TEST_F(FuseDisksTest, EachChangeIsMadeOnItsFirstRunAndLeavesNothingBeside)
{
    for (const FuseFileSystem::Kind fs : FuseFileSystem::disksAndShares()) {
        SCOPED_TRACE(FuseFileSystem::nameOf(fs));
        FuseFileSystem disk(fs);
        if (!disk.mountedOrSaid())
            continue;
        QStringList names;
        for (const ChangeKind &k : kKinds) {
            SCOPED_TRACE(k.name);
            names << QStringLiteral("c") + QString::number(names.size() + 1);
            const QString dir = disk.path() + QLatin1Char('/') + names.last();
            ASSERT_TRUE(QDir().mkpath(dir));
            const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
            QString why;
            EXPECT_TRUE(change(path, k.kind, why)) << why.toStdString();
            EXPECT_TRUE(contentOf(path) == newContent(k.kind));
            expectOnly(dir, {QStringLiteral("song.mp3")});
        }
        QString why;
        const QString made = disk.path() + QStringLiteral("/tavolier4.ini");
        for (const QByteArray &content : {QByteArray("[Settings]\n"), QByteArray("[Settings]\nDbName=x\n")}) {
            EXPECT_TRUE(writeWholeFile(made, content, &why)) << why.toStdString();
            EXPECT_EQ(contentOf(made), content);
        }
        expectOnly(disk.path(), names << QStringLiteral("tavolier4.ini"));
        EXPECT_EQ(records(), QStringList());
    }
}

TEST_F(FuseDisksTest, AKilledChangeIsMadeWholeAfterTheDiskCameBackThroughAnotherDevice)
{
    for (const FuseFileSystem::Kind fs : FuseFileSystem::disksAndShares()) {
        SCOPED_TRACE(FuseFileSystem::nameOf(fs));
        FuseFileSystem disk(fs);
        if (!disk.mountedOrSaid())
            continue;
        // An SMB share keeps no time finer than its server's clock tells.
        const bool keepsTimes = fs != FuseFileSystem::Kind::Smb;
        int round = 0;
        for (const ChangeKind &k : kKinds) {
            for (const auto &s : kWriteSteps) {
                SCOPED_TRACE(testing::Message() << k.name << ", killed " << s.name);
                const QString dir = disk.path() + QStringLiteral("/r") + QString::number(++round);
                ASSERT_TRUE(QDir().mkpath(dir));
                const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
                // The time as the disk keeps it (FAT and exFAT round it).
                const auto then = modificationTime(path);
                ASSERT_TRUE(then);
                bool stopped = false;
                killAt(s.step, stopped);
                QString why;
                const bool done = change(path, k.kind, why);
                EXPECT_EQ(done, !stopped) << why.toStdString();
                setWriteSeam(nullptr);
                ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
                recoverJournals();
                const QByteArray left = contentOf(path);
                EXPECT_TRUE(left == kOld || left == newContent(k.kind))
                    << left.size() << " bytes, " << left.left(40).toStdString();
                EXPECT_TRUE(!keepsTimes || sameTime(path, *then));
                expectOnly(dir, {QStringLiteral("song.mp3")});
                EXPECT_EQ(records(), QStringList());
                EXPECT_EQ(setAside(), QStringList());
                EXPECT_TRUE(change(path, Kind::Whole, why)) << why.toStdString();
                EXPECT_TRUE(contentOf(path) == newContent(Kind::Whole));
                EXPECT_TRUE(!keepsTimes || sameTime(path, *then));
            }
        }
    }
}

// Killed while its new bytes were being written in place: part of them
// reached the file. After the remount the record's bytes prove the file
// (old, new or torn, range by range, and its length), so it gets its old
// bytes back, and the next write works.
TEST_F(FuseDisksTest, ATornChangeInPlaceIsPutBackAfterTheDiskCameBackThroughAnotherDevice)
{
    for (const FuseFileSystem::Kind fs : FuseFileSystem::kKinds) {
        SCOPED_TRACE(FuseFileSystem::nameOf(fs));
        FuseFileSystem disk(fs);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason().toStdString();
        const QString path = makeFile(disk.path() + QStringLiteral("/song.mp3"), kOld);
        killedChange(path, Kind::InPlace, true);
        ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
        recoverJournals();
        EXPECT_TRUE(contentOf(path) == kOld);
        EXPECT_EQ(records(), QStringList());
        EXPECT_EQ(setAside(), QStringList());
        QString why;
        EXPECT_TRUE(change(path, Kind::InPlace, why)) << why.toStdString();
        EXPECT_TRUE(contentOf(path) == newContent(Kind::InPlace));
    }
}

// A small file, all of it in one cluster of a FAT disk, changed in place
// after the writer read it (as every writer reads the bytes a change in
// place keeps for its undo): the new bytes are where they were written, and
// where the change fails once they are in the file, the old bytes go back
// where they were.
TEST_F(FuseDisksTest, ASmallFileChangedInPlaceHoldsEachByteWhereItWasWritten)
{
    const QByteArray old = QByteArray("0123456789").repeated(20);
    struct Change {
        const char *name;
        std::function<bool(SafeFile &)> describe;
        QByteArray result;
        bool overwrite;
    };
    const QByteArray start = QByteArray("new start ").repeated(3);
    const QByteArray end = QByteArray("new end ").repeated(5);
    const QByteArray whole = QByteArray("#EXTM3U\r\n/music/a.mp3\r\n").repeated(6);
    const Change changes[] = {
        {"its start", [&](SafeFile &f) { return f.write(start) && f.copy(30, 170); }, start + old.mid(30),
         false},
        {"its end", [&](SafeFile &f) { return f.copy(0, 150) && f.write(end); }, old.left(150) + end, false},
        {"a whole new content over it", [&](SafeFile &f) { return f.write(whole); }, whole, true},
    };
    onEachDisk([&](FuseFileSystem &disk) {
        int round = 0;
        for (const Change &c : changes) {
            for (const bool fails : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << (fails ? ", failing once written" : ""));
                const QString path = makeFile(disk.path() + QStringLiteral("/list%1.m3u").arg(++round), old);
                setWriteSeam([fails](WriteStep step, const QString &) {
                    return fails && step == WriteStep::Written ? SeamAction::Fail : SeamAction::Go;
                });
                SafeFile file;
                SafeFile::Options options;
                options.overwrite = c.overwrite;
                const bool done = file.open(path, options) && c.describe(file) && file.commit();
                setWriteSeam(nullptr);
                EXPECT_EQ(done, !fails) << file.errorText().toStdString();
                EXPECT_EQ(contentOf(path).toStdString(), (fails ? old : c.result).toStdString());
                EXPECT_EQ(entries(disk.path()).filter(QStringLiteral("list%1").arg(round)),
                          QStringList{QStringLiteral("list%1.m3u").arg(round)});
            }
        }
    });
}

// A file replaced by a new one beside it, as a tag that grows moves the
// old bytes, some seconds after it was last written: the change is made.
// FAT through fusefat stamps the file it renames with the moment of the
// rename, the replaced one too (kept open by its writer), which is no other
// program's write.
TEST_F(FuseDisksTest, AFileReplacedBesideIsNotTakenForChangedMeanwhileByTheRenamesStamp)
{
    onEachDisk([&](FuseFileSystem &disk) {
        const QString path = makeFile(disk.path() + QStringLiteral("/song.mp3"), kOld);
        // The rename comes in a later step of the disk's clock (FAT keeps
        // times in steps of 2 s) than the file's last write.
        const auto written = modificationTime(path);
        ASSERT_TRUE(written);
        ASSERT_TRUE(waitUntil([&] { return std::time(nullptr) > written->tv_sec + 2; }, 10000));
        QString why;
        EXPECT_TRUE(change(path, Kind::Moving, why)) << why.toStdString();
        EXPECT_TRUE(contentOf(path) == newContent(Kind::Moving));
        EXPECT_EQ(entries(disk.path()), QStringList{QStringLiteral("song.mp3")});
    });
}

// Another program wrote into a file on an SMB share and holds it open
// still; the server sets the file's write time only some 2 s after that
// write (and at a close, which through FUSE may reach it after the close
// returned), while this writer is changing the file. The bytes this writer
// read are the file's as they were: a time set late is no edit, and the
// change is made with the other program's bytes kept.
TEST_F(FuseDisksTest, ATimeTheShareSetsLateIsNotTakenForAnEdit)
{
    FuseFileSystem disk(FuseFileSystem::Kind::Smb);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    const QByteArray edit("edited");
    QStringList names;
    for (const ChangeKind &k : kKinds) {
        SCOPED_TRACE(k.name);
        names << QStringLiteral("song%1.mp3").arg(names.size() + 1);
        const QString path = makeFile(disk.path() + QLatin1Char('/') + names.last(), kOld);
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::ReadWrite));
        ASSERT_TRUE(other.seek(100) && other.write(edit) == edit.size() && other.flush());
        const auto before = modificationTime(path);
        ASSERT_TRUE(before);
        // The old bytes that move go to a new file beside; the share renames
        // no file that is open, so the other program lets go of it before
        // the new file takes its place.
        const bool beside = k.kind == Kind::Moving;
        const WriteStep late = beside ? WriteStep::Named : WriteStep::Journaled;
        bool timeMoved = false;
        setWriteSeam([&](WriteStep step, const QString &) {
            if (step == late) {
                timeMoved = waitUntil([&] { return !sameTime(path, *before); }, 10000);
                if (beside)
                    other.close();
            }
            return SeamAction::Go;
        });
        QString why;
        EXPECT_TRUE(change(path, k.kind, why)) << why.toStdString();
        setWriteSeam(nullptr);
        other.close();
        EXPECT_TRUE(timeMoved);
        QByteArray expected = newContent(k.kind);
        if (k.kind != Kind::Whole)
            expected.replace(100 + (beside ? expected.size() - kOld.size() : 0), edit.size(), edit);
        EXPECT_EQ(contentOf(path).toStdString(), expected.toStdString());
        expectOnly(disk.path(), names);
    }
}

// The share hears of a close only after the close returned: the new file,
// or the real one, is still open there for a moment when the new file
// takes the real one's place. The change is made once the share lets go
// (a rename over the real file while the share still holds the new one
// removes the real file, then fails).
TEST_F(FuseDisksTest, AFileTheShareHoldsAMomentLongerIsReplacedOnceItLetsGo)
{
    FuseFileSystem disk(FuseFileSystem::Kind::Smb);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    QStringList names;
    for (const bool newOne : {true, false}) {
        SCOPED_TRACE(newOne ? "the new file" : "the real file");
        names << QStringLiteral("song%1.mp3").arg(names.size() + 1);
        const QString path = makeFile(disk.path() + QLatin1Char('/') + names.last(), kOld);
        std::thread letGo;
        setWriteSeam([&](WriteStep step, const QString &) {
            if (step == WriteStep::Named) {
                const QStringList beside = entries(disk.path()).filter(QStringLiteral(".tavolier-new-"));
                const QString held = newOne ? disk.path() + QLatin1Char('/') + beside.value(0) : path;
                const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
                EXPECT_GE(fd, 0) << held.toStdString();
                letGo = std::thread([fd] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    ::close(fd);
                });
            }
            return SeamAction::Go;
        });
        QString why;
        EXPECT_TRUE(change(path, Kind::Moving, why)) << why.toStdString();
        setWriteSeam(nullptr);
        if (letGo.joinable())
            letGo.join();
        EXPECT_TRUE(contentOf(path) == newContent(Kind::Moving));
        expectOnly(disk.path(), names);
    }
}

// A driver that keeps a file's writes till its close reports their error
// only there: on a FAT stick, whose writes go through descriptors of their
// own, such a close fails the change (its bytes may not be on the disk),
// and its undo too, so the next start puts the old bytes back. Each
// change's writes fail at their close; the next start has none that fail.
TEST_F(FuseDisksTest, AWriteWhoseCloseFailsFailsTheChangeAndTheNextStartPutsTheOldBytesBack)
{
    FuseFileSystem disk(FuseFileSystem::Kind::LateErrors);
    if (!disk.mounted())
        GTEST_SKIP() << disk.reason().toStdString();
    QStringList names;
    for (const Kind kind : {Kind::InPlace, Kind::Whole}) {
        SCOPED_TRACE(kind == Kind::InPlace ? "in place" : "a whole new content over it");
        names << QStringLiteral("song%1.mp3").arg(names.size() + 1);
        const QString path = makeFile(disk.path() + QLatin1Char('/') + names.last(), kOld);
        ASSERT_TRUE(disk.failCloses(true));
        QString why;
        EXPECT_FALSE(change(path, kind, why));
        EXPECT_TRUE(why.contains(QLatin1String("Cannot write"))) << why.toStdString();
        ASSERT_TRUE(disk.failCloses(false));
        recoverJournals();
        EXPECT_TRUE(contentOf(path) == kOld);
        EXPECT_EQ(records(), QStringList());
        EXPECT_TRUE(change(path, kind, why)) << why.toStdString();
        EXPECT_TRUE(contentOf(path) == newContent(kind));
        expectOnly(disk.path(), names);
    }
}

// The data folder on such a disk, its journal folder with it: what a kill
// leaves there (the journal, its names) goes at the next start, after the
// disk came back through another device too.
TEST_F(FuseDisksTest, AJournalOnTheDiskLeftByAKillGoesAtTheNextStart)
{
    for (const FuseFileSystem::Kind fs : FuseFileSystem::disksAndShares()) {
        SCOPED_TRACE(FuseFileSystem::nameOf(fs));
        FuseFileSystem disk(fs);
        if (!disk.mountedOrSaid())
            continue;
        journal = disk.path() + QStringLiteral("/Journal");
        ASSERT_TRUE(QDir().mkpath(journal));
        setJournalFolder(journal);
        int round = 0;
        for (const Kind kind : {Kind::InPlace, Kind::Whole, Kind::Moving}) {
            for (const auto &s : kWriteSteps) {
                for (const bool remount : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << (kind == Kind::Moving ? "replaced" : "in place") << ", killed " << s.name
                                 << (remount ? ", remounted" : ""));
                    const QString path =
                        makeFile(disk.path() + QStringLiteral("/song%1.mp3").arg(++round), kOld);
                    bool stopped = false;
                    killAt(s.step, stopped);
                    QString why;
                    change(path, kind, why);
                    setWriteSeam(nullptr);
                    if (remount) {
                        ASSERT_TRUE(disk.mountThroughAnotherDevice()) << disk.reason().toStdString();
                    }
                    recoverJournals();
                    expectOnly(journal, {});
                    const QByteArray left = contentOf(path);
                    EXPECT_TRUE(left == kOld || left == newContent(kind));
                    // A journal folder keeps each record's name by a hard
                    // link, which FAT, exFAT and SMB do not make: there the
                    // write fails and names why (the data folder's programs
                    // then keep their journal in the user's own folder), and
                    // leaves no journal behind.
                    const bool links = fs == FuseFileSystem::Kind::Bindfs ||
                                       fs == FuseFileSystem::Kind::Ntfs || fs == FuseFileSystem::Kind::Sshfs;
                    EXPECT_EQ(change(path, Kind::Whole, why), links) << why.toStdString();
                    EXPECT_TRUE(links || why.contains(QLatin1String("Cannot write the journal")));
                    expectOnly(journal, {});
                }
            }
        }
        setJournalFolder(folder);
    }
}

} // namespace
} // namespace tvl::safewrite
