// Registry values, the data-folder mode and the provisioning of the data folder.
#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "platform/registry/Registry.h"
#include "platform/safewrite/FileCopy.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/WriteJournal.h"
#include "platform/shell/Shell.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/FuseFileSystem.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <functional>

using namespace tvl;
using tvl::test::DataFolderTest;

namespace {
const QString kProgramKey = kSuiteRegistryKey + "Remotegate";

class ModApi : public DataFolderTest {};
class Provisioning : public DataFolderTest {};

// Every item the provisioning promises.
void expectProvisioned(const QString &dir)
{
    for (const char *file : {"tavolier.mdb", "tavolier4.ini", "Taskherald4.ini", "Skin/tavolier.skn",
                             "Webserver/index.html", "Layout/default.grx"})
        EXPECT_TRUE(QFileInfo(dir + "/" + file).isFile()) << file;
    EXPECT_TRUE(QFileInfo(dir + "/Image").isDir());
}
} // namespace

TEST_F(ModApi, RegistryStringsAndValueTypes)
{
    EXPECT_TRUE(WriteRegistryString(HKEY_CURRENT_USER, kProgramKey, "Text", "abc"));
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kProgramKey, "Text"), "abc");

    // An empty text is stored as one blank, which then reads as itself.
    SaveProgramSetting("Empty", "");
    EXPECT_EQ(GetProgramSetting("Empty", "def"), " ");
    EXPECT_EQ(GetProgramSetting("Missing", "def"), "def");

    ASSERT_TRUE(registry::setDword(registry::Root::CurrentUser, kProgramKey, "Number", 258));
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kProgramKey, "Number"), "258");
    ASSERT_TRUE(registry::setString(registry::Root::CurrentUser, kProgramKey, "Expand", "%TEMP%\\x",
                                    registry::ValueType::ExpandString));
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kProgramKey, "Expand"), "%TEMP%\\x");
    ASSERT_TRUE(registry::setString(registry::Root::CurrentUser, kProgramKey, "Zero",
                                    QString("ab") + QChar(0) + "cd"));
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kProgramKey, "Zero"), "ab");

    // The read buffer holds 1024 bytes: longer data read as "".
    WriteRegistryString(HKEY_CURRENT_USER, kProgramKey, "Fits", QString(1024, 'x'));
    WriteRegistryString(HKEY_CURRENT_USER, kProgramKey, "Long", QString(1025, 'x'));
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kProgramKey, "Fits").size(), 1024);
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kProgramKey, "Long"), "");
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, "Software\\Missing", "Text"), "");
}

TEST_F(ModApi, ProgramSettingsLieUnderTheProgramFileName)
{
    SaveProgramSetting("ZoomPix", "120");
    shell::setProgramNameOverride("Artgallery");
    EXPECT_EQ(GetProgramSetting("ZoomPix", "def"), "def");
    SaveProgramSetting("ZoomPix", "90");
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kSuiteRegistryKey + "Artgallery", "ZoomPix"), "90");
    EXPECT_EQ(ReadRegistryValue(HKEY_CURRENT_USER, kProgramKey, "ZoomPix"), "120");
}

TEST_F(ModApi, RefusedRegistryWriteGivesFalse)
{
    ASSERT_TRUE(qputenv("TAVOLIER_SYSCONFDIR", (tvl::test::freshDir("etc") + "/file").toUtf8()));
    writeFile(qEnvironmentVariable("TAVOLIER_SYSCONFDIR"), "a file where the folder should be");
    EXPECT_FALSE(WriteRegistryString(HKEY_LOCAL_MACHINE, kSuiteRegistryKey, "X", "1"));
}

