// The backup job as the scheduler starts it, two builds side by side: the
// Rollwarden program of one build (say the build before a change) and of
// another, each started as a process of its own with a scheduler's handle
// ("Rollwarden 123456789": its start-up, its one-second timer and its run
// included), each on its own copy of the same data folder and station
// database, in interleaved rounds (a b, b a, ...).
//
// Before each timed run every playlist is changed and flagged, so both
// write every file anew; with --idle nothing is flagged, and each run is
// also checked for leaving the backup's record as it was (its inode, change
// time and bytes). Before the rounds each side backs the playlists up once.
// Every run is checked to end with status 0 and no playlist left flagged.
// Each round prints the wall and CPU time (user and system, from the
// process's own accounting) of each side with the file system and the
// machine's load; the medians and their ratios b/a at the end.
//
//   bench_rollwarden_job <Rollwarden a> <Rollwarden b> [rounds] [playlists] [entries] [--idle]
//   (default: 5 rounds of 1000 playlists of 50 entries)
#include "bench/BenchRounds.h"
#include "bench/playlistbackup/BackupBenchStation.h"
#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "platform/registry/Registry.h"
#include "platform/safewrite/FileCopy.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

struct Side {
    QString label;
    QString program; // the program folder's Rollwarden
    QString home;    // its XDG_DATA_HOME
    QString config;  // its XDG_CONFIG_HOME
    QString data;
    QString database;
    std::vector<double> wall, cpu;
};

double cpuSecondsOfChildren()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// A program folder with the build's resources and the side's program, a
// data folder whose settings name the side's copy of the station database.
bool prepare(Side &side, const QString &program, const QString &master)
{
    const QString root = tvl::test::freshDir(QStringLiteral("side-") + side.label);
    const QString folder = root + QStringLiteral("/program");
    if (!tvl::safewrite::copyFolder(tvl::test::sourcePath(QStringLiteral("resources")), folder) ||
        !QFile::copy(tvl::test::binDir() + QStringLiteral("/tavolier.mdb"),
                     folder + QStringLiteral("/tavolier.mdb")) ||
        !QFile::copy(program, folder + QStringLiteral("/Rollwarden")))
        return false;
    side.program = folder + QStringLiteral("/Rollwarden");
    side.home = root + QStringLiteral("/data");
    side.config = root + QStringLiteral("/config");
    side.data = side.home + QStringLiteral("/Tavolier");
    side.database = side.data + QStringLiteral("/station.mdb");
    if (!QDir().mkpath(side.data) || !QDir().mkpath(side.config) || !QFile::copy(master, side.database))
        return false;
    return tvl::ini::WritePrivateProfileString(QStringLiteral("Global"), QStringLiteral("DBName"),
                                               side.database, side.data + QStringLiteral("/tavolier4.ini"));
}

// The side's run as the scheduler starts it: its seconds of wall and CPU
// time, or a negative wall time when it failed.
std::pair<double, double> runJob(const Side &side)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), side.home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), side.config);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess job;
    job.setProcessEnvironment(env);
    job.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double cpuBefore = cpuSecondsOfChildren();
    QElapsedTimer timer;
    timer.start();
    job.start(side.program, {QStringLiteral("123456789")});
    const bool ended = job.waitForFinished(-1);
    const double wall = timer.nsecsElapsed() / 1e9;
    const double cpu = cpuSecondsOfChildren() - cpuBefore;
    if (!ended || job.exitStatus() != QProcess::NormalExit || job.exitCode() != 0) {
        std::fprintf(stderr, "%s: the run ended with status %d\n", qPrintable(side.label), job.exitCode());
        return {-1, cpu};
    }
    return {wall, cpu};
}

int flaggedLeft(const Side &side)
{
    tvl::jet::Database db(side.database);
    return int(db.OpenRecordset(QStringLiteral("select count(*) from pl_name where sicherung <> 0"))
                   .Fields(0)
                   .AsLong());
}

void changeAndFlagAll(const Side &side)
{
    tvl::jet::Database db(side.database);
    db.Execute(QStringLiteral("update pl_all set Volume = Volume + 1"));
    db.Execute(QStringLiteral("update pl_name set sicherung = true"));
}

