// The test environment must keep every test inside its temporary folder.
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

TEST(TestEnv, EveryLocationVariableIsInsideTheTemporaryRoot)
{
    const QString root = tvl::test::tempRoot();
    // An empty root would turn the prefix below into "/", which any absolute path passes.
    ASSERT_FALSE(root.isEmpty());
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                             "TAVOLIER_SYSCONFDIR", "TAVOLIER_COMMON_APPDATA", "TAVOLIER_PROGRAM_FILES"}) {
        const QString value = qEnvironmentVariable(name);
        // The trailing "/" fails a sibling such as the root's name plus "-old", and the root
        // itself.
        EXPECT_TRUE(value.startsWith(root + "/")) << name << " = " << value.toStdString();
        EXPECT_TRUE(QFileInfo(value).isDir()) << name;
    }
    // Qt's offscreen platform needs no display server.
    EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), "offscreen");
}

TEST(TestEnv, FreshDirsAreDistinctAndEmpty)
{
    const QString a = tvl::test::freshDir("x");
    // The same name twice must still give two folders, so freshDir cannot build the path from the
    // name alone.
    const QString b = tvl::test::freshDir("x");
    EXPECT_NE(a, b);
    EXPECT_TRUE(QDir(a).isEmpty());
    EXPECT_TRUE(QFileInfo(tvl::test::sourcePath("CMakeLists.txt")).isFile());
}
