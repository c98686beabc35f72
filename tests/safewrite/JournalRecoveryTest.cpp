// Recovery after a kill when the world moved on: a record's undo is applied
// only to the file its killed writer left, in a state that writer could
// leave; another program's change since is kept and the record set aside
// (logged once); a record that cannot be applied yet is kept until it can;
// a change reported durable is never undone.
#include "platform/safewrite/JournalRecord.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/SyncBatch.h"
#include "platform/safewrite/WriteJournal.h"
#include "tests/safewrite/SafeWriteTest.h"
#include "tests/support/FuseImageDisk.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tvl::safewrite {

using fileid::FileId;
using fileid::FileSystemId;
using fileid::fileSystemOf;
using fileid::identify;
using fileid::identifyName;
using shell::modificationTime;
using shell::setModificationTime;
namespace {

using namespace test;

// The lines recovery logs on standard error, while a test runs.
std::mutex logMutex;
QStringList logged;
QtMessageHandler earlierHandler = nullptr;

void keepLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("Safe-write journal"))) {
        std::lock_guard lock(logMutex);
        logged << text;
        return;
    }
    earlierHandler(type, context, text);
}

class JournalRecoveryTest : public SafeWriteTest {
protected:
    void SetUp() override
    {
        SafeWriteTest::SetUp();
        logged.clear();
        earlierHandler = qInstallMessageHandler(keepLine);
    }
    void TearDown() override
    {
        qInstallMessageHandler(earlierHandler);
        SafeWriteTest::TearDown();
    }

    // A new file at path with content, where the old one was: made after
    // the old one is gone, with the same inode where the file system hands
    // it out again (as ext4 does at once), as another program's new file
    // would often get it.
    static void makeAnew(const QString &path, const QByteArray &content)
    {
        const quint64 inode = inodeOf(path);
        ASSERT_TRUE(QFile::remove(path));
        QStringList others;
        for (int i = 0; i < 32; ++i) {
            const QString made = path + QStringLiteral(".%1").arg(i);
            QFile file(made);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            if (inodeOf(made) == inode || i == 31) {
                ASSERT_TRUE(QFile::rename(made, path));
                break;
            }
            others << made;
        }
        for (const QString &other : std::as_const(others))
            QFile::remove(other);
    }

    // The file is as another program left it, with its time; the record is
    // set aside, and the next start sets nothing aside again.
    void expectLeftAsItIs(const QString &path, const QByteArray &left, const timespec &time)
    {
        EXPECT_TRUE(contentOf(path) == left) << contentOf(path).left(60).toStdString();
        EXPECT_TRUE(sameTime(path, time));
        EXPECT_EQ(setAside().size(), 1);
        recoverJournals();
        EXPECT_EQ(records(), QStringList());
        EXPECT_EQ(setAside().size(), 1);
        EXPECT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
        EXPECT_TRUE(logged.value(0).contains(QLatin1String("was not put back")));
    }
};

timespec timeOf(const QString &path)
{
    return modificationTime(path).value_or(timespec{});
}

