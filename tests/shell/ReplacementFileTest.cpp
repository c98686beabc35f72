// A file replaced whole in one step: a kill or a failure at every step
// leaves it wholly old or wholly new with its own time, through a symbolic
// link too; a killed replacement's leftover goes with the next one; files
// that must not be replaced (hard links, read-only, in use) are left alone.
#include "platform/shell/ReplacementFile.h"
#include "platform/shell/Shell.h"
#include "tests/support/ReplacementSteps.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::shell {
namespace {

using Step = ReplacementFile::Step;

// The two contents differ in length (10 bytes × 500 = 5000 against 27 bytes × 300 = 8100), so a
// file left half written, or one not cut short to the new length, never compares equal to either
// of them.
const QByteArray kOld = QByteArray("old audio ").repeated(500);
const QByteArray kNew = QByteArray("new audio and a longer end ").repeated(300);
// This is a fixed time with a nonzero nanosecond part. sameTime compares both fields, so a
// replacement that kept only whole seconds of the old time would fail the checks.
const timespec kThen{1273593600, 987654321};

// When the file cannot be opened, this returns a marker instead of empty bytes, so an unreadable
// file never compares equal to kOld or kNew.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// This creates or truncates the file, gives it mode 0640 (owner read and write, group read) and
// sets kThen as its time. The replacement tests later check that both the mode and the time
// survive a replacement.
QString makeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_TRUE(setModificationTime(path, kThen));
    return path;
}

// The whole new content through the class as its callers use it: the first
// half copied from the old file is dropped, the new bytes written.
bool replaceWith(const QString &path, const QByteArray &content, ReplacementFile::Error *error = nullptr)
{
    // The && chain stops at the first step that fails. The object lives on until error() has been
    // read, so the caller sees the error of the step that stopped it.
    ReplacementFile file;
    const bool done = file.open(path) && file.write(content.constData(), content.size()) && file.commit();
    // error is optional. Callers that only want to know whether the replacement succeeded pass
    // nothing.
    if (error)
        *error = file.error();
    return done;
}

// If modificationTime yields no time, the file counts as not having the expected time.
bool sameTime(const QString &path, const timespec &time)
{
    const auto t = modificationTime(path);
    return t && t->tv_sec == time.tv_sec && t->tv_nsec == time.tv_nsec;
}

// Hidden entries are included so that the dot-named leftover of a killed replacement shows up.
// Sorting by name makes the lists compare in a fixed order.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

class ReplacementFileTest : public ::testing::Test {
protected:
    // The seam is global. Clearing it here means a test that stops early on an ASSERT does not
    // leave its seam in force for the next test.
    void TearDown() override { setReplacementSeam(nullptr); }
};

