// The programs of the suite started for real on a data folder they cannot
// use: each says the real cause on standard error and ends with a non-zero
// status; none takes another folder, and none claims another instance runs
// or that it published what the settings file does not hold.
#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "platform/shell/Shell.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

using namespace tvl;

namespace {

struct ProgramStart {
    QString program;
    QStringList arguments;
};

// Every program, with the arguments that make it start its work; Intake
// is given an empty folder of the test's own to scan, so even a program
// that went on would touch nothing else.
std::vector<ProgramStart> allPrograms()
{
    return {
        {"Remotegate", {}},
        {"Artgallery", {}},
        {"Cuesmith", {}},
        {"Stingerdeck", {}},
        {"Intake", {test::freshDir("scan")}},
        {"Pulsemeter", {"fid=1"}},
        {"Taskherald", {}},
        {"Soundexer", {}},
        {"Diskwaker", {"4711"}},
        {"Branchsync", {"4711"}},
        {"Vaultpacker", {"4711"}},
        {"Labelsmith", {"4711"}},
        {"Rollwarden", {"4711"}},
    };
}

struct Ended {
    bool ended = false;
    int status = 0;
    QString out, err;
};

class StartFailureRun : public test::DataFolderTest {
protected:
    // Starts every run at once and waits for each to end (bounded; one that
    // goes on is ended and counts as not ended).
    static std::vector<Ended> runAll(const std::vector<ProgramStart> &runs)
    {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const ProgramStart &run : runs) {
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start(test::binDir() + "/" + run.program, run.arguments);
        }
        std::vector<Ended> ended;
        for (auto &p : processes) {
            Ended e;
            e.ended = p->waitForFinished(60000);
            if (!e.ended) {
                p->kill();
                p->waitForFinished(5000);
            }
            e.status = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
            e.out = QString::fromUtf8(p->readAllStandardOutput());
            e.err = QString::fromUtf8(p->readAllStandardError());
            ended.push_back(e);
        }
        return ended;
    }
};

} // namespace

TEST_F(StartFailureRun, ADataFolderThatCannotBeMadeEndsEveryProgramWithItsCause)
{
    // A file stands where the user's application-data folder belongs.
    QDir(userData).removeRecursively();
    writeFile(userData, "a file");
    const QString cause = dataDir + " cannot be made: " + QString::fromLocal8Bit(std::strerror(ENOTDIR));

    const std::vector<ProgramStart> programs = allPrograms();
    const std::vector<Ended> ended = runAll(programs);
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(programs[i].program.toStdString());
        EXPECT_TRUE(ended[i].ended);
        EXPECT_EQ(ended[i].status, 1) << ended[i].err.toStdString();
        EXPECT_TRUE(ended[i].err.contains(programs[i].program + " cannot start: the data folder " + dataDir))
            << ended[i].err.toStdString();
        EXPECT_TRUE(ended[i].err.contains(cause)) << ended[i].err.toStdString();
    }
}

TEST_F(StartFailureRun, AReadOnlyDataFolderIsNoOtherInstanceAndHoldsNoHandle)
{
    test::SmallFileSystem fs(64 << 20);
    if (!fs.mounted())
        GTEST_SKIP() << fs.reason().toStdString();
    qputenv("XDG_DATA_HOME", fs.path().toUtf8());
    const QString data = fs.path() + "/Tavolier";
    // A data folder every program has used before: provisioned from the
    // build's program folder, each program's skins refreshed.
    shell::setProgramFolderOverride(test::binDir());
    newProcess();
    ASSERT_EQ(GetDataPath(), data);
    ASSERT_TRUE(QFileInfo(data + "/Image").isDir()); // the last step
    for (const ProgramStart &run : allPrograms()) {
        shell::setProgramNameOverride(run.program);
        SaveProgramSetting("SkinVersion", "4.2");
    }
    ASSERT_TRUE(fs.setReadOnly(true));
    const QString readOnly = QString::fromLocal8Bit(std::strerror(EROFS));

    const std::vector<ProgramStart> locking = {
        {"Remotegate", {}},       {"Artgallery", {}},        {"Taskherald", {}},      {"Diskwaker", {"4711"}},
        {"Branchsync", {"4711"}}, {"Vaultpacker", {"4711"}}, {"Labelsmith", {"4711"}}};
    std::vector<Ended> ended = runAll(locking);
    for (size_t i = 0; i < locking.size(); ++i) {
        SCOPED_TRACE(locking[i].program.toStdString());
        EXPECT_TRUE(ended[i].ended);
        EXPECT_EQ(ended[i].status, 1) << ended[i].err.toStdString();
        EXPECT_TRUE(
            ended[i].err.contains(QStringLiteral("cannot start: lock file %1/%2.lock cannot be made: %3")
                                      .arg(data, locking[i].program, readOnly)))
            << ended[i].err.toStdString();
        EXPECT_FALSE(ended[i].err.contains("runs already")) << ended[i].err.toStdString();
    }

    // The jingle player has no lock; it runs on, but never claims the mixer
    // can reach it: the settings file holds no handle of it.
    QProcess player;
    player.start(test::binDir() + "/Stingerdeck");
    QString out, err;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            out += QString::fromUtf8(player.readAllStandardOutput());
            return out.contains("Stingerdeck:") || player.state() == QProcess::NotRunning;
        },
        30000));
    player.kill();
    player.waitForFinished(5000);
    out += QString::fromUtf8(player.readAllStandardOutput());
    err = QString::fromUtf8(player.readAllStandardError());
    EXPECT_TRUE(out.contains("not published")) << out.toStdString();
    EXPECT_FALSE(out.contains("in [Global] Jingle.Player.Handle")) << out.toStdString();
    EXPECT_TRUE(err.contains("[Global] Jingle.Player.Handle of " + data + "/tavolier4.ini cannot be written"))
        << err.toStdString();
    EXPECT_EQ(ini::GetPrivateProfileString("Global", "Jingle.Player.Handle", "none", data + "/tavolier4.ini"),
              "none");
}
