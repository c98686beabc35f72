#pragma once
// Programs the code under test starts detached (a recording script standing
// in for a sibling program or a viewer) leave no handle to wait on. A start
// that has returned has its process running the program already, so once no
// process runs the program any more, every run started before has ended and
// done all it would do: a marker for checks of how often it ran.
#include "tests/support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tvl::test {

// Whether a process of this user names the program at path on its command
// line: the program itself, a script under its interpreter, or a shell that
// is still to start it.
inline bool programRuns(const QString &path)
{
    const QByteArray wanted = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        if (cmdline.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}

// Waits (bounded) until no process runs the program at path.
inline bool waitUntilProgramEnded(const QString &path, int timeoutMs = 20000)
{
    return waitUntil([&] { return !programRuns(path); }, timeoutMs);
}

} // namespace tvl::test
