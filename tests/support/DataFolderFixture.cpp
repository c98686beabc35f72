/*
 * Gives each test its own program folder, data folders and registry state. SetUp isolates the
 * environment and points the XDG data and config homes and the sysconf folder at fresh folders. It
 * fills a fresh program folder from the resources, overrides the shell's program folder and name,
 * sets AppPathConfig, and then resets the cached data path state. TearDown clears the copy fault
 * and the overrides and resets that state again, so the next test starts clean.
 */
#include "tests/support/DataFolderFixture.h"

#include "foundation/GlobalValues.h"
#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "platform/safewrite/FileCopy.h"
#include "platform/shell/Shell.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tvl::test {

// ASSERT_TRUE leaves only this helper when the open fails; the calling test keeps running with the
// failure recorded.
void DataFolderTest::writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray DataFolderTest::readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void DataFolderTest::setAppPathConfig(const char *mode)
{
    // The folder is made first because the registry file may not exist yet in a fresh environment.
    const QString file = registry::rootFile(registry::Root::LocalMachine);
    QDir().mkpath(QFileInfo(file).absolutePath());
    ini::WritePrivateProfileString("Software\\gorvex\\Tavolier4", "AppPathConfig",
                                   mode ? std::optional<QString>(QString::fromUtf8(mode)) : std::nullopt,
                                   file);
}

void DataFolderTest::newProcess()
{
    ResetDataPathState();
}

void DataFolderTest::SetUp()
{
    isolateEnvironment();
    userData = freshDir("userdata");
    qputenv("XDG_DATA_HOME", userData.toUtf8());
    qputenv("XDG_CONFIG_HOME", freshDir("config").toUtf8());
    qputenv("TAVOLIER_SYSCONFDIR", freshDir("etc").toUtf8());
    dataDir = userData + "/Tavolier";

    // The copy must succeed; otherwise SetUp stops before the overrides are set.
    programDir = freshDir("program");
    ASSERT_TRUE(safewrite::copyFolder(sourcePath("resources"), programDir));
    // Placeholders are written only where the copied resources lack a station database or any .skn
    // skin.
    if (!QFile::exists(programDir + "/tavolier.mdb"))
        writeFile(programDir + "/tavolier.mdb", "station database template");
    if (QDir(programDir + "/Skin").entryList({"*.skn"}, QDir::Files).isEmpty())
        writeFile(programDir + "/Skin/tavolier.skn", "{}");
    shell::setProgramFolderOverride(programDir);
    shell::setProgramNameOverride("Remotegate");
    // The state is reset only after the configuration is written, so no mode cached earlier
    // survives into the test.
    setAppPathConfig("user.normal");
    newProcess();
}

void DataFolderTest::TearDown()
{
    // The copy fault is cleared here, since a test may have set one to make copies fail.
    safewrite::setCopyFault(nullptr);
    shell::setProgramFolderOverride(QString());
    shell::setProgramNameOverride(QString());
    newProcess();
}

} // namespace tvl::test
