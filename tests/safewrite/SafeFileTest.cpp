// The safe-write layer: a kill or a full disk at every step leaves a file
// wholly old or wholly new with its own time, and the next start or the next
// write makes whole what a kill left; two writers of one file never lose a
// change; files with several names, in folders that take no new file, or
// with extended attributes are changed in place; a batch syncs its files
// together and a second writer of one of them waits for it.
#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/SyncBatch.h"
#include "platform/safewrite/WriteJournal.h"
#include "platform/shell/Shell.h"
#include "tests/safewrite/SafeWriteTest.h"
#include "tests/support/WriteSteps.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace tvl::safewrite {
namespace {

using Step = SafeFile::Step;
using namespace test;

SafeFile::Options keepingTime()
{
    SafeFile::Options options;
    options.keepTime = true;
    return options;
}

class SafeFileTest : public SafeWriteTest {};

TEST_F(SafeFileTest, AKillAtEveryStepLeavesTheFileOldOrNewAndTheNextStartOrWriteMakesItWhole)
{
    struct Case {
        const char *name;
        Kind kind;
        bool twoNames; // a second hard link: changed in place whatever the kind
        bool torn;     // only part of what was written reached the disk
    };
    const Case cases[] = {
        {"in place", Kind::InPlace, false, false},
        {"in place, torn", Kind::InPlace, false, true},
        {"moving", Kind::Moving, false, false},
        {"moving, two names", Kind::Moving, true, false},
        {"moving, two names, torn", Kind::Moving, true, true},
        {"written over", Kind::Whole, false, false},
        {"written over, torn", Kind::Whole, false, true},
    };
    for (const Case &c : cases) {
        for (const auto &s : test::kWriteSteps) {
            for (const bool byNextWrite : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", killed " << s.name
                             << (byNextWrite ? ", then written again" : ", then started again"));
                const QString dir = test::freshDir(QStringLiteral("kill"));
                const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
                const QString other = dir + QStringLiteral("/other name.mp3");
                if (c.twoNames) {
                    ASSERT_EQ(
                        ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
                }
                const QByteArray fresh = newContent(c.kind);
                bool stopped = false;
                killAt(s.step, stopped);
                SafeFile::Error error = SafeFile::NoError;
                const bool done = change(path, c.kind, &error);
                setWriteSeam(nullptr);
                EXPECT_EQ(done, !stopped);
                EXPECT_EQ(error, stopped ? SafeFile::Killed : SafeFile::NoError);
                const QByteArray left = contentOf(path);
                EXPECT_TRUE(left == kOld || left == fresh);
                EXPECT_TRUE(sameTime(path));
                const bool torn = c.torn && stopped && left == fresh;
                if (torn) {
                    // The first half of the new bytes reached the disk, the rest is old.
                    const qint64 from = c.kind == Kind::InPlace ? 4000 : 0;
                    ASSERT_GT(left.size(), from + 200);
                    tear(path, from + 100, kOld.mid(from + 100, 100));
                }

                if (byNextWrite) {
                    // The next writer makes the file whole before it reads it.
                    SafeFile next;
                    ASSERT_TRUE(next.open(path, keepingTime()));
                    EXPECT_TRUE(next.read(0, next.size()) == (torn ? kOld : left));
                    ASSERT_TRUE(next.write(fresh) && next.commit());
                    EXPECT_TRUE(contentOf(path) == fresh);
                } else {
                    recoverJournals();
                    EXPECT_TRUE(contentOf(path) == (torn ? kOld : left));
                }
                EXPECT_TRUE(sameTime(path));
                EXPECT_EQ(entries(dir), c.twoNames ? (QStringList{QStringLiteral("other name.mp3"),
                                                                  QStringLiteral("song.mp3")})
                                                   : QStringList{QStringLiteral("song.mp3")});
                // A kill after the rename leaves the journal of the file that
                // was replaced: the next start lets it go.
                recoverJournals();
                EXPECT_EQ(entries(journal), QStringList());
                if (c.twoNames) {
                    EXPECT_TRUE(contentOf(other) == contentOf(path));
                }
            }
        }
    }
}

TEST_F(SafeFileTest, AFailureAtEveryStepLeavesTheOldFileAndNothingBeside)
{
    for (const Kind kind : {Kind::InPlace, Kind::Moving, Kind::Whole}) {
        for (const auto &s : test::kWriteSteps) {
            SCOPED_TRACE(testing::Message() << "kind " << int(kind) << ", " << s.name);
            const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
            bool failed = false;
            setWriteSeam([&](Step step, const QString &) {
                if (step != s.step)
                    return SeamAction::Go;
                failed = true;
                return SeamAction::Fail;
            });
            SafeFile::Error error = SafeFile::NoError;
            const bool done = change(path, kind, &error);
            setWriteSeam(nullptr);
            // Once the change is placed nothing can fail any more.
            const bool complete = !failed || s.step == Step::Placed;
            EXPECT_EQ(done, complete);
            EXPECT_EQ(error, complete ? SafeFile::NoError : SafeFile::CannotWrite);
            EXPECT_TRUE(contentOf(path) == (complete ? newContent(kind) : kOld));
            EXPECT_TRUE(sameTime(path));
            EXPECT_EQ(entries(folder), QStringList{QStringLiteral("song.mp3")});
            EXPECT_EQ(entries(journal), QStringList());
        }
    }

    // A step that failed ends the change: a commit after it changes nothing.
    const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
    SafeFile file;
    ASSERT_TRUE(file.open(path));
    ASSERT_TRUE(file.write(QByteArray("new start")));
    EXPECT_FALSE(file.copy(10, kOld.size())); // beyond the end
    EXPECT_EQ(file.error(), SafeFile::CannotWrite);
    EXPECT_FALSE(file.commit());
    EXPECT_FALSE(file.commit());
    EXPECT_TRUE(contentOf(path) == kOld);
    EXPECT_TRUE(sameTime(path));
}

// Two writers of one file, each adding one to a counter at the file's end:
// the second must wait for the first and count on from its result, at
// whatever step the first stands when the second comes.
TEST_F(SafeFileTest, TwoWritersOfOneFileNeverLoseAChange)
{
    auto counter = [](const QString &path) { return contentOf(path).right(8).toLongLong(); };
    auto count = [&](const QString &path, Kind kind, SyncBatch *batch, SafeFile::Error *error) {
        SafeFile file;
        if (!file.open(path))
            return (*error = file.error(), false);
        const QByteArray next =
            QByteArray::number(file.read(file.size() - 8, 8).toLongLong() + 1).rightJustified(8, '0');
        const bool described = (kind == Kind::Moving ? file.write(QByteArray("+")) : true) &&
                               file.copy(0, file.size() - 8) && file.write(next);
        const bool done = described && (batch ? file.commit(*batch) : file.commit());
        *error = file.error();
        return done;
    };
    struct Case {
        const char *name;
        Kind kind;
        Step firstStandsAt; // Waiting: the first waits in a batch of this program
        bool secondGivesUp;
    };
    const Case cases[] = {
        {"in place, locked", Kind::InPlace, Step::Locked, false},
        {"in place, on record", Kind::InPlace, Step::Journaled, false},
        {"in place, written", Kind::InPlace, Step::Written, false},
        {"in place, synced", Kind::InPlace, Step::Synced, false},
        {"moving, locked", Kind::Moving, Step::Locked, false},
        {"moving, new file made", Kind::Moving, Step::Written, false},
        {"moving, synced", Kind::Moving, Step::Synced, false},
        {"in place, the second gives up", Kind::InPlace, Step::Written, true},
        {"moving, in a batch", Kind::Moving, Step::Waiting, false},
        {"in place, in a batch", Kind::InPlace, Step::Waiting, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            makeFile(folder + QStringLiteral("/counted.mp3"), QByteArray(1000, 'x') + "00000000");
        std::mutex mutex;
        std::condition_variable moved;
        bool firstStands = false, secondWaits = false;
        std::thread::id first;
        setWriteSeam([&](Step step, const QString &) {
            std::unique_lock lock(mutex);
            if (std::this_thread::get_id() != first && step == Step::Waiting) {
                secondWaits = true;
                moved.notify_all();
                return c.secondGivesUp ? SeamAction::Fail : SeamAction::Go;
            }
            if (std::this_thread::get_id() == first && step == c.firstStandsAt && !firstStands) {
                firstStands = true;
                moved.notify_all();
                // Goes on once the second writer waits for it (or after a
                // generous deadline, which the checks below then show).
                moved.wait_for(lock, std::chrono::seconds(20), [&] { return secondWaits; });
            }
            return SeamAction::Go;
        });
        SafeFile::Error firstError = SafeFile::NoError, secondError = SafeFile::NoError;
        bool firstDone = false, secondDone = false;
        SyncBatch batch;
        if (c.firstStandsAt == Step::Waiting) {
            // Its change waits in a batch, the file still locked: the second
            // writer has the batch synced first.
            firstDone = count(path, c.kind, &batch, &firstError);
            secondDone = count(path, c.kind, nullptr, &secondError);
            const QList<SyncBatch::Outcome> outcomes = batch.sync();
            ASSERT_EQ(outcomes.size(), 1);
            EXPECT_TRUE(outcomes[0].ok()) << outcomes[0].errorText.toStdString();
        } else {
            std::thread a([&] {
                {
                    std::lock_guard lock(mutex);
                    first = std::this_thread::get_id();
                }
                firstDone = count(path, c.kind, nullptr, &firstError);
            });
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(moved.wait_for(lock, std::chrono::seconds(20), [&] { return firstStands; }));
            }
            std::thread b([&] { secondDone = count(path, c.kind, nullptr, &secondError); });
            a.join();
            b.join();
            EXPECT_TRUE(secondWaits) << "the writers did not meet";
        }
        setWriteSeam(nullptr);
        EXPECT_TRUE(firstDone) << int(firstError);
        EXPECT_EQ(secondDone, !c.secondGivesUp) << int(secondError);
        EXPECT_EQ(secondError, c.secondGivesUp ? SafeFile::Busy : SafeFile::NoError);
        EXPECT_EQ(counter(path), c.secondGivesUp ? 1 : 2);
        EXPECT_EQ(contentOf(path).size(), 1008 + (c.kind == Kind::Moving ? (c.secondGivesUp ? 1 : 2) : 0));
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("counted.mp3")});
        QFile::remove(path);
    }
}

