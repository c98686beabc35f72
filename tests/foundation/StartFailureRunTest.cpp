// The programs of the suite started for real on a data folder they cannot
// use: each says the real cause on standard error and ends with a non-zero
// status; none takes another folder, and none claims another instance runs
// or that it published what the settings file does not hold.
#include "foundation/Mod_API.h"
#include "platform/ini/Ini.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"
#include "tests/support/DataFolderFixture.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tvl;

namespace {

struct ProgramStart {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Run as a user without rights of its own (nobody) where the test runs
    // as root, whose reads no file mode stops.
    bool withoutRoot = false;
};

// Starts the program as the run says.
void start(QProcess &process, const ProgramStart &run)
{
    process.setProcessEnvironment(run.environment);
    if (run.withoutRoot && ::geteuid() == 0)
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(126);
        });
    process.start(test::binDir() + "/" + run.program, run.arguments);
}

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
            start(*processes.back(), run);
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
    const QString cause = dataDir + " kann nicht angelegt werden: " + shell::systemText(ENOTDIR);

    const std::vector<ProgramStart> programs = allPrograms();
    const std::vector<Ended> ended = runAll(programs);
    for (size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE(programs[i].program.toStdString());
        EXPECT_TRUE(ended[i].ended);
        EXPECT_EQ(ended[i].status, 1) << ended[i].err.toStdString();
        EXPECT_TRUE(
            ended[i].err.contains(programs[i].program + " kann nicht starten: Der Datenordner " + dataDir))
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
    const QString readOnly = shell::systemText(EROFS);

    const std::vector<ProgramStart> locking = {
        {"Remotegate", {}},       {"Artgallery", {}},        {"Taskherald", {}},      {"Diskwaker", {"4711"}},
        {"Branchsync", {"4711"}}, {"Vaultpacker", {"4711"}}, {"Labelsmith", {"4711"}}};
    std::vector<Ended> ended = runAll(locking);
    for (size_t i = 0; i < locking.size(); ++i) {
        SCOPED_TRACE(locking[i].program.toStdString());
        EXPECT_TRUE(ended[i].ended);
        EXPECT_EQ(ended[i].status, 1) << ended[i].err.toStdString();
        EXPECT_TRUE(ended[i].err.contains(
            QStringLiteral("kann nicht starten: Die Sperrdatei %1/%2.lock kann nicht angelegt werden: %3")
                .arg(data, locking[i].program, readOnly)))
            << ended[i].err.toStdString();
        EXPECT_FALSE(ended[i].err.contains(QString::fromUtf8("läuft schon"))) << ended[i].err.toStdString();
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
    EXPECT_TRUE(out.contains("nicht veröffentlicht")) << out.toStdString();
    EXPECT_FALSE(out.contains("in [Global] Jingle.Player.Handle")) << out.toStdString();
    EXPECT_TRUE(err.contains("[Global] Jingle.Player.Handle in " + data +
                             "/tavolier4.ini kann nicht geschrieben werden"))
        << err.toStdString();
    EXPECT_EQ(ini::GetPrivateProfileString("Global", "Jingle.Player.Handle", "none", data + "/tavolier4.ini"),
              "none");
}

namespace {

// A data folder of its own that every program has used before, in
// locations of its own (machine-wide and per-user registry, user data), and
// the environment a program started on it gets.
struct Station {
    QString etc, config, data;
    QProcessEnvironment environment;
    QString machineRegistry() const { return etc + "/registry.ini"; }
    QString userRegistry() const { return config + "/gorvex/Tavolier4/registry.ini"; }
    QString log() const { return data + "/Taskherald.log"; }
};

Station provisionedStation()
{
    const QString root = test::freshDir("station");
    Station s{root + "/etc", root + "/config", root + "/data/Tavolier", {}};
    qputenv("TAVOLIER_SYSCONFDIR", s.etc.toUtf8());
    qputenv("XDG_CONFIG_HOME", s.config.toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    QDir().mkpath(s.etc);
    ini::WritePrivateProfileString("Software\\gorvex\\Tavolier4", "AppPathConfig",
                                   QStringLiteral("user.normal"), s.machineRegistry());
    shell::setProgramFolderOverride(test::binDir());
    ResetDataPathState();
    EXPECT_EQ(GetDataPath(), s.data);
    for (const ProgramStart &run : allPrograms()) {
        shell::setProgramNameOverride(run.program);
        SaveProgramSetting("SkinVersion", "4.2");
    }
    shell::setProgramNameOverride(QString());
    s.environment = QProcessEnvironment::systemEnvironment();
    return s;
}

QByteArray fileText(const QString &path)
{
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > (1 << 20))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every file a start opens from outside, as a pipe, a folder, a sparse file
// of gigabytes or a link to a device: the program never waits on it, never
// reads gigabytes, and either ends with a line that names the file and what
// it is, or goes on as for a missing file and says so.
TEST_F(StartFailureRun, WhateverStandsAtAFileOfTheStartTheProgramEndsOrGoesOnAndNamesIt)
{
    const struct {
        const char *label;
        QString (*path)(const Station &);
        QString program;
        QStringList arguments;
        // A regular file of 3 GB is refused where it is read; a lock file
        // or a log of that size is still a file to lock or append to.
        bool readWhole;
    } rows[] = {
        {"the machine-wide registry",
         [](const Station &s) { return s.machineRegistry(); },
         "Diskwaker",
         {"2"},
         true},
        {"the user's registry", [](const Station &s) { return s.userRegistry(); }, "Diskwaker", {"2"}, true},
        {"the settings",
         [](const Station &s) { return s.data + "/tavolier4.ini"; },
         "Diskwaker",
         {"2"},
         true},
        {"the job file",
         [](const Station &s) { return s.data + "/Taskherald.ini"; },
         "Diskwaker",
         {"2"},
         true},
        {"the job log", [](const Station &s) { return s.log(); }, "Diskwaker", {"2"}, false},
        {"the program's lock",
         [](const Station &s) { return s.data + "/Diskwaker.lock"; },
         "Diskwaker",
         {"2"},
         false},
        {"the job file's lock",
         [](const Station &s) { return s.data + "/Taskherald.ini.lock"; },
         "Diskwaker",
         {"0"},
         false},
        {"the settings' lock",
         [](const Station &s) { return s.data + "/tavolier4.ini.lock"; },
         "Stingerdeck",
         {},
         false},
        // The importer stores its scan date as a scan begins.
        {"the settings' lock, by the importer",
         [](const Station &s) { return s.data + "/tavolier4.ini.lock"; },
         "Intake",
         {test::freshDir("scan")},
         false},
        // A database of gigabytes is a database all the same.
        {"the station database",
         [](const Station &s) { return s.data + "/tavolier.mdb"; },
         "Diskwaker",
         {"2"},
         false},
        {"the run mark",
         [](const Station &s) { return s.data + "/Branchsync.running"; },
         "Branchsync",
         {"1"},
         false},
        {"the backup's lock",
         [](const Station &s) { return s.data + "/Rollwarden.run.lock"; },
         "Rollwarden",
         {"1"},
         false},
    };
    const auto sparse = [](qint64 size) {
        return [size](const QString &p) {
            QFile file(p);
            file.open(QIODevice::WriteOnly | QIODevice::Append);
            file.resize(size);
        };
    };
    const struct {
        const char *label;
        std::function<void(const QString &)> make;
        QStringList said;   // one of these words names what it is
        bool refusedAsFile; // refused also where the file is locked or appended to
    } shapes[] = {
        {"a pipe",
         [](const QString &p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); },
         {"eine Pipe"},
         true},
        {"a folder", [](const QString &p) { QDir().mkpath(p); }, {"ein Ordner"}, true},
        {"a sparse file of 3 GB", sparse(qint64(3) << 30), {"zu groß"}, false},
        // Just beyond the bound of a settings file (1 MiB).
        {"a sparse file of 2 MiB", sparse(qint64(2) << 20), {"zu groß"}, false},
        {"a link to /dev/zero",
         [](const QString &p) { QFile::link("/dev/zero", p); },
         {"ein Gerät", "symbolischer Link"},
         true},
    };
    for (const auto &shape : shapes) {
        std::vector<ProgramStart> runs;
        std::vector<Station> stations;
        for (const auto &row : rows) {
            const Station station = provisionedStation();
            const QString path = row.path(station);
            QFile::remove(path);
            QDir().mkpath(QFileInfo(path).absolutePath());
            shape.make(path);
            runs.push_back({row.program, row.arguments, station.environment});
            stations.push_back(station);
        }
        const std::vector<Ended> ended = runAll(runs);
        for (size_t i = 0; i < runs.size(); ++i) {
            const auto &row = rows[i];
            SCOPED_TRACE(std::string(shape.label) + " at " + row.label);
            EXPECT_TRUE(ended[i].ended); // within a minute, by itself
            EXPECT_TRUE(ended[i].status == 0 || ended[i].status == 1) << ended[i].status;
            if (!shape.refusedAsFile && !row.readWhole)
                continue; // a lock file or a log of 3 GB is used as it is
            const QString path = row.path(stations[i]);
            const QString told = ended[i].out + ended[i].err + QString::fromUtf8(fileText(stations[i].log()));
            EXPECT_TRUE(told.contains(path)) << told.toStdString();
            EXPECT_TRUE(std::any_of(shape.said.begin(), shape.said.end(), [&](const QString &word) {
                return told.contains(word);
            })) << told.toStdString();
        }
    }
}

namespace {

// Starts one program and waits (bounded) until it has ended, or until what
// it said holds every text of enough (a program with a window goes on: it
// is ended then). ended tells whether it ended by itself.
Ended runUntil(const ProgramStart &run, const QStringList &enough = {})
{
    QProcess process;
    start(process, run);
    Ended e;
    const auto said = [&] {
        e.out += QString::fromUtf8(process.readAllStandardOutput());
        e.err += QString::fromUtf8(process.readAllStandardError());
        const QString all = e.out + e.err;
        return !enough.isEmpty() && std::all_of(enough.begin(), enough.end(),
                                                [&](const QString &text) { return all.contains(text); });
    };
    test::waitUntil([&] { return said() || process.state() == QProcess::NotRunning; }, 60000);
    e.ended = process.state() == QProcess::NotRunning;
    if (!e.ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    said();
    e.status = e.ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return e;
}

} // namespace

// Each failure says its real cause and the file: a read-only data folder
// (never "not found" or another run of the backup), a full disk, a journal
// folder that alone is read-only (the settings are written all the same),
// a read-only station database (not the table the engine then misses).
TEST_F(StartFailureRun, EveryCauseIsNamedAsItIs)
{
    test::SmallFileSystem fs(64 << 20);
    if (!fs.mounted())
        GTEST_SKIP() << fs.reason().toStdString();
    const QString readOnly = shell::systemText(EROFS);
    const QString full = shell::systemText(ENOSPC);
    // A station whose data folder lies on the small file system; another
    // with only its journal folder there; another whose database lies there.
    const Station onFs = [&] {
        qputenv("XDG_DATA_HOME", fs.path().toUtf8());
        shell::setProgramFolderOverride(test::binDir());
        ResetDataPathState();
        EXPECT_EQ(GetDataPath(), fs.path() + "/Tavolier");
        for (const ProgramStart &run : allPrograms()) {
            shell::setProgramNameOverride(run.program);
            SaveProgramSetting("SkinVersion", "4.2");
        }
        shell::setProgramNameOverride(QString());
        return Station{QString(), QString(), fs.path() + "/Tavolier",
                       QProcessEnvironment::systemEnvironment()};
    }();
    const Station journalOnFs = provisionedStation();
    QDir(journalOnFs.data + "/Journal").removeRecursively();
    QDir().mkpath(fs.path() + "/Journal");
    ASSERT_TRUE(QFile::link(fs.path() + "/Journal", journalOnFs.data + "/Journal"));
    const Station databaseOnFs = provisionedStation();
    const QString database = fs.path() + "/station.mdb";
    ASSERT_TRUE(QFile::copy(test::binDir() + "/tavolier.mdb", database));
    ASSERT_TRUE(
        ini::WritePrivateProfileString("Global", "DBName", database, databaseOnFs.data + "/tavolier4.ini"));
    const QString scan = test::freshDir("scan");

    const struct {
        const char *label;
        const Station &station;
        bool full; // the small file system full rather than read-only
        ProgramStart run;
        QStringList said;    // every one of these
        QStringList notSaid; // the misnamed causes
    } cases[] = {
        {"the cue editor's cache on a read-only data folder",
         onFs,
         false,
         {"Cuesmith", {}},
         {onFs.data + "/cueimage.mdb kann nicht angelegt werden", readOnly},
         {"nicht gefunden"}},
        {"the beat finder's track on a read-only data folder",
         onFs,
         false,
         {"Pulsemeter", {"fid=1", "cmd=auto"}},
         {onFs.data + "/tavolier.mdb kann nicht gelesen werden", readOnly},
         {}},
        {"the importer's database on a read-only data folder",
         onFs,
         false,
         {"Intake", {scan}},
         {"Die Datenbank kann nicht geöffnet werden", onFs.data + "/tavolier.mdb", readOnly},
         {}},
        {"the backup on a read-only data folder",
         onFs,
         false,
         {"Rollwarden", {"1"}},
         {onFs.data + "/Rollwarden.run.lock", readOnly},
         {"Pfad nicht gefunden", "Eine andere Sicherung"}},
        {"the backup on a full disk",
         onFs,
         true,
         {"Rollwarden", {"1"}},
         {onFs.log(), full},
         {"Eine andere Sicherung"}},
        {"the settings beside a read-only journal folder",
         journalOnFs,
         false,
         {"Stingerdeck", {}},
         {"in [Global] Jingle.Player.Handle", journalOnFs.data + "/Journal", readOnly},
         {"nicht veröffentlicht"}},
        {"the web server's users in a read-only database",
         databaseOnFs,
         false,
         {"Remotegate", {}},
         {"Die Stationsdatenbank " + database + " kann nicht verwendet werden", readOnly},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(fs.setReadOnly(false));
        QFile::remove(fs.path() + "/filler");
        if (c.full)
            ASSERT_TRUE(fs.fill(0));
        else
            ASSERT_TRUE(fs.setReadOnly(true));
        ProgramStart run = c.run;
        run.environment = c.station.environment;
        const Ended e = runUntil(run, c.said);
        const QString told = e.out + e.err;
        for (const QString &text : c.said)
            EXPECT_TRUE(told.contains(text)) << text.toStdString() << "\n" << told.toStdString();
        for (const QString &text : c.notSaid)
            EXPECT_FALSE(told.contains(text)) << text.toStdString() << "\n" << told.toStdString();
    }
}

// What a program asks of its data folder is what it uses: a job runs where
// no skin is, a program with windows wears its built-in look there and says
// so, and a skin without a form a window puts on gives the built-in look,
// said once with the file and the form.
TEST_F(StartFailureRun, ASkinIsAskedForOnlyWhereItIsWornAndAMissingFormIsSaid)
{
    // A program folder with the programs and the settings they ship with,
    // but no skin, no web client, no layouts: its own data folder (local mode).
    const QString folder = test::freshDir("programs");
    for (const char *file : {"Vaultpacker", "Stingerdeck", "tavolier.mdb", "tavolier.ini", "Taskherald.ini"})
        ASSERT_TRUE(QFile::copy(test::binDir() + "/" + file, folder + "/" + file)) << file;
    const QString etc = test::freshDir("etc");
    ASSERT_TRUE(ini::WritePrivateProfileString("Software\\gorvex\\Tavolier4", "AppPathConfig",
                                               QStringLiteral("local"), etc + "/registry.ini"));
    QProcessEnvironment local = QProcessEnvironment::systemEnvironment();
    local.insert("TAVOLIER_SYSCONFDIR", etc);
    const auto startIn = [&](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(local);
        process.start(folder + "/" + program, arguments);
        Ended e;
        e.ended = process.waitForFinished(60000);
        if (!e.ended)
            process.kill();
        e.status = process.exitCode();
        e.out = QString::fromUtf8(process.readAllStandardOutput());
        e.err = QString::fromUtf8(process.readAllStandardError());
        return e;
    };
    const Ended job = startIn("Vaultpacker", {"0"});
    EXPECT_TRUE(job.ended);
    EXPECT_EQ(job.status, 0) << job.err.toStdString();
    EXPECT_TRUE(job.out.contains("Vaultpacker: registered in " + folder + "/Taskherald.ini"))
        << job.out.toStdString();
    EXPECT_FALSE(job.err.contains("skin")) << job.err.toStdString();
    const Ended player = startIn("Stingerdeck", {});
    EXPECT_TRUE(player.ended);
    EXPECT_TRUE(player.out.contains("Stingerdeck: 7 Slots"))
        << player.out.toStdString() << player.err.toStdString();
    EXPECT_TRUE(player.err.contains("das eingebaute Aussehen wird verwendet")) << player.err.toStdString();
    EXPECT_TRUE(player.err.contains(folder + "/Skin")) << player.err.toStdString();

    // A skin the settings name that is a pipe: said, and the default skin worn.
    const Station station = provisionedStation();
    ASSERT_EQ(::mkfifo(QFile::encodeName(station.data + "/Skin/pipe.skn").constData(), 0600), 0);
    ASSERT_TRUE(ini::WritePrivateProfileString("Global", "SkinFileName", QStringLiteral("pipe.skn"),
                                               station.data + "/tavolier4.ini"));
    const Ended piped = runUntil({"Stingerdeck", {}, station.environment});
    EXPECT_TRUE(piped.ended);
    EXPECT_TRUE(piped.err.contains(station.data +
                                   "/Skin/pipe.skn aus [Global] SkinFileName wird nicht gelesen: "
                                   "es ist eine Pipe"))
        << piped.err.toStdString();
    // The skin every window falls back on is a pipe too: said once in the
    // run, however many windows and layers meet it, and the built-in skin
    // is worn.
    const QString fallback = station.data + "/Skin/tavolier.skn";
    ASSERT_TRUE(QFile::remove(fallback));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fallback).constData(), 0600), 0);
    const Ended bothPiped = runUntil({"Stingerdeck", {}, station.environment});
    EXPECT_TRUE(bothPiped.ended);
    EXPECT_EQ(bothPiped.err.split('\n').filter(fallback).size(), 1) << bothPiped.err.toStdString();

    // Skins that lack a form a window of the cue editor or the web server puts on.
    QFile file(test::sourcePath("resources/Skin/tavolier.skn"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject skin = QJsonDocument::fromJson(file.readAll()).object();
    const struct {
        ProgramStart run;
        QString form;
        QString ready; // what the program says once its window stands
    } cases[] = {
        {{"Cuesmith", {}}, "framesampler", "Cuesmith: message handle"},
        {{"Cuesmith", {}}, "Button", "Cuesmith: message handle"},
        {{"Remotegate", {}}, "FrameInfo", "Remotegate listens on"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form.toStdString());
        QJsonObject without = skin;
        QJsonArray forms;
        for (const QJsonValue &form : skin.value("forms").toArray())
            if (form.toObject().value("name").toString() != c.form)
                forms.append(form);
        without.insert("forms", forms);
        const QString name = "without-" + c.form + ".skn";
        QFile out(station.data + "/Skin/" + name);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(without).toJson());
        out.close();
        ASSERT_TRUE(
            ini::WritePrivateProfileString("Global", "SkinFileName", name, station.data + "/tavolier4.ini"));
        ProgramStart run = c.run;
        run.environment = station.environment;
        const Ended e = runUntil(run, {c.ready, "fehlt das Formular"});
        const QStringList lines = e.err.split('\n').filter("fehlt das Formular");
        ASSERT_EQ(lines.size(), 1) << e.err.toStdString();
        EXPECT_TRUE(lines[0].contains(station.data + "/Skin/" + name)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains("\"" + c.form + "\"")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains("das eingebaute Skin")) << lines[0].toStdString();
    }
}

// A job loads no window library (no Qt Widgets or Gui, no X11, no GL), and
// one started by hand ends with a line saying what it did and where its log
// is; a failed start goes to that log as well as to standard error.
TEST_F(StartFailureRun, AJobStartsLightAndSaysWhatItDid)
{
    const QStringList windowLibraries{"libQt6Widgets", "libQt6Gui", "libX11", "libxcb", "libGL", "libEGL"};
    const struct {
        QString job;
        QStringList arguments;
        QString did; // what its line says it did
    } jobs[] = {
        {"Labelsmith", {"1"}, "tracks written into their files"},
        {"Soundexer", {}, "phonetic index rebuilt from"},
        {"Diskwaker", {"2"}, "no folders to keep awake"},
        {"Branchsync", {"1"}, "archive trees rebuilt"},
        {"Vaultpacker", {"2"}, "of the databases compacted"},
        {"Rollwarden", {"1"}, "playlists backed up"},
        {"Vaultpacker", {"0"}, "registered in "},
    };
    const Station station = provisionedStation();
    for (const auto &j : jobs) {
        SCOPED_TRACE((j.job + " " + j.arguments.join(' ')).toStdString());
        QProcess ldd;
        ldd.start("ldd", {test::binDir() + "/" + j.job});
        ASSERT_TRUE(ldd.waitForFinished(30000));
        const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
        ASSERT_TRUE(libraries.contains("libQt6Core")) << libraries.toStdString();
        for (const QString &library : windowLibraries)
            EXPECT_FALSE(libraries.contains(library)) << library.toStdString();

        const Ended e = runUntil({j.job, j.arguments, station.environment});
        EXPECT_TRUE(e.ended);
        const QStringList lines = e.out.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << e.out.toStdString();
        EXPECT_TRUE(lines[0].startsWith(j.job + ": ")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(j.did)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith("; log: " + station.log())) << lines[0].toStdString();
    }

    // While one runs, its memory holds none of them either.
    QProcess running;
    running.setProcessEnvironment(station.environment);
    running.start(test::binDir() + "/Vaultpacker", {"2"}); // its first look comes after 5 s
    ASSERT_TRUE(running.waitForStarted(30000));
    QString maps;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            maps = QString::fromUtf8(fileText(QStringLiteral("/proc/%1/maps").arg(running.processId())));
            return maps.contains("libQt6Core") && maps.contains("libsqlite3");
        },
        30000));
    for (const QString &library : windowLibraries)
        EXPECT_FALSE(maps.contains(library)) << library.toStdString();
    running.kill();
    running.waitForFinished(5000);

    // A start that fails goes to the job log as well.
    QDir().mkpath(station.data + "/Vaultpacker.lock");
    const Ended failed = runUntil({"Vaultpacker", {"2"}, station.environment});
    EXPECT_EQ(failed.status, 1);
    const QString failure =
        "Vaultpacker kann nicht starten: Die Sperrdatei " + station.data + "/Vaultpacker.lock";
    EXPECT_TRUE(failed.err.contains(failure)) << failed.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(fileText(station.log())).contains(failure));
}

