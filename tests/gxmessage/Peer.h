/*
 * Starts the gxmessage_peer program, found in the test executable's own folder, and reads its
 * standard output line by line. For a long-running listener, listen() must come first: it consumes
 * the READY line and sets messageHandle and windowHandle, after which lines() and waitForLines()
 * return the remaining output as split by collect(). run() is for modes that end by themselves.
 * signal(), pause() and crash() act on the running process by its process id, and the destructor
 * kills whatever is still running.
 */
#pragma once
// Drives a gxmessage_peer child process from a test.
#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <csignal>

namespace tvl::test {

class Peer {
public:
    static QString program()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/gxmessage_peer");
    }

    ~Peer()
    {
        // Killing here keeps a listener, or a one-shot mode that hung, from outliving the test;
        // the wait for it is capped at 5 seconds.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Starts "listen" and waits for its handles.
    bool listen()
    {
        m_process.start(program(), {QStringLiteral("listen")});
        // A peer that exits before printing anything fails here too, because waitForLines() stops
        // waiting once the process is no longer running.
        if (!m_process.waitForStarted(10000) || !waitForLines(1, 10000))
            return false;
        // The first line must look like "READY <message> <window>": field 1 becomes messageHandle
        // and field 2 windowHandle; a missing field converts to 0 and so fails the check below.
        const QStringList ready = m_lines.takeFirst().split(QLatin1Char(' '));
        if (ready.value(0) != QLatin1String("READY"))
            return false;
        messageHandle = ready.value(1).toInt();
        windowHandle = ready.value(2).toInt();
        return messageHandle > 1 && windowHandle > 1;
    }

    // Runs a one-shot mode ("send", "burst") to its end.
    int run(const QStringList &args, int timeoutMs = 30000)
    {
        m_process.start(program(), args);
        if (!m_process.waitForStarted(10000))
            return -1;
        if (!waitForExit(timeoutMs))
            return -2;
        // Results: -1 if the start failed, -2 if it ran past timeoutMs, -3 if it did not exit
        // normally (killed or crashed), otherwise the peer's own exit code.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -3;
    }

    // Lines the listener printed so far (without the READY line).
    const QStringList &lines()
    {
        collect();
        return m_lines;
    }

    bool waitForLines(int count, int timeoutMs = 20000)
    {
        // The wait also ends when the peer has exited, so a dead peer fails fast; the last
        // collect() picks up output that arrived between the final poll and the exit.
        return waitUntil(
                   [&] {
                       collect();
                       return m_lines.size() >= count || m_process.state() == QProcess::NotRunning;
                   },
                   timeoutMs) &&
               (collect(), m_lines.size() >= count);
    }

    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

    // Stops the peer and waits until every thread of it has stopped.
    bool pause()
    {
        signal(SIGSTOP);
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_process.processId());
        return waitUntil(
            [&] {
                // Each thread's stat file reads "pid (name) state ..."; the state letter sits two
                // bytes after the last ')', which is searched from the end because the name may
                // contain ')'. "T" means stopped; an unreadable file or any other letter makes the
                // poll retry until the 5-second limit.
                for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
                    if (!stat.open(QIODevice::ReadOnly))
                        return false;
                    const QByteArray text = stat.readAll();
                    if (text.mid(text.lastIndexOf(')') + 2, 1) != "T")
                        return false;
                }
                return true;
            },
            5000);
    }

    void crash()
    {
        signal(SIGKILL);
        m_process.waitForFinished(10000);
    }

    bool waitForExit(int timeoutMs = 10000)
    {
        return waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    }

    qint32 messageHandle = 0;
    qint32 windowHandle = 0;

private:
    void collect()
    {
        // Bytes are buffered until a newline arrives, so a line split across two reads becomes one
        // entry; a last line without a newline stays in m_pending.
        m_pending += m_process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_pending.left(nl));
            m_pending.remove(0, nl + 1);
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
};

} // namespace tvl::test