TEST_F(SafeFileTest, FilesWithSeveralNamesOrInFoldersThatTakeNoNewFileAreChangedInPlace)
{
    const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
    const QString other = folder + QStringLiteral("/other name.mp3");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    const QString lonely = makeFile(folder + QStringLiteral("/lonely.mp3"), kOld);
    const quint64 shared = inodeOf(path);
    const quint64 single = inodeOf(lonely);

    ASSERT_TRUE(change(other, Kind::Moving));
    EXPECT_TRUE(contentOf(path) == newContent(Kind::Moving));
    EXPECT_TRUE(contentOf(other) == newContent(Kind::Moving));
    EXPECT_EQ(inodeOf(path), shared);
    EXPECT_TRUE(sameTime(path));

    // CI runs as root, where a folder's mode stops nothing: the seam refuses.
    setWriteSeam([](Step step, const QString &) {
        return step == Step::Beside ? SeamAction::Refuse : SeamAction::Go;
    });
    ASSERT_TRUE(change(lonely, Kind::Moving));
    setWriteSeam(nullptr);
    EXPECT_TRUE(contentOf(lonely) == newContent(Kind::Moving));
    EXPECT_EQ(inodeOf(lonely), single);
    EXPECT_TRUE(sameTime(lonely));
    EXPECT_EQ(entries(folder).size(), 3);
    EXPECT_EQ(entries(journal), QStringList());

    // What stays refused: a read-only file, no file, a link that leads nowhere.
    const QString locked = makeFile(folder + QStringLiteral("/locked.mp3"), kOld);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup);
    const QString dangling = folder + QStringLiteral("/dangling.mp3");
    ASSERT_EQ(::symlink("nowhere.mp3", QFile::encodeName(dangling).constData()), 0);
    QDir().mkpath(folder + QStringLiteral("/folder.mp3"));
    const struct {
        QString path;
        SafeFile::Error error;
        const char *reason;
    } refused[] = {
        {locked, SafeFile::Refused, "read-only"},
        {folder + QStringLiteral("/folder.mp3"), SafeFile::Refused, "Not a file"},
        {dangling, SafeFile::NotFound, "No file"},
        {folder + QStringLiteral("/missing.mp3"), SafeFile::NotFound, "No file"},
    };
    for (const auto &r : refused) {
        SafeFile file;
        EXPECT_FALSE(file.open(r.path)) << r.path.toStdString();
        EXPECT_EQ(file.error(), r.error) << r.path.toStdString();
        EXPECT_TRUE(file.errorText().contains(QLatin1String(r.reason))) << file.errorText().toStdString();
    }
    EXPECT_TRUE(contentOf(locked) == kOld);
}