TEST_F(ModApi, ModeSelection)
{
    const QString pf = qEnvironmentVariable("TAVOLIER_PROGRAM_FILES");
    const QString below = pf + "/tavolier/bin";
    const QString elsewhere = tvl::test::freshDir("elsewhere");
    const struct {
        const char *registry; // nullptr: value missing
        QString programFolder;
        const char *pfVariable; // nullptr: as isolated
        const char *expected;
    } cases[] = {
        {"User.Global", elsewhere, nullptr, "user.global"},
        {"LOCAL", below, nullptr, "local"},
        {"user.NORMAL", elsewhere, nullptr, "user.normal"},
        {nullptr, below, nullptr, "user.normal"},
        {nullptr, pf.toUpper() + "/Bin", nullptr, "user.normal"}, // letter case ignored
        {nullptr, elsewhere, nullptr, "local"},
        {"bogus", below, nullptr, "user.normal"},
        {"bogus", elsewhere, nullptr, "local"},
        {nullptr, pf + "-tools/bin", nullptr, "local"},
        {nullptr, elsewhere, "", "user.normal"}, // program files unresolvable
    };
    for (const auto &c : cases) {
        setAppPathConfig(c.registry);
        shell::setProgramFolderOverride(c.programFolder);
        if (c.pfVariable)
            qputenv("TAVOLIER_PROGRAM_FILES", c.pfVariable);
        newProcess();
        EXPECT_EQ(GetAppPathConfig(), c.expected)
            << (c.registry ? c.registry : "(missing)") << " " << c.programFolder.toStdString();
        qputenv("TAVOLIER_PROGRAM_FILES", pf.toUtf8());
    }

    // The mode is read once per process.
    setAppPathConfig("local");
    newProcess();
    EXPECT_EQ(GetAppPathConfig(), "local");
    setAppPathConfig("user.global");
    EXPECT_EQ(GetAppPathConfig(), "local");
}

TEST_F(ModApi, DataPathPerMode)
{
    setAppPathConfig("user.global");
    newProcess();
    EXPECT_EQ(GetDataPath(), qEnvironmentVariable("TAVOLIER_COMMON_APPDATA") + "/Tavolier");
    setAppPathConfig("local");
    newProcess();
    EXPECT_EQ(GetDataPath(), programDir);
    setAppPathConfig("user.normal");
    newProcess();
    EXPECT_EQ(GetDataPath(), dataDir);
}

// A "Journal" in the data folder that is no folder (a file, mode 755,
// which access() lets pass): the user's own journal takes the records, so
// settings are written all the same.
TEST_F(ModApi, AJournalThatIsNoFolderSendsTheRecordsToTheUsersOwnJournal)
{
    EXPECT_EQ(GetDataPath(), dataDir);
    newProcess();
    const QString file = dataDir + "/Journal";
    QDir(file).removeRecursively();
    QFile journal(file);
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.close();
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::Permissions(0x7755)));
    EXPECT_EQ(GetDataPath(), dataDir);
    EXPECT_EQ(safewrite::journalFolder(), safewrite::earlyJournalFolder());
    SaveProgramSetting("SkinVersion", "4.3");
    EXPECT_EQ(GetProgramSetting("SkinVersion", "null"), "4.3");
    EXPECT_TRUE(QFileInfo(file).isFile());
}

// A data folder on a disk that makes no hard links (FAT, exFAT), by which
// the journal names its records: the user's own journal takes them, so the
// settings are written; on one that makes them the journal stays with it.
TEST_F(ModApi, ADataFolderOnADiskWithoutHardLinksKeepsItsJournalInTheUsersFolder)
{
    for (const auto kind : {test::FuseFileSystem::Kind::Fat, test::FuseFileSystem::Kind::Ntfs}) {
        SCOPED_TRACE(test::FuseFileSystem::nameOf(kind));
        test::FuseFileSystem disk(kind);
        if (!disk.mounted())
            GTEST_SKIP() << disk.reason().toStdString();
        qputenv("XDG_DATA_HOME", disk.path().toUtf8());
        newProcess();
        const QString data = disk.path() + "/Tavolier";
        EXPECT_EQ(GetDataPath(), data);
        const bool links = kind == test::FuseFileSystem::Kind::Ntfs;
        EXPECT_EQ(safewrite::journalFolder(), links ? data + "/Journal" : safewrite::earlyJournalFolder());
        SaveProgramSetting("SkinVersion", "4.3");
        EXPECT_EQ(GetProgramSetting("SkinVersion", "null"), "4.3");
        EXPECT_EQ(QDir(data).entryList(QDir::Hidden | QDir::Files).filter("tavolier-links"), QStringList());
        qputenv("XDG_DATA_HOME", userData.toUtf8());
        newProcess();
    }
}

