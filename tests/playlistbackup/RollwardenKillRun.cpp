// A backup run that kills itself at a chosen moment, for the tests of what
// the next run finds. It is a program of its own: a child forked from the
// test's process would inherit locks its other threads held at the fork and
// could hang on them. Started from the test's program folder, it finds the
// test's data folder as any program of the suite would.
//   RollwardenKillRun log <action>    killed when the first log line of the
//                                     action is written
//   RollwardenKillRun save <name>     killed when the file of that name is to
//                                     be written, once a temporary file of the
//                                     run is in its folder
// "killed" on standard output tells the test the kill came where it was asked.
#include "foundation/ProgramContext.h"
#include "playlistbackup/M3UFile.h"
#include "playlistbackup/PlaylistBackup.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

[[noreturn]] void die()
{
    std::fputs("killed\n", stdout);
    std::fflush(stdout);
    ::raise(SIGKILL);
    std::abort();
}

bool holdsTemporaryFile(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    return std::any_of(names.cbegin(), names.cend(),
                       [](const QString &n) { return tvl::M3UFile::isStagedName(n); });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString mode = args.value(1);
    const QString what = args.value(2);
    tvl::ProgramContext context;
    tvl::PlaylistBackup job(context);
    if (mode == QStringLiteral("log")) {
        job.onLog = [what](const QString &action, const QString &, qint32) {
            if (action == what)
                die();
        };
    } else if (mode == QStringLiteral("save")) {
        tvl::M3UFile::setSaveFault([what](const QString &target) {
            if (QFileInfo(target).fileName() != what)
                return false;
            const QDeadlineTimer deadline(30000);
            while (!holdsTemporaryFile(QFileInfo(target).path()) && !deadline.hasExpired())
                QThread::msleep(5);
            die();
        });
    } else {
        return 2;
    }
    job.SaveChangedPlaylists();
    tvl::M3UFile::setSaveFault(nullptr);
    return 0;
}