TEST_F(SafeFileTest, ExtendedAttributesPermissionsAndALinkAreKept)
{
    const QString dir = test::freshDir(QStringLiteral("attributes"));
    const QString real = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
    const QString link = dir + QStringLiteral("/link.mp3");
    ASSERT_TRUE(QFile::link(real, link));
    const QByteArray value("Studio B, take 3");
    if (::setxattr(QFile::encodeName(real).constData(), "user.tavolier.note", value.constData(),
                   size_t(value.size()), 0) != 0)
        GTEST_SKIP() << "the file system of " << dir.toStdString()
                     << " keeps no user attributes: " << std::strerror(errno);
    for (const Kind kind : {Kind::Moving, Kind::InPlace}) {
        ASSERT_TRUE(change(link, kind));
        char read[64] = {};
        const ssize_t n =
            ::getxattr(QFile::encodeName(real).constData(), "user.tavolier.note", read, sizeof read);
        EXPECT_EQ(QByteArray(read, int(qMax<ssize_t>(n, 0))), value);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(sameTime(real));
    }
}

// A batch that keeps its journal (a job noting one change after another)
// writes every change's undo into one journal; a change that ended is never
// undone by it, even where another program wrote the file since and a later
// change of the batch was stopped as by a kill.
TEST_F(SafeFileTest, AKeptJournalServesEverySyncAndNeverUndoesAnEndedChange)
{
    const QString first = makeFile(folder + QStringLiteral("/first.mp3"), kOld);
    const QString second = makeFile(folder + QStringLiteral("/second.mp3"), kOld);
    SyncBatch batch(SyncBatch::Journals::Kept);
    QStringList journals;
    for (const QString &path : {first, second}) {
        SafeFile file;
        ASSERT_TRUE(file.open(path, keepingTime()));
        ASSERT_TRUE(describe(file, Kind::InPlace));
        ASSERT_TRUE(file.commitNow(batch)) << file.errorText().toStdString();
        EXPECT_TRUE(contentOf(path) == newContent(Kind::InPlace));
        journals << records();
    }
    ASSERT_EQ(journals.size(), 2);
    EXPECT_EQ(journals[0], journals[1]); // one journal, and no file's name in it any more
    EXPECT_TRUE(journals[0].startsWith(QStringLiteral("j-")));

    const QByteArray theirs = QByteArray("another program's bytes ").repeated(200);
    makeFile(first, theirs);
    bool stopped = false;
    killAt(Journaled, stopped);
    SafeFile killed;
    ASSERT_TRUE(killed.open(second, keepingTime()));
    ASSERT_TRUE(killed.write(QByteArray("never written ").repeated(40)));
    EXPECT_FALSE(killed.commitNow(batch));
    setWriteSeam(nullptr);
    ASSERT_TRUE(stopped);

    recoverJournals();
    EXPECT_TRUE(contentOf(first) == theirs);
    EXPECT_TRUE(contentOf(second) == newContent(Kind::InPlace));
    EXPECT_EQ(setAside(), QStringList());
    EXPECT_EQ(entries(journal), QStringList());
}

