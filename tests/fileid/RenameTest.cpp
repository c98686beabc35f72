// Renames that never replace what stands at the new name, whatever the
// file system lacks: with the rename flags, by a hard link, and by the
// look before a plain rename where neither is there.
#include "platform/fileid/Rename.h"
#include "platform/safewrite/WriteSeam.h"
#include "tests/safewrite/SafeWriteTest.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tvl::fileid {

using safewrite::FileSystemSeam;
using safewrite::setFileSystemSeam;
namespace {

using namespace test;

// One row of the table: a label for SCOPED_TRACE and the two abilities the seam reports to
// renameNoReplace; going by the labels, true means the file system has that ability.
struct Lacking {
    const char *name;
    bool renameFlags;
    bool hardLinks;
};

// Three rows, each with fewer abilities than the one before it: both abilities, hard links only,
// and neither.
constexpr Lacking kFileSystems[] = {
    {"with the rename flags", true, true},
    {"without the rename flags", false, true},
    {"without the rename flags and hard links", false, false},
};

// TearDown clears the seam, so an ASSERT that leaves a test early still leaves the next test with
// the file system's own abilities.
class RenameTest : public ::testing::Test {
protected:
    void TearDown() override { setFileSystemSeam({}); }
    // Copies one row's abilities into a fresh FileSystemSeam and installs it. The tests call this
    // just before renameNoReplace and clear the seam right after, so only that call runs with the
    // reduced abilities.
    static void lacking(const Lacking &fs)
    {
        FileSystemSeam seam;
        seam.renameFlags = fs.renameFlags;
        seam.hardLinks = fs.hardLinks;
        setFileSystemSeam(seam);
    }
};

TEST_F(RenameTest, RenamesAFileOrFolderButNeverOverWhatStandsAtTheNewName)
{
    // 3 rows × file or folder × new name free or taken gives 12 cases, each in a folder of its
    // own.
    for (const Lacking &fs : kFileSystems) {
        for (const bool isFolder : {false, true}) {
            for (const bool taken : {false, true}) {
                SCOPED_TRACE(testing::Message() << fs.name << (isFolder ? ", a folder" : ", a file")
                                                << (taken ? ", the new name taken" : ""));
                // A fresh folder for each case, so a "new" left over from an earlier case cannot
                // make the new name taken in the next one.
                const QString dir = freshDir(QStringLiteral("rename"));
                const QByteArray from = QFile::encodeName(dir + QStringLiteral("/old"));
                const QByteArray to = QFile::encodeName(dir + QStringLiteral("/new"));
                if (isFolder) {
                    ASSERT_TRUE(QDir().mkdir(QFile::decodeName(from)));
                    makeFile(QFile::decodeName(from) + QStringLiteral("/inside"), "inside");
                } else {
                    makeFile(QFile::decodeName(from), "moved");
                }
                if (taken)
                    makeFile(QFile::decodeName(to), "another's");
                lacking(fs);
                // The result is an errno value, with 0 for success, which is why strerror(result)
                // can describe a failure.
                const int result = renameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
                setFileSystemSeam({});
                if (taken) {
                    EXPECT_EQ(result, EEXIST);
                    EXPECT_EQ(contentOf(QFile::decodeName(to)), QByteArray("another's"));
                    // Comparing with exactly these two names also catches any extra name the
                    // attempt left in the folder. It also shows that "old" was neither moved nor
                    // removed.
                    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
                    continue;
                }
                EXPECT_EQ(result, 0) << strerror(result);
                // After a rename that worked, "old" must be gone, not left as a second name for
                // the same file or folder.
                EXPECT_EQ(entries(dir), QStringList{QStringLiteral("new")});
                EXPECT_EQ(
                    contentOf(QFile::decodeName(to) + (isFolder ? QStringLiteral("/inside") : QString())),
                    QByteArray(isFolder ? "inside" : "moved"));
            }
        }
    }
}

// Under every row, a missing old name gives ENOENT and creates nothing at the new name.
TEST_F(RenameTest, NamesTheCauseWhereNothingStandsAtTheOldName)
{
    for (const Lacking &fs : kFileSystems) {
        SCOPED_TRACE(fs.name);
        const QString dir = freshDir(QStringLiteral("rename"));
        lacking(fs);
        EXPECT_EQ(renameNoReplace(AT_FDCWD, QFile::encodeName(dir + QStringLiteral("/gone")), AT_FDCWD,
                                  QFile::encodeName(dir + QStringLiteral("/new"))),
                  ENOENT);
        // Checked as well as the return value, so callers that read errno see the same cause.
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(entries(dir), QStringList());
    }
}

// The names in open folders, as callers that hold their folder name them.
TEST_F(RenameTest, RenamesBetweenOpenFolders)
{
    for (const Lacking &fs : kFileSystems) {
        SCOPED_TRACE(fs.name);
        const QString dir = freshDir(QStringLiteral("rename"));
        ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("a")) && QDir(dir).mkdir(QStringLiteral("b")));
        makeFile(dir + QStringLiteral("/a/song.m3u"), "list");
        // O_PATH | O_DIRECTORY descriptors are enough to name entries relative to the folder; the
        // file is not opened through them.
        const int a = ::open(QFile::encodeName(dir + QStringLiteral("/a")).constData(), O_PATH | O_DIRECTORY);
        const int b = ::open(QFile::encodeName(dir + QStringLiteral("/b")).constData(), O_PATH | O_DIRECTORY);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        lacking(fs);
        // Both names are relative and are resolved against the descriptors a and b, not against
        // the working directory.
        EXPECT_EQ(renameNoReplace(a, "song.m3u", b, "list.m3u"), 0);
        setFileSystemSeam({});
        ::close(a);
        ::close(b);
        EXPECT_EQ(entries(dir + QStringLiteral("/a")), QStringList());
        EXPECT_EQ(contentOf(dir + QStringLiteral("/b/list.m3u")), QByteArray("list"));
    }
}

