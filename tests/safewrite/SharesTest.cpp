// Changes on the shares a station mounts from a file server: through sshfs
// (whose hard links show another inode number than the file they name)
// and, as an SMB share, through smbnetfs (which refuses to rename or
// remove a file that is open). Each kind of change finishes on its first
// run and leaves nothing beside the file; a writer killed at any step, the
// share then mounted again, leaves every file whole, and the next write
// works; and where the data folder lies on the share, its journal with it,
// what a kill leaves there goes at the next start.
#include "tests/safewrite/SafeWriteTest.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WriteSteps.h"

#include <QDir>

#include <gtest/gtest.h>
#include <iostream>

namespace tvl::safewrite {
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

class SharesTest : public SafeWriteTest {
protected:
    static bool change(const QString &path, Kind kind, QString &why)
    {
        SafeFile file;
        const bool done = file.open(path, optionsFor(kind)) && describe(file, kind) && file.commit();
        why = file.errorText();
        return done;
    }
    // body for each share in turn, mounted afresh; one that cannot be
    // mounted is skipped, saying why.
    template <class Body> void onEachShare(Body body)
    {
        for (const FuseFileSystem::Kind fs : FuseFileSystem::kShareKinds) {
            SCOPED_TRACE(FuseFileSystem::nameOf(fs));
            FuseFileSystem share(fs);
            if (!share.mounted()) {
                std::cout << "[ skipped  ] " << FuseFileSystem::nameOf(fs) << ": "
                          << share.reason().toStdString() << std::endl;
                continue;
            }
            body(share, fs);
        }
    }
    // Nothing but names: FUSE keeps a file removed while open under a
    // hidden name until the driver hears of its close.
    static void expectOnly(const QString &dir, const QStringList &names)
    {
        waitUntil([&] { return entries(dir) == names; }, 10000);
        EXPECT_EQ(entries(dir), names);
    }
};

TEST_F(SharesTest, EachChangeIsMadeOnItsFirstRunAndLeavesNothingBeside)
{
    onEachShare([&](FuseFileSystem &share, FuseFileSystem::Kind) {
        int round = 0;
        for (const ChangeKind &k : kKinds) {
            SCOPED_TRACE(k.name);
            const QString dir = share.path() + QStringLiteral("/c") + QString::number(++round);
            ASSERT_TRUE(QDir().mkpath(dir));
            const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
            QString why;
            EXPECT_TRUE(change(path, k.kind, why)) << why.toStdString();
            EXPECT_TRUE(contentOf(path) == newContent(k.kind));
            expectOnly(dir, {QStringLiteral("song.mp3")});
        }
        // A file that was not there, as a first start provides a data folder.
        QString why;
        const QString made = share.path() + QStringLiteral("/tavolier4.ini");
        EXPECT_TRUE(writeWholeFile(made, "[Settings]\n", &why)) << why.toStdString();
        EXPECT_EQ(contentOf(made), QByteArray("[Settings]\n"));
        EXPECT_TRUE(writeWholeFile(made, "[Settings]\nDbName=x\n", &why)) << why.toStdString();
        EXPECT_EQ(contentOf(made), QByteArray("[Settings]\nDbName=x\n"));
        expectOnly(share.path(), {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3"),
                                  QStringLiteral("tavolier4.ini")});
        EXPECT_EQ(records(), QStringList());
    });
}

TEST_F(SharesTest, AKilledChangeIsMadeWholeAfterTheShareWasMountedAgain)
{
    onEachShare([&](FuseFileSystem &share, FuseFileSystem::Kind) {
        int round = 0;
        for (const ChangeKind &k : kKinds) {
            for (const auto &s : kWriteSteps) {
                SCOPED_TRACE(testing::Message() << k.name << ", killed " << s.name);
                const QString dir = share.path() + QStringLiteral("/r") + QString::number(++round);
                ASSERT_TRUE(QDir().mkpath(dir));
                const QString path = makeFile(dir + QStringLiteral("/song.mp3"), kOld);
                bool stopped = false;
                killAt(s.step, stopped);
                QString why;
                const bool done = change(path, k.kind, why);
                EXPECT_EQ(done, !stopped) << why.toStdString();
                setWriteSeam(nullptr);
                ASSERT_TRUE(share.mountThroughAnotherDevice()) << share.reason().toStdString();
                recoverJournals();
                const QByteArray left = contentOf(path);
                EXPECT_TRUE(left == kOld || left == newContent(k.kind))
                    << left.size() << " bytes, " << left.left(40).toStdString();
                expectOnly(dir, {QStringLiteral("song.mp3")});
                EXPECT_EQ(records(), QStringList());
                EXPECT_EQ(setAside(), QStringList());
                EXPECT_TRUE(change(path, Kind::Whole, why)) << why.toStdString();
                EXPECT_TRUE(contentOf(path) == newContent(Kind::Whole));
            }
        }
    });
}

// The data folder on the share, its journal folder with it. A journal
// keeps each record's name by a hard link, which an SMB share through
// smbnetfs does not make: there a change in place fails, naming why (the
// data folder's programs then keep their journal in the user's own
// folder), and leaves no journal behind.
TEST_F(SharesTest, AJournalOnTheShareLeftByAKillGoesAtTheNextStart)
{
    onEachShare([&](FuseFileSystem &share, FuseFileSystem::Kind fs) {
        const bool links = fs == FuseFileSystem::Kind::Sshfs;
        journal = share.path() + QStringLiteral("/Journal");
        ASSERT_TRUE(QDir().mkpath(journal));
        setJournalFolder(journal);
        int round = 0;
        for (const Kind kind : {Kind::InPlace, Kind::Whole, Kind::Moving}) {
            for (const auto &s : kWriteSteps) {
                SCOPED_TRACE(testing::Message() << (kind == Kind::Moving ? "replaced" : "in place")
                                                << (kind == Kind::Whole ? ", a whole new content" : "")
                                                << ", killed " << s.name);
                const QString path =
                    makeFile(share.path() + QStringLiteral("/song%1.mp3").arg(++round), kOld);
                bool stopped = false;
                killAt(s.step, stopped);
                QString why;
                change(path, kind, why);
                setWriteSeam(nullptr);
                recoverJournals();
                const QByteArray left = contentOf(path);
                EXPECT_TRUE(left == kOld || left == newContent(kind));
                EXPECT_EQ(change(path, Kind::Whole, why), links) << why.toStdString();
                EXPECT_TRUE(links || why.contains(QLatin1String("Cannot write the journal")));
                expectOnly(journal, {});
            }
        }
        QStringList names{QStringLiteral("Journal")};
        for (int i = 1; i <= round; ++i)
            names << QStringLiteral("song%1.mp3").arg(i);
        names.sort();
        expectOnly(share.path(), names);
        setJournalFolder(folder);
    });
}

} // namespace
} // namespace tvl::safewrite