TEST_F(Provisioning, FirstRunFillsTheDataFolder)
{
    ASSERT_FALSE(QFileInfo::exists(dataDir));
    EXPECT_EQ(GetDataPath(), dataDir);
    expectProvisioned(dataDir);
    EXPECT_EQ(readFile(dataDir + "/tavolier4.ini"), readFile(programDir + "/tavolier.ini"));
    EXPECT_EQ(readFile(dataDir + "/Taskherald4.ini"), readFile(programDir + "/Taskherald.ini"));
    EXPECT_EQ(readFile(dataDir + "/tavolier.mdb"), readFile(programDir + "/tavolier.mdb"));
    EXPECT_EQ(readFile(dataDir + "/lang_Deutsch.ini"), readFile(programDir + "/lang_Deutsch.ini"));
    EXPECT_EQ(GetProgramSetting("SkinVersion", "null"), "4.2");
    // No staging leftovers.
    EXPECT_EQ(QDir(dataDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 8);
}

TEST_F(Provisioning, ProgramFolderWithoutLanguageFileStillProvisions)
{
    ASSERT_TRUE(QFile::remove(programDir + "/lang_Deutsch.ini"));
    EXPECT_EQ(GetDataPath(), dataDir);
    expectProvisioned(dataDir);
    EXPECT_FALSE(QFileInfo::exists(dataDir + "/lang_Deutsch.ini"));
}

TEST_F(Provisioning, WebClientFoldersAreCopiedWhole)
{
    writeFile(programDir + "/Webserver/css/site.css", "body{}");
    writeFile(programDir + "/Webserver/js/lib/app.js", "1;");
    GetDataPath();
    EXPECT_EQ(readFile(dataDir + "/Webserver/css/site.css"), "body{}");
    EXPECT_EQ(readFile(dataDir + "/Webserver/js/lib/app.js"), "1;");
}

TEST_F(Provisioning, LaterRunsKeepWhatIsThere)
{
    GetDataPath();
    writeFile(dataDir + "/tavolier4.ini", "[Global]\nDBName=mine.mdb\n");
    writeFile(dataDir + "/Skin/tavolier.skn", "user's skin");

    // Same process: nothing is checked again, a deleted settings file stays away.
    QFile::remove(dataDir + "/tavolier4.ini");
    EXPECT_EQ(GetDataPath(), dataDir);
    EXPECT_FALSE(QFile::exists(dataDir + "/tavolier4.ini"));

    // Next start of the same program: the settings file comes back, the skin
    // this program already refreshed stays as it is.
    newProcess();
    EXPECT_EQ(GetDataPath(), dataDir);
    EXPECT_EQ(readFile(dataDir + "/tavolier4.ini"), readFile(programDir + "/tavolier.ini"));
    EXPECT_EQ(readFile(dataDir + "/Skin/tavolier.skn"), "user's skin");
}

TEST_F(Provisioning, EveryProgramRefreshesTheSkinsOnceForItself)
{
    GetDataPath();
    writeFile(dataDir + "/Skin/tavolier.skn", "old skin");
    shell::setProgramNameOverride("Artgallery");
    newProcess();
    GetDataPath();
    EXPECT_EQ(readFile(dataDir + "/Skin/tavolier.skn"), readFile(programDir + "/Skin/tavolier.skn"));
    EXPECT_EQ(GetProgramSetting("SkinVersion", "null"), "4.2");

    writeFile(dataDir + "/Skin/tavolier.skn", "old skin");
    newProcess();
    GetDataPath();
    EXPECT_EQ(readFile(dataDir + "/Skin/tavolier.skn"), "old skin");
}

TEST_F(Provisioning, LocalModeWithEverythingPresentCopiesNothing)
{
    setAppPathConfig("local");
    writeFile(programDir + "/tavolier4.ini", "[Global]\nDefaultVolume=1\n");
    writeFile(programDir + "/Taskherald4.ini", "[JobName]\n");
    QDir().mkpath(programDir + "/Image");
    safewrite::setCopyFault([](const QString &) { return true; }); // any copy would fail
    newProcess();
    EXPECT_EQ(GetDataPath(), programDir);
    EXPECT_EQ(readFile(programDir + "/tavolier4.ini"), "[Global]\nDefaultVolume=1\n");
    EXPECT_EQ(GetProgramSetting("SkinVersion", "null"), "null"); // step 5 skipped
}

TEST_F(Provisioning, MissingDatabaseTemplateIsRepairedByALaterCall)
{
    QFile::rename(programDir + "/tavolier.mdb", programDir + "/tavolier.mdb.away");
    // The folder is created, the copy fails: the data folder stays the data
    // folder (the program folder never stands in), and the reason is known.
    EXPECT_EQ(GetDataPath(), dataDir);
    EXPECT_TRUE(QFileInfo(dataDir).isDir());
    EXPECT_TRUE(DataPathFailure().contains(programDir + "/tavolier.mdb")) << DataPathFailure().toStdString();
    EXPECT_EQ(GetDataPath(), dataDir); // tried again, still failing
    EXPECT_FALSE(DataPathFailure().isEmpty());

    // Once the template is there, the next call of the same process completes.
    QFile::rename(programDir + "/tavolier.mdb.away", programDir + "/tavolier.mdb");
    EXPECT_EQ(GetDataPath(), dataDir);
    EXPECT_EQ(DataPathFailure(), "");
    expectProvisioned(dataDir);
}

TEST_F(Provisioning, FailedStepsNeverLeaveHalfFilledFolders)
{
    const struct {
        const char *failingTarget; // a copy into a path containing this fails
        const char *absentAfterFailure;
        // Skins are no reason not to start (the windows wear the built-in
        // look): the run goes on, and the next start copies them.
        bool startFails = true;
    } cases[] = {
        {"/tavolier4.ini", "tavolier4.ini"},
        // Made for the station, read by no program of the suite: no reason
        // not to start either.
        {"/Taskherald4.ini", "Taskherald4.ini", false},
        {"tavolier.skn", "Skin", false},
        {"index.html", "Webserver"},
        {"default.grx", "Layout", false},
    };
    for (const auto &c : cases) {
        // The copy refused before it begins, or by the disk once it is written.
        for (const bool byDisk : {false, true}) {
            SCOPED_TRACE(std::string(c.failingTarget) + (byDisk ? ", by the disk" : ""));
            QDir(dataDir).removeRecursively();
            newProcess();
            const auto failing = [&](const QString &target) { return target.contains(c.failingTarget); };
            if (byDisk)
                safewrite::setWriteSeam([&](safewrite::WriteStep step, const QString &target) {
                    return step == safewrite::Synced && failing(target) ? safewrite::SeamAction::Fail
                                                                        : safewrite::SeamAction::Go;
                });
            else
                safewrite::setCopyFault(failing);
            EXPECT_EQ(GetDataPath(), dataDir);
            if (c.startFails)
                EXPECT_TRUE(DataPathFailure().contains(c.absentAfterFailure))
                    << DataPathFailure().toStdString();
            else
                EXPECT_EQ(DataPathFailure(), "");
            EXPECT_FALSE(QFileInfo::exists(dataDir + "/" + c.absentAfterFailure));
            // A failure that stops the start ends the run there.
            EXPECT_EQ(QFileInfo::exists(dataDir + "/Image"), !c.startFails);
            QDirIterator left(dataDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (left.hasNext())
                EXPECT_FALSE(left.next().contains(QLatin1String(".tavolier-new")))
                    << left.filePath().toStdString();

            safewrite::setCopyFault(nullptr);
            safewrite::setWriteSeam(nullptr);
            if (!c.startFails)
                newProcess();
            EXPECT_EQ(GetDataPath(), dataDir);
            expectProvisioned(dataDir);
        }
    }
}

// A data folder that cannot be made or filled is reported with its real
// cause, through the program context every program starts with; the program
// folder (with its shipped, empty station database) never takes its place.
TEST_F(Provisioning, AFolderThatCannotBeProvisionedIsReportedNeverReplaced)
{
    const struct {
        const char *what;
        std::function<void()> breakIt;
        std::function<QString()> named; // what the reason names
    } cases[] = {
        {"a file stands where the user's application-data folder belongs",
         [&] {
             QDir(userData).removeRecursively();
             writeFile(userData, "a file");
         },
         [&] {
             return dataDir +
                    " kann nicht angelegt werden: " + QString::fromLocal8Bit(std::strerror(ENOTDIR));
         }},
        {"no database template", [&] { QFile::remove(programDir + "/tavolier.mdb"); },
         [&] { return "No file " + programDir + "/tavolier.mdb"; }},
        {"the settings file is refused",
         [] { safewrite::setCopyFault([](const QString &t) { return t.endsWith("/tavolier4.ini"); }); },
         [&] { return dataDir + "/tavolier4.ini"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.breakIt();
        const ProgramContext context;
        EXPECT_EQ(context.dataPath(), dataDir);
        EXPECT_TRUE(context.startFailure().contains(c.named())) << context.startFailure().toStdString();
        // Nothing of the program folder is taken for the user's.
        EXPECT_FALSE(context.settings().DbName.startsWith(programDir))
            << context.settings().DbName.toStdString();
        TearDown();
    }
}
