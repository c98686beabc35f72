/*
 * Sets up a throwaway station for benchmarks: a fresh program folder holding the source tree's
 * resources and a new station database, made the program folder by override, and a local-machine
 * registry file given its AppPathConfig entry before the data folder is returned.
 */
#include "bench/jobs/BenchFolders.h"

#include "foundation/Mod_API.h"
#include "library/StationSchema.h"
#include "platform/ini/Ini.h"
#include "platform/registry/Registry.h"
#include "platform/safewrite/FileCopy.h"
#include "platform/shell/Shell.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFileInfo>

namespace tvl::bench {

QString setUpStationFolders()
{
    const QString program = test::freshDir(QStringLiteral("program"));
    safewrite::copyFolder(test::sourcePath(QStringLiteral("resources")), program);
    createStationDatabase(program + QStringLiteral("/tavolier.mdb"));
    shell::setProgramFolderOverride(program);
    const QString registry = registry::rootFile(registry::Root::LocalMachine);
    // Creates the registry file's folder, since the ini write below needs it to exist.
    QDir().mkpath(QFileInfo(registry).absolutePath());
    ini::WritePrivateProfileString(QStringLiteral("Software\\gorvex\\Tavolier4"),
                                   QStringLiteral("AppPathConfig"), QStringLiteral("user.normal"), registry);
    return GetDataPath();
}

} // namespace tvl::bench