// A file changed in place under a kept journal and then replaced whole by
// a new file beside (a job's record noted to, then saved anew): stopped as
// by a kill once the new file stands at the name, the next start leaves it
// as it is. The record of the change in place had ended before the new
// file was begun; it is not judged against the file that replaced it.
TEST_F(SafeFileTest, AnEndedChangeOfAKeptJournalIsNotJudgedAgainstTheFileThatReplacedIt)
{
    const QString path = makeFile(folder + QStringLiteral("/.Rollwarden.record"), kOld);
    SyncBatch batch(SyncBatch::Journals::Kept);
    {
        SafeFile noted;
        ASSERT_TRUE(noted.open(path, keepingTime()));
        ASSERT_TRUE(describe(noted, Kind::InPlace));
        ASSERT_TRUE(noted.commitNow(batch)) << noted.errorText().toStdString();
    }
    const quint64 changedInPlace = inodeOf(path);
    const QByteArray whole = QByteArray("the whole record anew\n").repeated(150);
    bool stopped = false;
    killAt(Placed, stopped);
    SafeFile saved;
    ASSERT_TRUE(saved.open(path, SafeFile::Options()));
    ASSERT_TRUE(saved.write(whole));
    saved.commitNow(batch);
    setWriteSeam(nullptr);
    ASSERT_TRUE(stopped);
    ASSERT_NE(inodeOf(path), changedInPlace); // the new file stands at the name

    recoverJournals();
    EXPECT_TRUE(contentOf(path) == whole);
    EXPECT_EQ(setAside(), QStringList());
    EXPECT_EQ(entries(journal), QStringList());
}