TEST_F(JournalRecoveryTest, AFileAnotherProgramChangedAfterAKillIsLeftAsThatProgramLeftIt)
{
    struct Case {
        const char *name;
        bool torn; // the killed writer left a mix of old and new bytes
        std::function<void(const QString &path)> change;
    };
    const Case cases[] = {
        {"a tag editor added a frame", true,
         [](const QString &path) {
             const QByteArray before = contentOf(path);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write("ID3 frame of a tag editor" + before);
         }},
        {"a title edited in place, the length kept", false,
         [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(4010);
             file.write("Other titl");
         }},
        {"another song copied over it", false,
         [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(QByteArray("another song ").repeated(340));
         }},
        {"deleted and made anew", true,
         [](const QString &path) { makeAnew(path, QByteArray("a new song ").repeated(400)); }},
        {"deleted and its old copy put back", false, [](const QString &path) { makeAnew(path, kOld); }},
    };
    for (const Case &c : cases) {
        for (const bool byNextWrite : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (byNextWrite ? ", then written" : ", then started"));
            const QString dir = freshDir(QStringLiteral("moved-on"));
            const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
            const quint64 inode = inodeOf(path);
            killedChange(path, Kind::InPlace, c.torn);
            c.change(path);
            if (inodeOf(path) != inode)
                std::cout << "[ note     ] " << c.name << ": the file system gave another inode\n";
            const QByteArray left = contentOf(path);
            const timespec time = timeOf(path);
            logged.clear();
            if (byNextWrite) {
                // The next writer reads what the other program left.
                SafeFile file;
                ASSERT_TRUE(file.open(path));
                EXPECT_TRUE(file.read(0, file.size()) == left);
            }
            // A record of another inode is not the next writer's to find.
            if (!byNextWrite || inodeOf(path) != inode)
                recoverJournals();
            expectLeftAsItIs(path, left, time);
            QDir(journal).removeRecursively();
            QDir().mkpath(journal);
        }
    }

    // For contrast: nothing changed since the kill, so the file is made
    // whole (the old bytes back from a torn write) and nothing is set aside.
    logged.clear();
    const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
    killedChange(path, Kind::InPlace, true);
    recoverJournals();
    EXPECT_TRUE(contentOf(path) == kOld);
    EXPECT_TRUE(sameTime(path));
    EXPECT_EQ(entries(journal), QStringList());
    EXPECT_EQ(logged, QStringList());
}

// A drive swapped for another at the same place: a fresh file system of the
// same kind hands out the same device and inode numbers again, so the file
// of the same name there, holding what the killed writer was writing (the
// song already changed on the other drive), is told apart only by its birth.
TEST_F(JournalRecoveryTest, ARecordIsNotAppliedToAFileOfAnotherFileSystemMountedInItsPlace)
{
    SmallFileSystem drive(8 * 1024 * 1024);
    if (!drive.mounted())
        GTEST_SKIP() << drive.reason().toStdString();
    const QString path = drive.path() + QStringLiteral("/song.mp3");
    makeFile(path, kOld);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    killedChange(path, Kind::InPlace, true);

    ASSERT_TRUE(drive.mountAnew()) << drive.reason().toStdString();
    const QByteArray other = newContent(Kind::InPlace);
    makeFile(path, other);
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &now), 0);
    if (now.st_dev != before.st_dev || now.st_ino != before.st_ino)
        std::cout << "[ note     ] the new file system gave other numbers\n";
    const timespec time = timeOf(path);
    recoverJournals();
    expectLeftAsItIs(path, other, time);
}

// A file system's identity is asked once a mount: one mounted in another's
// place (through the same device number, as a fresh tmpfs gets) is asked
// anew, so its files are never taken for the other's.
TEST_F(JournalRecoveryTest, AFileSystemMountedInAnothersPlaceIsKnownByItsOwnIdentity)
{
    SmallFileSystem drive(8 * 1024 * 1024);
    if (!drive.mounted())
        GTEST_SKIP() << drive.reason().toStdString();
    const QString path = drive.path() + QStringLiteral("/song.mp3");
    // The identity as the layer tells it (by the open file, and by the
    // name), and as the file system itself answers.
    const auto identities = [&](FileId &byFile, FileId &byName, FileSystemId &answered) {
        makeFile(path, kOld);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(identify(fd, byFile));
        EXPECT_TRUE(identifyName(QFile::encodeName(path), byName));
        answered = fileSystemOf(fd, byFile.device);
        ::close(fd);
    };
    FileId before, beforeByName, after, afterByName;
    FileSystemId beforeAnswered, afterAnswered;
    identities(before, beforeByName, beforeAnswered);
    ASSERT_TRUE(drive.mountAnew()) << drive.reason().toStdString();
    identities(after, afterByName, afterAnswered);
    if (before.device != after.device || beforeAnswered == afterAnswered)
        std::cout
            << "[ note     ] the new file system came through another device, or with the same identity\n";
    EXPECT_EQ(before.fileSystem, beforeAnswered);
    EXPECT_EQ(beforeByName.fileSystem, beforeAnswered);
    EXPECT_EQ(after.fileSystem, afterAnswered);
    EXPECT_EQ(afterByName.fileSystem, afterAnswered);
    EXPECT_NE(before, after);
}