TEST_F(ReplacementFileTest, AKillAtEveryStepLeavesTheFileOldOrNewWithItsTime)
{
    // Every step is killed twice: once on the real file, and once through a relative link in the
    // folder above it. The seam checks that even through the link the target is always the
    // resolved real file.
    for (const bool throughLink : {false, true}) {
        for (const auto &s : test::kReplacementSteps) {
            SCOPED_TRACE(std::string(throughLink ? "through a link, " : "") + s.name);
            const QString folder = test::freshDir(QStringLiteral("kill"));
            QDir().mkpath(folder + QStringLiteral("/real"));
            const QString real = makeFile(folder + QStringLiteral("/real/song.mp3"), kOld);
            const QString link = folder + QStringLiteral("/song.mp3");
            // The link target is relative, so it resolves against the link's own folder, giving
            // folder/real/song.mp3.
            ASSERT_TRUE(::symlink("real/song.mp3", QFile::encodeName(link).constData()) == 0);
            const QString path = throughLink ? link : real;
            // Every step goes ahead except the one under test, where the replacement is killed.
            setReplacementSeam([&](Step step, const QString &target) {
                EXPECT_EQ(target, QFileInfo(real).canonicalFilePath());
                return step == s.step ? SeamAction::Kill : SeamAction::Go;
            });
            ReplacementFile::Error error = ReplacementFile::NoError;
            EXPECT_FALSE(replaceWith(path, kNew, &error));
            EXPECT_EQ(error, ReplacementFile::Killed);

            // Only a kill after the rename leaves the new bytes; a kill at any earlier step leaves
            // the old ones. In both cases the old time stays.
            const bool renamed = s.step == Step::Renamed;
            EXPECT_TRUE(contentOf(real) == (renamed ? kNew : kOld));
            EXPECT_TRUE(sameTime(real, kThen));
            EXPECT_TRUE(QFileInfo(link).isSymLink());
            // What a kill leaves: the new file, unless it was already renamed.
            const QStringList left =
                renamed ? QStringList{QStringLiteral("song.mp3")}
                        : QStringList{QStringLiteral(".song.mp3.tavolier-new"), QStringLiteral("song.mp3")};
            // The leftover lies beside the real file in real/, not beside the link.
            EXPECT_EQ(entries(folder + QStringLiteral("/real")), left);

            // The next replacement of the same file removes the leftover.
            setReplacementSeam(nullptr);
            // With no seam, this replacement must succeed, remove the leftover, keep mode 0640 and
            // the old time, and leave the link as a link pointing at the real file.
            ASSERT_TRUE(replaceWith(path, kNew));
            EXPECT_TRUE(contentOf(real) == kNew);
            EXPECT_TRUE(sameTime(real, kThen));
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
            // The mask drops the file-type bits, leaving only the permission bits that makeFile
            // set.
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(entries(folder + QStringLiteral("/real")), QStringList{QStringLiteral("song.mp3")});
            EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(real).canonicalFilePath());
        }
    }
}

TEST_F(ReplacementFileTest, AFailureAtEveryStepLeavesTheOldFileAndNothingBeside)
{
    for (const auto &s : test::kReplacementSteps) {
        SCOPED_TRACE(s.name);
        const QString folder = test::freshDir(QStringLiteral("fail"));
        const QString path = makeFile(folder + QStringLiteral("/song.mp3"), kOld);
        // This is the same walk over the steps as above, but each step fails instead of being
        // killed.
        setReplacementSeam(
            [&](Step step, const QString &) { return step == s.step ? SeamAction::Fail : SeamAction::Go; });
        ReplacementFile::Error error = ReplacementFile::NoError;
        const bool done = replaceWith(path, kNew, &error);
        // A failure can only be had before the rename.
        const bool renamed = s.step == Step::Renamed;
        EXPECT_EQ(done, renamed);
        // A failure at Synced is reported as CannotReplace. A failure at every step before it is
        // reported as CannotWrite. At Renamed the replacement succeeds with NoError.
        EXPECT_EQ(error, renamed                  ? ReplacementFile::NoError
                         : s.step == Step::Synced ? ReplacementFile::CannotReplace
                                                  : ReplacementFile::CannotWrite);
        EXPECT_TRUE(contentOf(path) == (renamed ? kNew : kOld));
        EXPECT_TRUE(sameTime(path, kThen));
        // After a failure, the new file written beside the old one is gone: only the song itself
        // remains.
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("song.mp3")});
    }
}