// The backup's record of the side: its inode, change time and bytes.
QByteArray recordState(const Side &side)
{
    const QString folder = side.data + QStringLiteral("/Playlisten/");
    const QStringList names = QDir(folder).entryList({QStringLiteral(".Rollwarden*record")},
                                                     QDir::Files | QDir::Hidden, QDir::Name);
    QByteArray state;
    for (const QString &name : names) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder + name).constData(), &st) != 0)
            continue;
        QFile file(folder + name);
        file.open(QIODevice::ReadOnly);
        state += name.toUtf8() + ' ' + QByteArray::number(qulonglong(st.st_ino)) + ' ' +
                 QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' +
                 QByteArray::number(qlonglong(st.st_ctim.tv_nsec)) + ' ' + QByteArray::number(file.size()) +
                 ' ' + file.readAll() + '\n';
    }
    return state;
}

} // namespace

int main(int argc, char **argv)
{
    tvl::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool idle = args.removeAll(QStringLiteral("--idle")) > 0;
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_rollwarden_job <Rollwarden a> <Rollwarden b> [rounds] [playlists] "
                             "[entries] [--idle]\n");
        return 2;
    }
    const int rounds = std::max(1, args.value(2, QStringLiteral("5")).toInt());
    tvl::bench::StationSize size;
    size.playlists = std::max(1, args.value(3, QString::number(size.playlists)).toInt());
    size.entries = std::max(1, args.value(4, QString::number(size.entries)).toInt());

    const QString machine = tvl::registry::rootFile(tvl::registry::Root::LocalMachine);
    QDir().mkpath(QFileInfo(machine).absolutePath());
    tvl::ini::WritePrivateProfileString(QStringLiteral("Software\\gorvex\\Tavolier4"),
                                        QStringLiteral("AppPathConfig"), QStringLiteral("user.normal"),
                                        machine);
    QElapsedTimer took;
    took.start();
    tvl::test::FixtureDb master;
    tvl::bench::fillStation(master.path(), size);
    Side sides[2] = {{QStringLiteral("a"), {}, {}, {}, {}, {}, {}, {}},
                     {QStringLiteral("b"), {}, {}, {}, {}, {}, {}, {}}};
    for (int s = 0; s < 2; ++s) {
        if (!prepare(sides[s], args[s], master.path())) {
            std::fprintf(stderr, "side %s cannot be prepared\n", qPrintable(sides[s].label));
            return 1;
        }
    }
    const QStorageInfo where(sides[0].data);
    std::printf(
        "a: %s\nb: %s\n%d playlists of %d entries, %s; station made in %.1f s; file system: %s (%s)\n",
        qPrintable(args[0]), qPrintable(args[1]), size.playlists, size.entries,
        idle ? "nothing flagged (idle runs)" : "every playlist changed and flagged before each run",
        took.elapsed() / 1000.0, where.fileSystemType().constData(), qPrintable(where.rootPath()));
    // Each side backs every playlist up once before the rounds.
    for (Side &side : sides) {
        const auto [wall, cpu] = runJob(side);
        if (wall < 0 || flaggedLeft(side) != 0)
            return 1;
        std::printf("first backup %s: wall %.3f s, cpu %.3f s\n", qPrintable(side.label), wall, cpu);
    }
    std::fflush(stdout);

    for (int round = 1; round <= rounds; ++round) {
        for (const int s : round % 2 ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
            Side &side = sides[s];
            if (!idle)
                changeAndFlagAll(side);
            const QByteArray before = recordState(side);
            const QString load = tvl::bench::machineLoad();
            const auto [wall, cpu] = runJob(side);
            if (wall < 0 || flaggedLeft(side) != 0) {
                std::fprintf(stderr, "%s: the run did not back every playlist up\n", qPrintable(side.label));
                return 1;
            }
            side.wall.push_back(wall);
            side.cpu.push_back(cpu);
            std::printf("round %d %s: wall %.3f s, cpu %.3f s%s; load %s; %s\n", round,
                        qPrintable(side.label), wall, cpu,
                        idle ? (recordState(side) == before ? ", record left as it was" : ", record written")
                             : "",
                        qPrintable(load), where.fileSystemType().constData());
            std::fflush(stdout);
        }
    }
    const double wallA = tvl::bench::median(sides[0].wall), wallB = tvl::bench::median(sides[1].wall);
    const double cpuA = tvl::bench::median(sides[0].cpu), cpuB = tvl::bench::median(sides[1].cpu);
    std::printf("median wall: a %.3f s, b %.3f s, b/a %.3f; median cpu: a %.3f s, b %.3f s, b/a %.3f\n",
                wallA, wallB, wallB / wallA, cpuA, cpuB, cpuB / cpuA);
    return 0;
}