TEST_F(JournalRecoveryTest, ARecordThatCannotBeAppliedYetIsKeptUntilItCan)
{
    SmallFileSystem drive(8 * 1024 * 1024);
    struct Case {
        const char *name;
        QString folder;
        bool possible; // false: not where the test may not mount
        std::function<bool()> away;
        std::function<void()> back;
    };
    const QString moved = folder + QStringLiteral("/drive");
    const Case cases[] = {
        {"its folder moved away", moved, true,
         [&] { return QDir().rename(moved, moved + QStringLiteral(" away")); },
         [&] { ASSERT_TRUE(QDir().rename(moved + QStringLiteral(" away"), moved)); }},
        {"its file system read-only", drive.path(), drive.mounted(), [&] { return drive.setReadOnly(true); },
         [&] { ASSERT_TRUE(drive.setReadOnly(false)); }},
        {"the file refused to recovery", moved, true,
         [] {
             setWriteSeam([](WriteStep step, const QString &) {
                 return step == Recovering ? SeamAction::Refuse : SeamAction::Go;
             });
             return true;
         },
         [] { setWriteSeam(nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.possible) {
            std::cout << "[ skipped  ] " << c.name << ": " << drive.reason().toStdString() << '\n';
            continue;
        }
        QDir().mkpath(c.folder);
        const QString path = makeFile(c.folder + QStringLiteral("/song.mp3"), kOld);
        killedChange(path, Kind::InPlace, true);
        logged.clear();
        ASSERT_TRUE(c.away());
        for (int start = 0; start < 2; ++start)
            recoverJournals();
        c.back();
        // Kept, and told so once.
        ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
        EXPECT_TRUE(logged[0].contains(QLatin1String("kept for the next start"))) << logged[0].toStdString();
        logged.clear();
        EXPECT_FALSE(records().isEmpty());
        EXPECT_EQ(setAside(), QStringList());
        EXPECT_FALSE(contentOf(path) == kOld); // still torn
        recoverJournals();
        EXPECT_TRUE(contentOf(path) == kOld);
        EXPECT_TRUE(sameTime(path));
        EXPECT_EQ(entries(journal), QStringList());
        EXPECT_EQ(logged, QStringList());
    }
}

TEST_F(JournalRecoveryTest, AChangeReportedDurableIsNeverUndone)
{
    const QByteArray first = kOld.left(4000) + QByteArray("first end ").repeated(32);
    const QByteArray second = kOld.left(4000) + QByteArray("second end").repeated(32);
    // The end of path replaced from byte 4000 on (a change in place) through batch.
    const auto replaceEnd = [](const QString &path, const QByteArray &content, SyncBatch &batch) {
        SafeFile file;
        SafeFile::Options options;
        options.keepTime = true;
        return file.open(path, options) && file.copy(0, 4000) && file.write(content.mid(4000)) &&
               file.commit(batch);
    };
    // The first change of path made durable in batch; while its round runs,
    // the batch is handed a change of another file, so the batch's journal
    // stays for the next change of path.
    int others = 0;
    const auto firstChange = [&](const QString &path, SyncBatch &batch) {
        const QString other = makeFile(folder + QStringLiteral("/other %1.mp3").arg(++others), kOld);
        ASSERT_TRUE(replaceEnd(path, first, batch));
        bool added = false;
        setWriteSeam([&](WriteStep step, const QString &target) {
            if (step == Placed && target == path && !added)
                added = replaceEnd(other, first, batch);
            return SeamAction::Go;
        });
        const QList<SyncBatch::Outcome> outcomes = batch.sync();
        setWriteSeam(nullptr);
        ASSERT_TRUE(added);
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_TRUE(outcomes[0].ok());
        EXPECT_TRUE(contentOf(path) == first);
    };
    // The next change of path in the same batch (and journal), stopped as a kill stops it at step.
    const auto killedNext = [&](const QString &path, const QByteArray &content, SyncBatch &batch,
                                WriteStep at) {
        bool stopped = false;
        setWriteSeam([&](WriteStep step, const QString &target) {
            if (step != at || stopped || target != path)
                return SeamAction::Go;
            stopped = true;
            return SeamAction::Kill;
        });
        ASSERT_TRUE(replaceEnd(path, content, batch));
        batch.sync();
        setWriteSeam(nullptr);
        ASSERT_TRUE(stopped);
    };

    for (const bool torn : {false, true}) {
        SCOPED_TRACE(torn ? "the second write torn" : "the second write whole");
        // One file written twice in one batch, killed after its second write.
        const QString path =
            QFileInfo(makeFile(folder + QStringLiteral("/twice.mp3"), kOld)).canonicalFilePath();
        SyncBatch batch;
        firstChange(path, batch);
        killedNext(path, second, batch, Written);
        if (torn)
            tear(path, 4100, first.mid(4100, 100));
        recoverJournals();
        EXPECT_TRUE(contentOf(path) == (torn ? first : second))
            << contentOf(path).mid(4000, 40).toStdString();
        EXPECT_TRUE(sameTime(path));
        EXPECT_EQ(entries(journal), QStringList());
    }

    // A file deleted after its change, and a new one of the same name
    // changed in the same batch (and journal), killed before its bytes
    // reached it.
    const QString path =
        QFileInfo(makeFile(folder + QStringLiteral("/successor.mp3"), kOld)).canonicalFilePath();
    const QByteArray successor = QByteArray("successor ").repeated(450);
    SyncBatch batch;
    firstChange(path, batch);
    const quint64 inode = inodeOf(path);
    makeAnew(path, successor);
    if (inodeOf(path) != inode)
        std::cout << "[ note     ] the file system gave the successor another inode\n";
    makeFile(path, successor);
    killedNext(path, second, batch, Journaled);
    recoverJournals();
    EXPECT_TRUE(contentOf(path) == successor) << contentOf(path).left(40).toStdString();
    EXPECT_TRUE(sameTime(path));
    EXPECT_EQ(entries(journal), QStringList());
    EXPECT_EQ(logged, QStringList());
}

TEST_F(JournalRecoveryTest, AnotherUsersLeftoverRecordIsSetAsideNotAReasonToRefuse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "writing as another user needs root";
    // A file, its folder and the journal folder that two accounts of the
    // station write in; the first account's writer was killed.
    const QString path = makeFile(folder + QStringLiteral("/shared.mp3"), kOld);
    for (const QString &name : {tempRoot(), folder, journal})
        ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    killedChange(path, Kind::InPlace, false);
    ASSERT_FALSE(records().isEmpty());
    const QByteArray theirs = kOld.left(4000) + "the other account's end";

    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t nobody = 65534;
        if (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(2);
        SafeFile file;
        const bool done =
            file.open(path) && file.copy(0, 4000) && file.write(theirs.mid(4000)) && file.commit();
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(tempRoot()).constData(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(contentOf(path) == theirs);
    EXPECT_EQ(setAside().size(), 1);
    // The first account's next start puts nothing back over it.
    recoverJournals();
    EXPECT_TRUE(contentOf(path) == theirs);
    EXPECT_EQ(records(), QStringList());
}

// Three files changed in place in one batch (so one journal), killed once
// the last one's new bytes are in; each then torn on the disk.
QStringList killedTogether(const QString &folder)
{
    QStringList paths;
    for (int i = 1; i <= 3; ++i)
        paths
            << QFileInfo(makeFile(folder + QStringLiteral("/song %1.mp3").arg(i), kOld)).canonicalFilePath();
    bool stopped = false;
    setWriteSeam([&](WriteStep step, const QString &target) {
        if (step != Written || target != paths.last() || stopped)
            return SeamAction::Go;
        stopped = true;
        return SeamAction::Kill;
    });
    SyncBatch batch;
    for (const QString &path : std::as_const(paths)) {
        SafeFile file;
        EXPECT_TRUE(file.open(path, optionsFor(Kind::InPlace)) && describe(file, Kind::InPlace) &&
                    file.commit(batch));
    }
    batch.sync();
    setWriteSeam(nullptr);
    EXPECT_TRUE(stopped);
    for (const QString &path : std::as_const(paths)) {
        EXPECT_TRUE(contentOf(path) == newContent(Kind::InPlace));
        tear(path, 4100, kOld.mid(4100, 100));
    }
    return paths;
}

// The one journal of the folder and where its records are.
QString onlyJournal(const QString &journal)
{
    const QStringList names = entries(journal).filter(QRegularExpression(QStringLiteral("^j-")));
    EXPECT_EQ(names.size(), 1) << names.join(u' ').toStdString();
    return journal + u'/' + names.value(0);
}

std::vector<StoredRecord> recordsOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    std::vector<StoredRecord> records = readJournal(fd).records;
    ::close(fd);
    return records;
}

// Journals an earlier version of the layer wrote (the file known by its
// device and inode, named "f-<device>-<inode>") are still recovered, by the
// next start and by the next writer of the file.
TEST_F(JournalRecoveryTest, AJournalOfAnEarlierVersionIsStillRecovered)
{
    for (const bool byNextWrite : {false, true}) {
        SCOPED_TRACE(byNextWrite ? "then written" : "then started");
        const QString path =
            makeFile(freshDir(QStringLiteral("earlier")) + QStringLiteral("/song.mp3"), kOld);
        killedChange(path, Kind::InPlace, true);
        // The journal as the earlier version wrote it: the same record
        // without the file system's identity, under the earlier name.
        const QString journalFile = onlyJournal(journal);
        std::vector<StoredRecord> stored = recordsOf(journalFile);
        ASSERT_EQ(stored.size(), 1u);
        QByteArray bytes = contentOf(journalFile);
        const QByteArray data =
            bytes.mid(stored[0].dataAt, stored[0].length - (stored[0].dataAt - stored[0].at) - 4);
        UndoRecord earlier = stored[0].undo;
        const QString newName = journal + u'/' + QString::fromLatin1(linkName(earlier.file));
        earlier.file.fileSystem = {};
        for (const QString &name : records())
            ASSERT_TRUE(QFile::remove(journal + u'/' + name));
        const QString rewritten = journal + QStringLiteral("/j-1-earlier");
        const int fd =
            ::open(QFile::encodeName(rewritten).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        RecordWriter writer(fd, 0, StoredRecord::Undo, undoHead(earlier), data.size());
        ASSERT_TRUE(writer.add(data.constData(), data.size()) && writer.finish());
        ::close(fd);
        const QString earlierName = journal + u'/' + QString::fromLatin1(legacyLinkName(earlier.file));
        ASSERT_EQ(
            ::link(QFile::encodeName(rewritten).constData(), QFile::encodeName(earlierName).constData()), 0);
        EXPECT_FALSE(QFile::exists(newName) && newName != earlierName);
        if (byNextWrite) {
            SafeFile file;
            ASSERT_TRUE(file.open(path));
            EXPECT_TRUE(file.read(0, file.size()) == kOld);
        }
        recoverJournals();
        EXPECT_TRUE(contentOf(path) == kOld);
        EXPECT_TRUE(sameTime(path));
        EXPECT_EQ(entries(journal), QStringList());
    }
}

TEST_F(JournalRecoveryTest, ADamagedRecordIsSetAsideAndTheRecordsAfterItStillCount)
{
    struct Case {
        const char *name;
        int record; // which of the three records is damaged
        qint64 at;  // where in it (-1: the journal is cut there, halfway through the record)
        bool byNextWrite;
    };
    const Case cases[] = {
        {"a byte of the first record's old bytes flipped, then started", 0, 200, false},
        {"a byte of the first record's magic number flipped, then started", 0, 1, false},
        {"a byte of the first record's length flipped, then written", 0, 9, true},
        {"a byte of the second record's head flipped, then written", 1, 30, true},
        {"the journal cut in the last record, then started", 2, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = freshDir(QStringLiteral("damaged"));
        const QStringList paths = killedTogether(dir);
        const QString journalFile = onlyJournal(journal);
        const std::vector<StoredRecord> stored = recordsOf(journalFile);
        ASSERT_EQ(stored.size(), 3u);
        const StoredRecord &hit = stored[size_t(c.record)];
        const QString damagedPath = QFile::decodeName(hit.undo.path);
        {
            QFile file(journalFile);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            if (c.at < 0) {
                ASSERT_TRUE(file.resize(hit.at + hit.length / 2));
            } else {
                file.seek(hit.at + c.at);
                char byte = 0;
                ASSERT_TRUE(file.getChar(&byte));
                file.seek(hit.at + c.at);
                file.putChar(char(byte ^ 0x20));
            }
        }
        const QByteArray torn = contentOf(damagedPath);
        ASSERT_FALSE(torn == kOld);
        logged.clear();
        if (c.byNextWrite) {
            // The next writer of the damaged record's file sets it aside
            // before it writes: the torn bytes stay on record for a person.
            SafeFile file;
            ASSERT_TRUE(file.open(damagedPath, optionsFor(Kind::InPlace))) << file.errorText().toStdString();
            EXPECT_TRUE(file.read(0, file.size()) == torn);
            EXPECT_EQ(setAside().size(), 1);
        }
        recoverJournals();
        for (const QString &path : paths) {
            if (path == damagedPath)
                EXPECT_TRUE(contentOf(path) == torn) << "a record that cannot be read was applied";
            else
                EXPECT_TRUE(contentOf(path) == kOld) << path.toStdString() << " was not put back";
        }
        ASSERT_EQ(setAside().size(), 1);
        ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
        EXPECT_TRUE(logged[0].contains(QLatin1String("no record that can be read")))
            << logged[0].toStdString();
        EXPECT_TRUE(logged[0].contains(setAside()[0])) << logged[0].toStdString();
        // What was set aside holds the damaged bytes and proves itself.
        const QString aside = journal + u'/' + setAside()[0];
        const std::vector<StoredRecord> kept = recordsOf(aside);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].kind, StoredRecord::Aside);
        EXPECT_GE(kept[0].length, c.at < 0 ? hit.length / 2 : hit.length);
        // Once: the next start sets nothing aside again and tells nothing.
        recoverJournals();
        EXPECT_EQ(records(), QStringList());
        EXPECT_EQ(setAside().size(), 1);
        EXPECT_EQ(logged.size(), 1);
        QDir(journal).removeRecursively();
        QDir().mkpath(journal);
    }
}

// What a kill leaves of a record being written (its change had not begun)
// and what a power cut leaves (zeros) are no damage: nothing is set aside.
TEST_F(JournalRecoveryTest, WhatAKillOrAPowerCutLeavesOfARecordBeingWrittenIsNoDamage)
{
    for (const bool zeros : {false, true}) {
        SCOPED_TRACE(zeros ? "zeros after the records" : "a record cut short");
        const QString dir = freshDir(QStringLiteral("tail"));
        const QStringList paths = killedTogether(dir);
        const QString journalFile = onlyJournal(journal);
        const std::vector<StoredRecord> stored = recordsOf(journalFile);
        ASSERT_EQ(stored.size(), 3u);
        QFile file(journalFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (zeros) {
            file.seek(file.size());
            file.write(QByteArray(5000, '\0'));
        } else {
            // A fourth record of a file whose change never began: no name
            // of it leads to the journal.
            UndoRecord u = stored[0].undo;
            u.file.inode += 1000000;
            const QByteArray head = undoHead(u);
            RecordWriter writer(file.handle(), file.size(), StoredRecord::Undo, head, 1 << 20);
            ASSERT_TRUE(writer.add(QByteArray(4096, 'x').constData(), 4096));
            ASSERT_FALSE(writer.finish()); // cut short
        }
        file.close();
        logged.clear();
        recoverJournals();
        for (const QString &path : paths)
            EXPECT_TRUE(contentOf(path) == kOld) << path.toStdString();
        EXPECT_EQ(setAside(), QStringList());
        EXPECT_EQ(logged, QStringList());
        EXPECT_EQ(entries(journal), QStringList());
    }
}

// The killed writer left its old time (or, cut off while writing, a time of
// its own); another program's edit after the kill, outside what the record
// covers, keeps the time it gave the file, so a check by time sees it.
TEST_F(JournalRecoveryTest, AnEditOutsideARecordsRangesKeepsItsTime)
{
    const timespec edited{1500000000, 123456789};
    for (const bool torn : {false, true}) {
        for (const bool byNextWrite : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (torn ? "torn" : "whole") << (byNextWrite ? ", then written" : ", then started"));
            const QString path =
                makeFile(freshDir(QStringLiteral("edited")) + QStringLiteral("/song.mp3"), kOld);
            killedChange(path, Kind::InPlace, torn);
            tear(path, 10, "TITLE"); // another program's edit, before the record's ranges
            ASSERT_TRUE(setModificationTime(path, edited));
            logged.clear();
            if (byNextWrite) {
                SafeFile file;
                ASSERT_TRUE(file.open(path));
                EXPECT_TRUE(sameTime(path, edited));
            }
            recoverJournals();
            const QByteArray expected = (torn ? kOld : newContent(Kind::InPlace)).left(10) + "TITLE" +
                                        (torn ? kOld : newContent(Kind::InPlace)).mid(15);
            EXPECT_TRUE(contentOf(path) == expected);
            EXPECT_TRUE(sameTime(path, edited));
            EXPECT_EQ(entries(journal), QStringList());
        }
    }
}

// A writer killed once its record was made, before any of its bytes
// reached the file: the next start writes nothing into the file (a write of
// the same bytes would still move its times, on an SMB share seconds later,
// and look like another program's edit to whoever read it before).
TEST_F(JournalRecoveryTest, AFileNothingOfAKilledChangeReachedIsNotWritten)
{
    const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
    bool stopped = false;
    killAt(safewrite::Journaled, stopped);
    EXPECT_FALSE(change(path, Kind::InPlace));
    setWriteSeam(nullptr);
    ASSERT_TRUE(stopped);
    ASSERT_FALSE(records().isEmpty());
    // What it asks of the disk for the file: a write of bytes ends with its sync.
    QList<DiskEvent> asked;
    setDiskSeam([&](DiskEvent event, const QByteArray &file) {
        if (file.endsWith("/song.mp3"))
            asked << event;
    });
    recoverJournals();
    setDiskSeam(nullptr);
    EXPECT_TRUE(contentOf(path) == kOld);
    EXPECT_TRUE(sameTime(path));
    EXPECT_EQ(asked, QList<DiskEvent>());
    EXPECT_EQ(records(), QStringList());
}

// Only the newest of what was set aside stays; names this layer did not
// make as its own records stay whatever their age.
TEST_F(JournalRecoveryTest, WhatIsSetAsideIsKeptBoundedAndOnlyOwnRecordsGo)
{
    const int made = 105;
    for (int i = 0; i < made; ++i) {
        const QString name = journal + QStringLiteral("/aside-1-%1-x-0").arg(i);
        const int fd =
            ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        AsideRecord a;
        a.reason = "test";
        RecordWriter writer(fd, 0, StoredRecord::Aside, asideHead(a), 3);
        ASSERT_TRUE(writer.add("abc", 3) && writer.finish());
        ::close(fd);
        ASSERT_TRUE(setModificationTime(name, timespec{1600000000 + i, 0}));
    }
    // A person's notes, older than all, and bytes that are no record of ours.
    makeFile(journal + QStringLiteral("/aside-notes.txt"), "what I found");
    makeFile(journal + QStringLiteral("/aside-1-999-x-0"), "not a record");
    for (const QString &name : {QStringLiteral("/aside-notes.txt"), QStringLiteral("/aside-1-999-x-0")})
        ASSERT_TRUE(setModificationTime(journal + name, timespec{1500000000, 0}));
    recoverJournals();
    const QStringList left = setAside();
    EXPECT_EQ(left.size(), 102);
    EXPECT_TRUE(left.contains(QStringLiteral("aside-notes.txt")));
    EXPECT_TRUE(left.contains(QStringLiteral("aside-1-999-x-0")));
    for (int i = 0; i < made; ++i)
        EXPECT_EQ(left.contains(QStringLiteral("aside-1-%1-x-0").arg(i)), i >= made - 100) << i;
}

// Notices reach the sink a program sets (its own log), also those made
// before it was set, each once.
TEST_F(JournalRecoveryTest, NoticesReachTheProgramsOwnLogOnce)
{
    QStringList sunk;
    // What other tests left waiting goes first.
    setJournalNotices([](const QString &) {});
    setJournalNotices(nullptr);
    const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
    killedChange(path, Kind::InPlace, true);
    tear(path, 4010, "another program's edit");
    recoverJournals(); // before the program knows its log
    setJournalNotices([&](const QString &notice) { sunk << notice; });
    ASSERT_EQ(sunk.size(), 1) << sunk.join(u'\n').toStdString();
    EXPECT_TRUE(sunk[0].contains(QLatin1String("was not put back")));
    const QString other = makeFile(folder + QStringLiteral("/other.mp3"), kOld);
    killedChange(other, Kind::InPlace, true);
    tear(other, 4010, "another program's edit");
    recoverJournals();
    recoverJournals();
    setJournalNotices(nullptr);
    ASSERT_EQ(sunk.size(), 2) << sunk.join(u'\n').toStdString();
    EXPECT_TRUE(sunk[1].contains(QLatin1String("other.mp3")));
    EXPECT_EQ(logged.size(), 2); // standard error too
}

// A stick whose files no identity tells apart (FAT) is swapped for another
// after a writer was killed while its file was torn: the file is missing
// from the folder there, which proves nothing of the stick it was on. Its
// record is kept, and once the stick is back the file is made whole.
TEST_F(JournalRecoveryTest, ARecordWhoseFileIsMissingWaitsUntilItsStickIsBack)
{
    FuseImageDisk stick(FuseImageDisk::Kind::Fat, 8 << 20);
    if (!stick.mounted())
        GTEST_SKIP() << stick.reason().toStdString();
    const QString path = makeFile(stick.path() + QStringLiteral("/song.mp3"), kOld);
    killedChange(path, Kind::InPlace, true);
    ASSERT_TRUE(stick.swapForAnother()) << stick.reason().toStdString();
    recoverJournals();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(setAside(), QStringList());
    EXPECT_FALSE(records().isEmpty());
    ASSERT_TRUE(stick.mountThroughAnotherDevice()) << stick.reason().toStdString();
    recoverJournals();
    EXPECT_TRUE(contentOf(path) == kOld);
    EXPECT_EQ(records(), QStringList());
    EXPECT_EQ(setAside(), QStringList());
}

} // namespace
} // namespace tvl::safewrite
