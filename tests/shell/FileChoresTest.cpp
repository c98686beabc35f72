// The trash, exact modification times and opening a file for the user.
#include "platform/shell/Shell.h"
#include "tests/support/ProgramRuns.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tvl::shell {
namespace {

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
    const QString trash = (dataHome.isEmpty() ? trashFiles : dataHome + QStringLiteral("/Trash/files"));
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/old song.mp3"))) << trash.toStdString();

    EXPECT_FALSE(moveToTrash(folder + QStringLiteral("/missing.mp3"), &error));
    EXPECT_FALSE(error.isEmpty());

    const QString kept = makeFile(folder, QStringLiteral("kept.mp3"));
    setTrashFault([](const QString &p) { return p.endsWith(QStringLiteral("kept.mp3")); });
    error.clear();
    EXPECT_FALSE(moveToTrash(kept, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFile::exists(kept));
    setTrashFault(nullptr);
}

TEST(FileTimeTest, ModificationTimeRestoredToTheNanosecond)
{
    const QString path = makeFile(test::freshDir(QStringLiteral("time")), QStringLiteral("a.mp3"));
    const timespec wanted{1262304000, 123456789};
    ASSERT_TRUE(setModificationTime(path, wanted));
    const auto read = modificationTime(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->tv_sec, wanted.tv_sec);
    EXPECT_EQ(read->tv_nsec, wanted.tv_nsec);
    EXPECT_FALSE(modificationTime(path + QStringLiteral(".none")).has_value());
    EXPECT_FALSE(setModificationTime(path + QStringLiteral(".none"), wanted));
}

TEST(OpenForUserTest, NothingStartedWithoutADisplay)
{
    const QString folder = test::freshDir(QStringLiteral("viewer"));
    const QString record = folder + QStringLiteral("/opened.txt");
    const QString script = folder + QStringLiteral("/viewer.sh");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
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
    ASSERT_TRUE(test::waitUntilProgramEnded(script));
    EXPECT_FALSE(QFile::exists(record));

    qputenv("DISPLAY", ":99");
    EXPECT_EQ(openForUser(file), OpenResult::Started);
    ASSERT_TRUE(test::waitUntilProgramEnded(script));
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(opened.readAll()), file + u'\n'); // opened once

    setViewerProgram(folder + QStringLiteral("/no-such-viewer"));
    EXPECT_EQ(openForUser(file), OpenResult::Failed);

    setViewerProgram(QString());
    if (display.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", display);
    if (!wayland.isNull())
        qputenv("WAYLAND_DISPLAY", wayland);
}

} // namespace
} // namespace tvl::shell
