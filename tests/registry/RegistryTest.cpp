// Registry values in their per-root files, and the shell special folders.
#include "platform/registry/Registry.h"
#include "platform/ini/Ini.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace tvl::registry;

namespace {
// Key path shared by the tests, with backslashes between its parts as in a registry path.
const QString kKey = QStringLiteral("Software\\gorvex\\Tavolier4\\Remotegate");

class RegistryTest : public ::testing::Test {
protected:
    void TearDown() override { tvl::test::isolateEnvironment(); }
};
} // namespace

TEST_F(RegistryTest, FilesLieWhereTheEnvironmentSays)
{
    // The per-user file lies under XDG_CONFIG_HOME in a gorvex/Tavolier4 subfolder, while the
    // machine-wide file lies directly in TAVOLIER_SYSCONFDIR.
    EXPECT_EQ(rootFile(Root::CurrentUser),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/gorvex/Tavolier4/registry.ini");
    EXPECT_EQ(rootFile(Root::LocalMachine), qEnvironmentVariable("TAVOLIER_SYSCONFDIR") + "/registry.ini");
    // rootFile reads the environment again on each call, so unsetting the variable here changes
    // the next result to the fixed /etc path.
    qunsetenv("TAVOLIER_SYSCONFDIR");
    EXPECT_EQ(rootFile(Root::LocalMachine), "/etc/gorvex/Tavolier4/registry.ini");
}

TEST_F(RegistryTest, ValuesRoundTripWithTheirTypes)
{
    // Leading and trailing spaces, backslashes, quotes and a newline must survive the ini file's
    // quoting exactly.
    const QString awkward = QStringLiteral(" C:\\Pfad mit \"Zeichen\"\nzwei Zeilen ");
    ASSERT_TRUE(setString(Root::CurrentUser, kKey, "SkinVersion", "4.2"));
    ASSERT_TRUE(setString(Root::CurrentUser, kKey, "Odd", awkward));
    // A lone space checks that values are not trimmed when they are read back.
    ASSERT_TRUE(setString(Root::CurrentUser, kKey, "Blank", " "));
    ASSERT_TRUE(setString(Root::CurrentUser, kKey, "Path", "%HOME%/x", ValueType::ExpandString));
    ASSERT_TRUE(setDword(Root::CurrentUser, kKey, "Count", 258));
    // An empty name stores the key's default value, kept apart from the named values.
    ASSERT_TRUE(setString(Root::CurrentUser, kKey, "", "default"));

    // Key paths and names ignore case; a trailing backslash changes nothing.
    const auto v = queryValue(Root::CurrentUser, kKey.toUpper() + "\\", "skinversion");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, ValueType::String);
    EXPECT_EQ(v->text, "4.2");
    // For "4.2" dataSize is 3, the character count with no terminator added.
    EXPECT_EQ(v->dataSize, 3);
    EXPECT_EQ(queryValue(Root::CurrentUser, kKey, "Odd")->text, awkward);
    EXPECT_EQ(queryValue(Root::CurrentUser, kKey, "Blank")->text, " ");
    const auto path = queryValue(Root::CurrentUser, kKey, "Path");
    EXPECT_EQ(path->type, ValueType::ExpandString);
    EXPECT_EQ(path->text, "%HOME%/x"); // never expanded
    const auto count = queryValue(Root::CurrentUser, kKey, "Count");
    EXPECT_EQ(count->type, ValueType::Dword);
    EXPECT_EQ(count->number, 258u);
    EXPECT_EQ(queryValue(Root::CurrentUser, kKey, "")->text, "default");

    // Per-user and machine-wide values are apart.
    EXPECT_FALSE(queryValue(Root::LocalMachine, kKey, "SkinVersion"));
    // A missing name and a missing key both give an empty optional rather than an error.
    EXPECT_FALSE(queryValue(Root::CurrentUser, kKey, "Missing"));
    EXPECT_FALSE(queryValue(Root::CurrentUser, "Software\\Nowhere", "SkinVersion"));

    // Once a value is deleted, a query for it comes back empty.
    ASSERT_TRUE(deleteValue(Root::CurrentUser, kKey, "SkinVersion"));
    EXPECT_FALSE(queryValue(Root::CurrentUser, kKey, "SkinVersion"));
}

TEST_F(RegistryTest, HandWrittenValuesReadAsText)
{
    const QString file = rootFile(Root::LocalMachine);
    // mkpath comes first because the machine-wide folder may not exist yet in a fresh environment.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The spaces around "=" are tolerated and the bare text reads as a String; "dword:xyz" carries
    // a dword prefix with no valid number after it.
    f.write("[Software\\gorvex\\Tavolier4]\nAppPathConfig = User.Global\nBroken=dword:xyz\n");
    f.close();
    const auto v = queryValue(Root::LocalMachine, "software\\GORVEX\\tavolier4", "AppPathConfig");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, ValueType::String);
    EXPECT_EQ(v->text, "User.Global");
    // The unparsable dword yields no value at all, rather than a zero.
    EXPECT_FALSE(queryValue(Root::LocalMachine, "Software\\gorvex\\Tavolier4", "Broken"));
}

TEST_F(RegistryTest, RefusedWriteReportsFalse)
{
    // The fault callback returns true for every path, so every ini write is refused.
    tvl::ini::setWriteFault([](const QString &) { return true; });
    EXPECT_FALSE(setString(Root::CurrentUser, kKey, "X", "1"));
    tvl::ini::setWriteFault(nullptr);
    // With the fault cleared again, X is still absent, so the refused write left nothing behind.
    EXPECT_FALSE(queryValue(Root::CurrentUser, kKey, "X"));
}

TEST_F(RegistryTest, SpecialFoldersFollowTheEnvironment)
{
    EXPECT_EQ(specialFolderPath(CSIDL_APPDATA), qEnvironmentVariable("XDG_DATA_HOME"));
    EXPECT_EQ(specialFolderPath(CSIDL_COMMON_APPDATA), qEnvironmentVariable("TAVOLIER_COMMON_APPDATA"));
    EXPECT_EQ(specialFolderPath(CSIDL_PROGRAM_FILES), qEnvironmentVariable("TAVOLIER_PROGRAM_FILES"));
    // An id outside the three handled above resolves to an empty path.
    EXPECT_EQ(specialFolderPath(5), "");

    qunsetenv("TAVOLIER_PROGRAM_FILES");
    qunsetenv("TAVOLIER_COMMON_APPDATA");
    qunsetenv("XDG_DATA_HOME");
    // With the variables gone, fixed defaults apply, and APPDATA falls back to the XDG default
    // under HOME.
    EXPECT_EQ(specialFolderPath(CSIDL_PROGRAM_FILES), "/opt");
    EXPECT_EQ(specialFolderPath(CSIDL_COMMON_APPDATA), "/var/lib");
    EXPECT_EQ(specialFolderPath(CSIDL_APPDATA), qEnvironmentVariable("HOME") + "/.local/share");

    // A variable that is set but empty gets no fallback to /opt; the result is empty.
    qputenv("TAVOLIER_PROGRAM_FILES", ""); // cannot be resolved
    EXPECT_EQ(specialFolderPath(CSIDL_PROGRAM_FILES), "");
}
