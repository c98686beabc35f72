// A backup run that kills itself at a chosen moment, for the tests of what
// the next run finds. It is a program of its own: a child forked from the
// test's process would inherit locks its other threads held at the fork and
// could hang on them. Started from the test's program folder, it finds the
// test's data folder as any program of the suite would.
//   RollwardenKillRun log <action>    killed when the first log line of the
//                                     action is written
//   RollwardenKillRun written <name>  killed when the new file of that name
//                                     is whole beside its place, before it is
//                                     synced and renamed
//   RollwardenKillRun locked <name>   killed when the file of that name is
//                                     about to be written, nothing written yet
// "killed" on standard output tells the test the kill came where it was asked.
#include "foundation/ProgramContext.h"
#include "platform/safewrite/SafeFile.h"
#include "playlistbackup/PlaylistBackup.h"

#include <QCoreApplication>
#include <QFileInfo>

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
    } else if (mode == QStringLiteral("written") || mode == QStringLiteral("locked")) {
        const tvl::safewrite::SafeFile::Step at = mode == QStringLiteral("written")
                                                      ? tvl::safewrite::SafeFile::Written
                                                      : tvl::safewrite::SafeFile::Locked;
        tvl::safewrite::setWriteSeam([what, at](tvl::safewrite::SafeFile::Step step, const QString &target) {
            if (step == at && QFileInfo(target).fileName() == what)
                die();
            return tvl::safewrite::SeamAction::Go;
        });
    } else {
        return 2;
    }
    job.SaveChangedPlaylists();
    return 0;
}