// A kept journal that has grown starts anew once nothing in it counts; a
// change after that is undone from it as from any journal.
TEST_F(SafeFileTest, AKeptJournalThatGrewStartsAnewAndStillUndoesAKilledChange)
{
    SyncBatch batch(SyncBatch::Journals::Kept);
    qint64 largest = 0;
    qint64 first = 0; // the journal with one change's record
    for (int i = 0; i < 400; ++i) {
        const QString path = makeFile(folder + QStringLiteral("/f%1.m3u").arg(i), kOld);
        SafeFile file;
        ASSERT_TRUE(file.open(path, optionsFor(Kind::Whole)));
        ASSERT_TRUE(describe(file, Kind::Whole));
        ASSERT_TRUE(file.commitNow(batch)) << file.errorText().toStdString();
        ASSERT_EQ(records().size(), 1);
        largest = qMax(largest, QFileInfo(journal + u'/' + records().front()).size());
        if (i == 0)
            first = largest;
    }
    // 400 changes' records make megabytes; it never held half of them.
    ASSERT_GT(400 * first, 2 << 20);
    EXPECT_LT(largest, 400 * first / 2);

    const QString last = folder + QStringLiteral("/f0.m3u");
    bool stopped = false;
    killAt(Written, stopped);
    SafeFile killed;
    ASSERT_TRUE(killed.open(last, optionsFor(Kind::Whole)));
    ASSERT_TRUE(killed.write(QByteArray("killed while written ").repeated(300)));
    EXPECT_FALSE(killed.commitNow(batch));
    setWriteSeam(nullptr);
    ASSERT_TRUE(stopped);
    tear(last, 100, newContent(Kind::Whole).mid(100, 100)); // torn: old bytes left there
    recoverJournals();
    EXPECT_TRUE(contentOf(last) == newContent(Kind::Whole));
    EXPECT_EQ(setAside(), QStringList());
    EXPECT_EQ(entries(journal), QStringList());
}

TEST_F(SafeFileTest, ABatchSyncsItsFilesTogetherAndReportsEachByItsKey)
{
    QStringList paths;
    for (int i = 0; i < 40; ++i)
        paths << makeFile(folder + QStringLiteral("/f%1.mp3").arg(i), kOld);
    const QString fresh = folder + QStringLiteral("/new.m3u");
    SyncBatch batch;
    for (int i = 0; i < paths.size(); ++i) {
        SafeFile file;
        ASSERT_TRUE(file.open(paths[i], keepingTime()));
        ASSERT_TRUE(describe(file, i % 2 ? Kind::Moving : Kind::InPlace));
        ASSERT_TRUE(file.commit(batch, quint64(i)));
    }
    SafeFile made;
    SafeFile::Options create;
    create.create = true;
    ASSERT_TRUE(made.open(fresh, create));
    ASSERT_TRUE(made.write(QByteArray("#EXTM3U\r\n")));
    ASSERT_TRUE(made.commit(batch, 99));
    EXPECT_EQ(batch.pending(), 41);
    // Nothing changes before the batch is synced.
    EXPECT_TRUE(contentOf(paths[0]) == kOld);
    EXPECT_FALSE(QFile::exists(fresh));

    const QList<SyncBatch::Outcome> outcomes = batch.sync();
    ASSERT_EQ(outcomes.size(), 41);
    QList<quint64> keys;
    for (const SyncBatch::Outcome &o : outcomes) {
        EXPECT_TRUE(o.ok()) << o.errorText.toStdString();
        keys << o.key;
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys.back(), 99u);
    for (int i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(contentOf(paths[i]) == newContent(i % 2 ? Kind::Moving : Kind::InPlace)) << i;
        EXPECT_TRUE(sameTime(paths[i])) << i;
    }
    EXPECT_EQ(contentOf(fresh), QByteArray("#EXTM3U\r\n"));
    EXPECT_EQ(entries(folder).size(), 41);
    EXPECT_EQ(entries(journal), QStringList());
    EXPECT_TRUE(batch.sync().isEmpty());

    // A new file never takes the place of one another program made meanwhile.
    SafeFile late;
    ASSERT_TRUE(late.open(folder + QStringLiteral("/late.m3u"), create));
    ASSERT_TRUE(late.write(QByteArray("mine")));
    makeFile(folder + QStringLiteral("/late.m3u"), "theirs");
    EXPECT_FALSE(late.commit());
    EXPECT_EQ(late.error(), SafeFile::CannotReplace);
    EXPECT_EQ(contentOf(folder + QStringLiteral("/late.m3u")), QByteArray("theirs"));
}

