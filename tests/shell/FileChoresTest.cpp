// The trash, exact modification times, the read-only rule, the same-file
// test, opening a file for the user, and the text form of a file's identity.
#include "platform/fileid/FileId.h"
#include "platform/shell/Shell.h"
#include "tests/support/ProgramRuns.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tvl::shell {

using fileid::FileId;
using fileid::FileSystemId;
using fileid::FileVersion;
namespace {

// Writes four bytes; the result of open is not checked.
QString makeFile(const QString &folder, const QString &name)
{
    const QString path = folder + u'/' + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("data");
    return path;
}

TEST(TrashTest, MovesIntoTheUsersTrashAndReportsEveryFailure)
{
    const QString folder = test::freshDir(QStringLiteral("trash"));
    const QString path = makeFile(folder, QStringLiteral("old song.mp3"));
    QString error;
    ASSERT_TRUE(moveToTrash(path, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    const QString trashFiles = QDir::homePath() + QStringLiteral("/.local/share/Trash/files");
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // Follows the freedesktop trash layout: $XDG_DATA_HOME/Trash/files, or
    // ~/.local/share/Trash/files when the variable is unset.
    const QString trash = (dataHome.isEmpty() ? trashFiles : dataHome + QStringLiteral("/Trash/files"));
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/old song.mp3"))) << trash.toStdString();

    EXPECT_FALSE(moveToTrash(folder + QStringLiteral("/missing.mp3"), &error));
    EXPECT_FALSE(error.isEmpty());

    const QString kept = makeFile(folder, QStringLiteral("kept.mp3"));
    // The predicate makes the move fail for any path ending in kept.mp3. The test then expects an
    // error text and the file left where it was.
    setTrashFault([](const QString &p) { return p.endsWith(QStringLiteral("kept.mp3")); });
    error.clear();
    EXPECT_FALSE(moveToTrash(kept, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFile::exists(kept));
    // Cleared so the fault reaches no later test.
    setTrashFault(nullptr);
}

TEST(FileTimeTest, ModificationTimeRestoredToTheNanosecond)
{
    const QString path = makeFile(test::freshDir(QStringLiteral("time")), QStringLiteral("a.mp3"));
    // Nine nanosecond digits, all distinct, so a value cut to micro- or milliseconds would fail.
    const timespec wanted{1262304000, 123456789};
    ASSERT_TRUE(setModificationTime(path, wanted));
    const auto read = modificationTime(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->tv_sec, wanted.tv_sec);
    EXPECT_EQ(read->tv_nsec, wanted.tv_nsec);
    EXPECT_FALSE(modificationTime(path + QStringLiteral(".none")).has_value());
    EXPECT_FALSE(setModificationTime(path + QStringLiteral(".none"), wanted));
}

// The owner's write bit decides, for root too (who could write anyway), and
// a link counts as the file it leads to.
TEST(ReadOnlyTest, TheOwnersWriteBitDecides)
{
    const QString folder = test::freshDir(QStringLiteral("readonly"));
    const QString path = makeFile(folder, QStringLiteral("song.mp3"));
    const QString link = folder + QStringLiteral("/link.mp3");
    ASSERT_EQ(::symlink("song.mp3", QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(isReadOnlyFile(path));
    // Clears only the owner's write bit and sets group and other write, so a check that looked at
    // any write bit would wrongly say writable.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteGroup | QFile::WriteOther));
    EXPECT_TRUE(isReadOnlyFile(path));
    EXPECT_TRUE(isReadOnlyFile(link));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    // On Linux a symbolic link's own mode has the owner's write bit set, so the link itself counts
    // as writable.
    EXPECT_FALSE(isReadOnly(st)); // the link itself, as lstat sees it
    // A missing file is not reported read-only.
    EXPECT_FALSE(isReadOnlyFile(folder + QStringLiteral("/missing.mp3")));
}

TEST(SameFileTest, AnotherNameOfTheFileIsTheSameFileAndACopyIsNot)
{
    const QString folder = test::freshDir(QStringLiteral("samefile"));
    const QByteArray path = QFile::encodeName(makeFile(folder, QStringLiteral("song.mp3")));
    const QByteArray hard = QFile::encodeName(folder + QStringLiteral("/hard.mp3"));
    const QByteArray copy = QFile::encodeName(makeFile(folder, QStringLiteral("copy.mp3")));
    // The hard link shares device and inode with path. The copy has the same bytes but its own
    // inode.
    ASSERT_EQ(::link(path.constData(), hard.constData()), 0);
    struct stat a {
    }, b{}, c{};
    ASSERT_EQ(::stat(path.constData(), &a), 0);
    ASSERT_EQ(::stat(hard.constData(), &b), 0);
    ASSERT_EQ(::stat(copy.constData(), &c), 0);
    EXPECT_TRUE(isSameFile(a, b));
    EXPECT_FALSE(isSameFile(a, c));
}

TEST(OpenForUserTest, NothingStartedWithoutADisplay)
{
    const QString folder = test::freshDir(QStringLiteral("viewer"));
    const QString record = folder + QStringLiteral("/opened.txt");
    const QString script = folder + QStringLiteral("/viewer.sh");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script appends its first argument as one line, so a second start would show as a
        // second line.
        file.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record.toUtf8() + "\"\n");
    }
    QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
    setViewerProgram(script);
    const QString file = makeFile(folder, QStringLiteral("IMP_ERR_MP3.txt"));

    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(openForUser(file), OpenResult::NoDisplay);
    // Waits for any run of the script to end, so the missing record proves it never ran rather
    // than not having finished yet.
    ASSERT_TRUE(test::waitUntilProgramEnded(script));
    EXPECT_FALSE(QFile::exists(record));

    // Any DISPLAY value counts as a display; no X server is needed, because the script ignores it.
    qputenv("DISPLAY", ":99");
    EXPECT_EQ(openForUser(file), OpenResult::Started);
    ASSERT_TRUE(test::waitUntilProgramEnded(script));
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(opened.readAll()), file + u'\n'); // opened once

    setViewerProgram(folder + QStringLiteral("/no-such-viewer"));
    EXPECT_EQ(openForUser(file), OpenResult::Failed);

    // Restores the caller's environment: DISPLAY is put back or unset, and WAYLAND_DISPLAY only if
    // it had been set.
    setViewerProgram(QString());
    if (display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
    if (!wayland.isNull())
        qputenv("WAYLAND_DISPLAY", wayland);
}

// Records of earlier runs hold these texts: each is read back and written
// again byte for byte, at the widest values too.
TEST(FileIdTextTest, StoredTextsAreReadAndWrittenAsBefore)
{
    // Each id is parsed and turned back into the same text. The third id pushes device and inode
    // to the largest unsigned 64-bit value. Each version text adds three signed fields to an id,
    // at extreme values too.
    const char *const ids[] = {
        "-:2049:123:0",
        "f00000000000000ab:65024:10960500:1734201234567890123",
        "u0123456789abcdef0fedcba987654321:18446744073709551615:18446744073709551615:9223372036854775808",
    };
    for (const char *text : ids) {
        const std::optional<FileId> id = FileId::fromText(text);
        ASSERT_TRUE(id) << text;
        EXPECT_EQ(id->text(), QByteArray(text));
        for (const char *version : {":-1:0:0", ":8611:1734201234567890123:-5",
                                    ":9223372036854775807:-9223372036854775807:9223372036854775807"}) {
            const QByteArray whole = QByteArray(text) + version;
            const std::optional<FileVersion> v = FileVersion::fromText(whole);
            ASSERT_TRUE(v) << whole.constData();
            EXPECT_EQ(v->text(), whole);
        }
    }
    FileId made;
    // The two fsid halves print as 8 lowercase hex digits each, so 0 and 0xab give
    // f00000000000000ab. Device, inode and mark follow in decimal.
    made.fileSystem = {FileSystemId::Fsid, 0, 0xab};
    made.device = 65024;
    made.inode = 10960500;
    made.mark = 7;
    EXPECT_EQ(made.text(), QByteArray("f00000000000000ab:65024:10960500:7"));
}

} // namespace
} // namespace tvl::shell