// The disks a station plugs in, as their FUSE drivers mount them: none of
// them knows the rename flags, and FAT and exFAT make no hard links.
TEST_F(RenameTest, RenamesWithoutReplacingOnDisksMountedByFuseDrivers)
{
    // Each FUSE driver the support code knows; the seam is not installed here, so the abilities
    // are whatever the mount really reports.
    for (const FuseFileSystem::Kind kind : FuseFileSystem::kKinds) {
        SCOPED_TRACE(FuseFileSystem::nameOf(kind));
        FuseFileSystem disk(kind);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason().toStdString();
        const QString dir = disk.path();
        ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("Rock")));
        makeFile(dir + QStringLiteral("/a.m3u"), "first");
        makeFile(dir + QStringLiteral("/b.m3u"), "second");
        // Builds absolute paths under the mount point; AT_FDCWD is ignored for absolute names.
        const auto rename = [&](const char *from, const char *to) {
            return renameNoReplace(AT_FDCWD, QFile::encodeName(dir) + '/' + from, AT_FDCWD,
                                   QFile::encodeName(dir) + '/' + to);
        };
        // Asked twice: the second time the mount is known to lack what it lacks.
        for (int round = 0; round < 2; ++round) {
            // Each round must refuse with EEXIST and leave both files' contents as they were.
            EXPECT_EQ(rename("a.m3u", "b.m3u"), EEXIST);
            EXPECT_EQ(contentOf(dir + QStringLiteral("/b.m3u")), QByteArray("second"));
            EXPECT_EQ(contentOf(dir + QStringLiteral("/a.m3u")), QByteArray("first"));
        }
        EXPECT_EQ(rename("a.m3u", "c.m3u"), 0);
        // A folder is renamed under the mount too, not only files.
        EXPECT_EQ(rename("Rock", "Pop"), 0);
        // A file is also refused over an existing folder name, not only over another file.
        EXPECT_EQ(rename("c.m3u", "Pop"), EEXIST);
        EXPECT_EQ(entries(dir),
                  (QStringList{QStringLiteral("Pop"), QStringLiteral("b.m3u"), QStringLiteral("c.m3u")}));
        // Only the case changed: on FAT and exFAT the same name, and the same file.
        EXPECT_EQ(rename("b.m3u", "B.m3u"), 0);
        EXPECT_EQ(contentOf(dir + QStringLiteral("/B.m3u")), QByteArray("second"));
    }
}

} // namespace
} // namespace tvl::fileid