TEST_F(SafeFileTest, TheUndoReachesTheDiskBeforeTheFileAndANewFileBeforeItsName)
{
    std::mutex mutex;
    std::vector<std::pair<DiskEvent, QByteArray>> events;
    setDiskSeam([&](DiskEvent event, const QByteArray &file) {
        std::lock_guard lock(mutex);
        events.emplace_back(event, file);
    });
    const QString song = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
    const QString other = makeFile(folder + QStringLiteral("/other.mp3"), kOld);
    ASSERT_TRUE(change(song, Kind::InPlace));
    const size_t besideFrom = events.size();
    ASSERT_TRUE(change(other, Kind::Moving));
    setDiskSeam(nullptr);

    // The first event of its kind for a file whose name begins so; -1: none.
    const auto first = [&](DiskEvent event, const QString &name) {
        const QByteArray native = QFile::encodeName(name);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].first == event && events[i].second.startsWith(native))
                return qsizetype(i);
        return qsizetype(-1);
    };
    const QString realFolder = QDir(folder).canonicalPath();
    // In place: the journal with its record, and its folder with the
    // file's new name there, are on the disk before the file is touched.
    const qsizetype journalSynced = first(DiskEvent::JournalSynced, journal + QStringLiteral("/j-"));
    const qsizetype namesSynced = first(DiskEvent::JournalFolderSynced, journal);
    const qsizetype written = first(DiskEvent::FileWritten, realFolder + QStringLiteral("/song.mp3"));
    const qsizetype synced = first(DiskEvent::FileSynced, realFolder + QStringLiteral("/song.mp3"));
    EXPECT_GE(journalSynced, 0);
    EXPECT_GE(namesSynced, 0);
    EXPECT_GE(written, 0);
    EXPECT_LT(journalSynced, written);
    EXPECT_LT(namesSynced, written);
    EXPECT_LT(written, synced);
    // Beside: the new file is whole on the disk before it takes the name;
    // the folder is synced after the rename.
    const QString made = realFolder + QStringLiteral("/.other.mp3.tavolier-new-");
    const qsizetype madeWritten = first(DiskEvent::FileWritten, made);
    const qsizetype madeSynced = first(DiskEvent::FileSynced, made);
    const qsizetype renamed = first(DiskEvent::Renamed, realFolder + QStringLiteral("/other.mp3"));
    const qsizetype folderSynced = first(DiskEvent::FolderSynced, realFolder);
    EXPECT_GE(madeWritten, 0);
    EXPECT_LT(madeWritten, madeSynced);
    EXPECT_LT(madeSynced, renamed);
    EXPECT_LT(renamed, folderSynced);
    // The record naming the new file beside is on the disk before the file
    // has a name there, so what a kill leaves of it is known.
    qsizetype recordSynced = -1;
    for (size_t i = besideFrom; i < events.size() && recordSynced < 0; ++i)
        if (events[i].first == DiskEvent::JournalSynced)
            recordSynced = qsizetype(i);
    EXPECT_GE(recordSynced, 0);
    EXPECT_LT(recordSynced, renamed);
}

