/*
 * Launches the Remotegate binary as a child process inside a fresh temporary root, with its own
 * registry file, data folder and environment, and collects its stdout and stderr in one shared
 * text buffer. The constructor creates the folders, copies the settings file and picks a free
 * port. start() calls startOnce(), which scans only the current run's part of the buffer for the
 * listening message, and retries on a new port only if the first run reports a failure.
 * readOutput() extracts the admin password from the buffer. The helpers read and write the
 * database file directly, and stop() sends SIGTERM, then SIGKILL.
 */
#include "tests/webserver/RemotegateProcess.h"

#include "platform/ini/Ini.h"
#include "platform/jet/Database.h"
#include "platform/jet/Recordset.h"
#include "tests/support/FixtureDb.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"
#include "tests/webserver/HttpClient.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

#include <sys/resource.h>

namespace tvl::test {

RemotegateProcess::RemotegateProcess() : m_root(freshDir(QStringLiteral("remotegate")))
{
    QDir().mkpath(m_root + QStringLiteral("/etc"));
    ini::WritePrivateProfileString(QStringLiteral("Software\\gorvex\\Tavolier4"),
                                   QStringLiteral("AppPathConfig"), QStringLiteral("user.normal"),
                                   m_root + QStringLiteral("/etc/registry.ini"));
    m_data = m_root + QStringLiteral("/data/Tavolier");
    QDir().mkpath(m_data);
    QFile::copy(binDir() + QStringLiteral("/tavolier.ini"), m_data + QStringLiteral("/tavolier4.ini"));
    m_port = setFreeServerPort(m_data);
    m_process.setProcessEnvironment(environment());
    m_process.setProgram(binDir() + QStringLiteral("/Remotegate"));
    // Runs in the child before exec. It lowers the soft open-file limit to 512 only when the hard
    // limit is above 512, and leaves the hard limit unchanged, so openFileLimits() sees soft below
    // hard.
    m_process.setChildProcessModifier([] {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max > 512) {
            files.rlim_cur = 512;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    });
    // Both streams append to m_output, so stderr text also takes part in the password and listen
    // searches.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_output += QString::fromUtf8(m_process.readAllStandardError()); });
}

SmallLibrary RemotegateProcess::createLibrary()
{
    FixtureDb db(databasePath());
    SmallLibrary lib;
    lib.westerland = db.addTrack(QStringLiteral("Die Ärzte"), QStringLiteral("Westerland"));
    lib.waterloo = db.addTrack(QStringLiteral("Abba"), QStringLiteral("Waterloo"));
    lib.playing = db.addPlaylist(QStringLiteral("Sendung"), db.addGroup(QStringLiteral("Morgen")),
                                 {{QStringLiteral("IsPlay"), true}});
    db.addEntry(lib.playing, lib.waterloo);
    lib.wishList = db.addPlaylist(QStringLiteral("Wunschliste"), -2);
    return lib;
}

QStringList RemotegateProcess::playlistFids(int nid) const
{
    QStringList fids;
    jet::Database conn(databasePath());
    // Rows come back in sid order, so a list index is the entry's position. An unknown nid gives
    // an empty list.
    jet::Recordset rs =
        conn.OpenRecordset(QStringLiteral("select fid from pl_all where pnid = ? order by sid"), {nid});
    for (; !rs.Eof(); rs.MoveNext())
        fids.append(rs.Fields(QStringLiteral("fid")).Value().toString());
    return fids;
}

RemotegateProcess::~RemotegateProcess()
{
    stop();
}

QProcessEnvironment RemotegateProcess::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVOLIER_SYSCONFDIR"), m_root + QStringLiteral("/etc"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
    return env;
}

void RemotegateProcess::readOutput()
{
    m_output += QString::fromUtf8(m_process.readAllStandardOutput());
    // The whole buffer is searched on each read, so a password line split across two reads is
    // found once it is complete.
    static const QRegularExpression password(QStringLiteral("\"admin\" created with the password: (\\S+)"));
    const auto m = password.match(m_output);
    if (m.hasMatch())
        m_adminPassword = m.captured(1);
}

bool RemotegateProcess::start(int timeoutMs)
{
    // Another program may take the port between its choice and the start;
    // before the first start nobody relies on it yet.
    const bool first = m_output.isEmpty();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOnce(timeoutMs))
            return true;
        // A retry needs both a first start and the failure text. Any other failure, or any later
        // start, returns false at once; there are at most 5 attempts.
        if (!first || !m_output.contains(QString::fromUtf8("empfängt nicht")))
            return false;
        // The failed child is ended before a new port is written into the data folder.
        stop();
        m_port = setFreeServerPort(m_data);
    }
    return false;
}

bool RemotegateProcess::startOnce(int timeoutMs)
{
    // Only this start's output counts: the program may have run before.
    const qsizetype from = m_output.size();
    m_process.start();
    const auto said = [&](const char *text) { return m_output.indexOf(QString::fromUtf8(text), from) >= 0; };
    // Waiting stops early on either message or on exit. Success also needs the listen message and
    // a live process, so a program that printed it and then exited counts as a failure.
    return waitUntil([&] { return said("listens on") || said("empf\xc3\xa4ngt nicht") || !isRunning(); },
                     timeoutMs) &&
           said("listens on") && isRunning();
}

std::pair<qint64, qint64> RemotegateProcess::openFileLimits() const
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(m_process.processId()));
    // When the program is not running, processId() means nothing, so the check comes before the
    // file is opened.
    if (!isRunning() || !limits.open(QIODevice::ReadOnly))
        return {-1, -1};
    for (const QByteArray &line : limits.readAll().split('\n'))
        if (line.startsWith("Max open files")) {
            // The 14 characters skipped are the label. For example, "Max open files  512  4096
            // files" gives {512, 4096}, and a value of "unlimited" parses as 0.
            const QList<QByteArray> words = line.mid(14).simplified().split(' ');
            if (words.size() >= 2)
                return {words[0].toLongLong(), words[1].toLongLong()};
        }
    return {-1, -1};
}

int RemotegateProcess::runSecondInstance(int timeoutMs)
{
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(binDir() + QStringLiteral("/Remotegate"), {});
    // On timeout the second program is killed and given 2 s to end.
    if (!waitUntil([&] { return second.state() == QProcess::NotRunning; }, timeoutMs)) {
        second.kill();
        second.waitForFinished(2000);
        return -1;
    }
    return second.exitCode();
}

bool RemotegateProcess::waitEnded(int timeoutMs)
{
    // NormalExit rules out an end caused by a signal, even one with code 0.
    return waitUntil([&] { return !isRunning(); }, timeoutMs) &&
           m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void RemotegateProcess::stop()
{
    if (!isRunning())
        return;
    m_process.terminate();
    // If the program does not end within 5 s of SIGTERM, it is killed and waited on for another 5
    // s.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

} // namespace tvl::test
