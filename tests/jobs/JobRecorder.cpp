/*
 * Fakes job programs for tests: each added program is a shell script in a fresh folder that
 * appends its own file name and arguments as one line to a shared record file, which starts()
 * reads back.
 */
#include "tests/jobs/JobRecorder.h"

#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

#include <QFile>

namespace tvl::test {

JobRecorder::JobRecorder()
    : m_folder(freshDir(QStringLiteral("jobprograms"))),
      m_record(freshDir(QStringLiteral("record")) + "/starts.txt")
{
}

void JobRecorder::addProgram(const QString &name, int staySeconds)
{
    QFile file(m_folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The record path is pasted between single quotes, so it must hold none; basename of $0
    // records the name the script was started under.
    QString script = QStringLiteral("#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '%1'\n").arg(m_record);
    // exec replaces the shell with sleep, so the started process itself stays alive.
    if (staySeconds > 0)
        script += QStringLiteral("exec sleep %1\n").arg(staySeconds);
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

QStringList JobRecorder::starts() const
{
    QFile file(m_record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool JobRecorder::waitForStarts(int count, int timeoutMs) const
{
    return waitUntil([&] { return starts().size() >= count; }, timeoutMs);
}

} // namespace tvl::test