// A new file (where there was none) is made without a name and named only
// once whole: a kill at any step leaves nothing beside, even before the next
// start. A replacement killed once its new file has a name beside leaves
// that name for the next start (or write) to remove, known from its record;
// a person's file whose name merely looks like one stays.
TEST_F(SafeFileTest, NothingAKilledWriterMadeBesideOutlivesTheNextStart)
{
    SafeFile::Options create;
    create.create = true;
    const QString theirs = QStringLiteral(".song.mp3.tavolier-new-mine");
    for (const auto &s : test::kWriteSteps) {
        for (const bool fresh : {true, false}) {
            for (const bool byNextWrite : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << (fresh ? "a new file" : "a replacement") << ", killed " << s.name
                             << (byNextWrite ? ", then written" : ", then started"));
                const QString dir = test::freshDir(QStringLiteral("beside"));
                const QString path = dir + QStringLiteral("/song.mp3");
                if (!fresh)
                    makeFile(path, kOld);
                makeFile(dir + u'/' + theirs, "a person's copy");
                bool stopped = false;
                killAt(s.step, stopped);
                SafeFile file;
                const bool done = file.open(path, fresh ? create : keepingTime()) &&
                                  file.write(newContent(Kind::Whole)) && file.commit();
                setWriteSeam(nullptr);
                EXPECT_EQ(done, !stopped);
                const QStringList expected = {theirs, QStringLiteral("song.mp3")};
                if (fresh) {
                    EXPECT_EQ(entries(dir), done || QFile::exists(path) ? expected : QStringList{theirs});
                }
                if (byNextWrite && QFile::exists(path)) {
                    SafeFile next;
                    ASSERT_TRUE(next.open(path, keepingTime()));
                } else {
                    recoverJournals();
                }
                if (QFile::exists(path)) {
                    EXPECT_EQ(entries(dir), expected);
                } else {
                    EXPECT_EQ(entries(dir), QStringList{theirs});
                }
                EXPECT_EQ(contentOf(dir + u'/' + theirs), QByteArray("a person's copy"));
                recoverJournals();
                EXPECT_EQ(entries(journal), QStringList());
            }
        }
    }
}

TEST_F(SafeFileTest, ANewFileNeverTakesANameThatNoLongerHoldsTheLockedFile)
{
    const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
    const QString theirs = makeFile(folder + QStringLiteral("/theirs.mp3"), "another program's file");
    bool moved = false;
    // Another program puts its own file in place while the new one is made.
    setWriteSeam([&](Step step, const QString &) {
        if (step == Step::Synced && !moved)
            moved = ::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(path).constData()) == 0;
        return SeamAction::Go;
    });
    SafeFile::Error error = SafeFile::NoError;
    EXPECT_FALSE(change(path, Kind::Moving, &error));
    ASSERT_TRUE(moved);
    EXPECT_EQ(error, SafeFile::ChangedMeanwhile);
    EXPECT_EQ(contentOf(path), QByteArray("another program's file"));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("song.mp3")});
}

TEST_F(SafeFileTest, AJournalThatCannotBeMadeStopsOnlyAChangeThatNeedsOne)
{
    // A file stands where the journal folder would be.
    setJournalFolder(makeFile(folder + QStringLiteral("/Journal"), "not a folder"));
    const QString moving = makeFile(folder + QStringLiteral("/moving.mp3"), kOld);
    const QString inPlace = makeFile(folder + QStringLiteral("/in place.mp3"), kOld);
    QString error;
    // A new file is named only once whole, at its place: it needs no record.
    EXPECT_TRUE(writeWholeFile(folder + QStringLiteral("/settings.ini"), "[Global]\r\n", &error))
        << error.toStdString();
    // A replacement gets a name beside its file first, which a record must
    // name before: without one it is not made, and the file stays.
    SafeFile::Error refused = SafeFile::NoError;
    EXPECT_FALSE(change(moving, Kind::Moving, &refused));
    EXPECT_EQ(refused, SafeFile::CannotWrite);
    EXPECT_TRUE(contentOf(moving) == kOld);
    EXPECT_TRUE(sameTime(moving));
    SafeFile file;
    ASSERT_TRUE(file.open(inPlace, optionsFor(Kind::InPlace)) && describe(file, Kind::InPlace));
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.error(), SafeFile::CannotWrite);
    EXPECT_TRUE(file.errorText().contains(QLatin1String("journal"))) << file.errorText().toStdString();
    EXPECT_TRUE(contentOf(inPlace) == kOld);
    EXPECT_TRUE(sameTime(inPlace));
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("Journal"), QStringLiteral("in place.mp3"),
                                            QStringLiteral("moving.mp3"), QStringLiteral("settings.ini")}));
}

TEST_F(SafeFileTest, JournalsWrittenBeforeTheDataFolderIsKnownAreRecoveredWithIt)
{
    setJournalFolder(earlyJournalFolder());
    const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
    killedChange(path, Kind::InPlace, true);
    setJournalFolder(journal); // the program has found its data folder
    EXPECT_TRUE(contentOf(path) == kOld);
    EXPECT_TRUE(sameTime(path));
    EXPECT_EQ(entries(earlyJournalFolder()), QStringList());
}

} // namespace
} // namespace tvl::safewrite