namespace {

// Hands the station's folders to the user a run without root is (nobody),
// with a home of its own there, and lets that user reach them; undone when
// it ends.
class StationOfAnotherUser {
public:
    explicit StationOfAnotherUser(Station &station) : m_root(QFileInfo(station.etc).absolutePath())
    {
        const QString home = m_root + "/home";
        for (const char *sub : {"", "/.local/state", "/.cache", "/run"})
            QDir().mkpath(home + sub);
        station.environment.insert("HOME", home);
        station.environment.insert("XDG_STATE_HOME", home + "/.local/state");
        station.environment.insert("XDG_CACHE_HOME", home + "/.cache");
        station.environment.insert("XDG_RUNTIME_DIR", home + "/run");
        if (::geteuid() != 0)
            return;
        owner(65534);
        ::chmod(QFile::encodeName(test::tempRoot()).constData(), 0711);
    }
    ~StationOfAnotherUser()
    {
        if (::geteuid() != 0)
            return;
        ::chmod(QFile::encodeName(test::tempRoot()).constData(), 0700);
        owner(0);
    }

private:
    void owner(uid_t user) const
    {
        const auto give = [user](const QString &path) {
            return ::lchown(QFile::encodeName(path).constData(), user, user) == 0;
        };
        give(m_root);
        QDirIterator it(m_root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            give(it.next());
    }
    QString m_root;
};

} // namespace

// A file of the start that is there but that the program may not read (as
// a user without root's bypass of file modes) ends the start with its name
// and the cause in German: the settings and the machine-wide registry for
// every program, the language file for those whose windows show its texts
// (a job does without it). A settings file that is no text is named once,
// each program goes on as without it, and none adds a key to it.
TEST_F(StartFailureRun, AFileOfTheStartThatCannotBeReadEndsItAndOneThatIsNoTextIsLeftAlone)
{
    const QStringList catalogue{"Remotegate", "Artgallery", "Intake"};
    const struct {
        const char *label;
        QString (*path)(const Station &);
        QString failure; // the start's line names the file so
        bool everyProgram;
    } files[] = {
        {"the settings", [](const Station &s) { return s.data + "/tavolier4.ini"; }, "Die Einstellungsdatei ",
         true},
        {"the machine-wide registry", [](const Station &s) { return s.machineRegistry(); },
         "Die Registrierung des Rechners ", true},
        {"the language file", [](const Station &s) { return s.data + "/lang_Deutsch.ini"; },
         "Die Sprachdatei ", false},
    };
    const QString denied = shell::systemText(EACCES);
    for (const auto &file : files) {
        SCOPED_TRACE(file.label);
        Station station = provisionedStation();
        const StationOfAnotherUser handedOver(station);
        const QString path = file.path(station);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
        std::vector<ProgramStart> runs;
        for (ProgramStart run : allPrograms()) {
            // Of the programs without the language file's texts, a job that
            // ends by itself shows it starts without it.
            if (!file.everyProgram && !catalogue.contains(run.program) && run.program != "Diskwaker")
                continue;
            if (run.program == "Intake")
                run.arguments = QStringList{station.data}; // a folder that user may read
            run.environment = station.environment;
            run.withoutRoot = true;
            runs.push_back(run);
        }
        const std::vector<Ended> ended = runAll(runs);
        for (size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(runs[i].program.toStdString());
            const QString &err = ended[i].err;
            if (!file.everyProgram && !catalogue.contains(runs[i].program)) {
                EXPECT_EQ(ended[i].status, 0) << err.toStdString();
                continue;
            }
            EXPECT_TRUE(ended[i].ended);
            EXPECT_EQ(ended[i].status, 1) << err.toStdString();
            const QString line = runs[i].program + " kann nicht starten: ";
            ASSERT_TRUE(err.contains(line)) << err.toStdString();
            const QString said = err.mid(err.indexOf(line)).section(u'\n', 0, 0);
            EXPECT_TRUE(said.contains(file.failure + path + " kann nicht gelesen werden: " + denied))
                << said.toStdString();
        }
    }

    // Junk where the settings belong: named once, and kept as it is.
    const Station station = provisionedStation();
    const QString settings = station.data + "/tavolier4.ini";
    QByteArray junk(4096, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 37 + 11) % 256);
    writeFile(settings, junk);
    const std::vector<Ended> ended =
        runAll({{"Stingerdeck", {}, station.environment}, {"Diskwaker", {"2"}, station.environment}});
    for (const Ended &e : ended) {
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.status, 0) << e.err.toStdString();
        EXPECT_EQ(e.err.count(settings + " wird nicht gelesen: sie ist keine Textdatei"), 1)
            << e.err.toStdString();
        EXPECT_FALSE(e.err.contains("kann nicht starten")) << e.err.toStdString();
    }
    EXPECT_EQ(readFile(settings), junk);
}