TEST_F(ReplacementFileTest, FilesThatMustNotBeReplacedAreLeftAsTheyAre)
{
    const QString folder = test::freshDir(QStringLiteral("refused"));
    const QString twice = makeFile(folder + QStringLiteral("/twice.mp3"), kOld);
    const QString other = folder + QStringLiteral("/other name.mp3");
    // twice and other are two names of one inode, which a replacement must refuse because it would
    // split them.
    ASSERT_EQ(::link(QFile::encodeName(twice).constData(), QFile::encodeName(other).constData()), 0);
    const QString locked = makeFile(folder + QStringLiteral("/locked.mp3"), kOld);
    // Clearing the write bits leaves mode 0440.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup);
    const QString dangling = folder + QStringLiteral("/dangling.mp3");
    // The link points at a name that does not exist, so it is expected as NotFound, not Refused.
    ASSERT_EQ(::symlink("nowhere.mp3", QFile::encodeName(dangling).constData()), 0);
    QDir().mkpath(folder + QStringLiteral("/folder.mp3"));
    // Another program is writing this one right now: it holds the lock.
    const QString busy = makeFile(folder + QStringLiteral("/busy.mp3"), kOld);
    const QString busyNew = folder + QStringLiteral("/.busy.mp3.tavolier-new");
    // This takes an exclusive flock on the very name newFileName gives for busy.mp3, standing for
    // a replacement another process is running.
    const int held = ::open(QFile::encodeName(busyNew).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const struct {
        QString path;
        ReplacementFile::Error error;
        const char *reason;
    } cases[] = {
        {twice, ReplacementFile::Refused, "hard links"},
        {other, ReplacementFile::Refused, "hard links"},
        {locked, ReplacementFile::Refused, "read-only"},
        {busy, ReplacementFile::Refused, "Another program"},
        {folder + QStringLiteral("/folder.mp3"), ReplacementFile::Refused, "Not a file"},
        {dangling, ReplacementFile::NotFound, "No file"},
        {folder + QStringLiteral("/missing.mp3"), ReplacementFile::NotFound, "No file"},
    };
    // Taken before the opens, so the check after them shows that a refused open creates and
    // removes nothing.
    const QStringList before = entries(folder);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ReplacementFile file;
        EXPECT_FALSE(file.open(c.path));
        EXPECT_EQ(file.error(), c.error);
        EXPECT_TRUE(file.errorText().contains(QLatin1String(c.reason))) << file.errorText().toStdString();
    }
    EXPECT_EQ(entries(folder), before);
    for (const QString &path : {twice, other, locked, busy}) {
        EXPECT_TRUE(contentOf(path) == kOld) << path.toStdString();
        EXPECT_TRUE(sameTime(path, kThen)) << path.toStdString();
    }
    // The two names still share their file.
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(QFile::encodeName(twice).constData(), &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);

    // Once that program has gone (its lock with it), its leftover goes too.
    ::close(held);
    ASSERT_TRUE(replaceWith(busy, kNew));
    EXPECT_TRUE(contentOf(busy) == kNew);
    EXPECT_FALSE(QFile::exists(busyNew));
}

TEST_F(ReplacementFileTest, ANameNearTheLimitGetsANewFileNameThatFits)
{
    // The name is 244 bytes. Adding a dot in front and the 13-byte suffix would give 258 bytes,
    // beyond the 255-byte limit, so newFileName must choose another form.
    const QByteArray longName = QByteArray(240, 'a') + ".mp3";
    const QByteArray newName = ReplacementFile::newFileName(longName);
    EXPECT_LE(newName.size(), 255);
    EXPECT_TRUE(newName.startsWith(".tavolier-"));
    // The result depends only on the name: the same name always gives the same leftover name, so a
    // later replacement finds what a killed one left. A different long name gives a different
    // result.
    EXPECT_EQ(ReplacementFile::newFileName(longName), newName);
    EXPECT_NE(ReplacementFile::newFileName(QByteArray(241, 'a') + ".mp3"), newName);
    EXPECT_EQ(ReplacementFile::newFileName("a.mp3"), QByteArray(".a.mp3.tavolier-new"));

    const QString folder = test::freshDir(QStringLiteral("long"));
    const QString path = makeFile(folder + u'/' + QString::fromLatin1(longName), kOld);
    // A kill at Copied leaves the new file under the shortened name. The replacement at 569 must
    // find it and remove it.
    setReplacementSeam(
        [](Step step, const QString &) { return step == Step::Copied ? SeamAction::Kill : SeamAction::Go; });
    EXPECT_FALSE(replaceWith(path, kNew));
    EXPECT_TRUE(QFile::exists(folder + u'/' + QString::fromLatin1(newName)));
    setReplacementSeam(nullptr);
    ASSERT_TRUE(replaceWith(path, kNew));
    EXPECT_EQ(entries(folder), QStringList{QString::fromLatin1(longName)});
}

} // namespace
} // namespace tvl::shell
