/*
 * Starts a throwaway OpenSSH or Samba server on localhost for a test. The constructor checks for
 * the programs and makes keys or state folders under a fresh config folder. It then calls start()
 * up to kStartAttempts times; each start picks a free port, rewrites the config for it, launches
 * the server and polls until it accepts connections. m_reason holds the latest failure and is
 * cleared only by a start that succeeds, so running() and reason() agree. The destructor ends a
 * server that is still held.
 */
#include "tests/support/ShareServer.h"

#include "tests/support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::test {

namespace {

// Bound in milliseconds for key making, the server's start, its listening and its shutdown.
constexpr int kStartMs = 30000;
// Another process may take the free port between the look and the start.
constexpr int kStartAttempts = 5;

QString program(const QString &name)
{
    // Searches only these four folders, not PATH, so programs kept in the sbin folders are found
    // too; an empty result means the program is not installed.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

// A port of localhost that nothing listens on now; 0 where none was given.
quint16 freePort()
{
    // Binding to port 0 makes the kernel pick an unused port, read back by getsockname; a failure
    // at any step leaves the result at 0.
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(sock);
    return port;
}

bool accepts(quint16 port)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // A completed TCP connect to loopback means something listens on port; the connection is
    // dropped at once.
    const bool connected = ::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(sock);
    return connected;
}

// Empty permissions leave the file's mode as created; a short write counts as failure, judged
// against the UTF-8 length.
bool writeText(const QString &path, const QString &text, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.toUtf8()) != text.toUtf8().size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

QString makeKey(const QString &path)
{
    QProcess keygen;
    keygen.setProcessChannelMode(QProcess::MergedChannels);
    // Writes an ed25519 pair with an empty passphrase at path and path.pub; the result is empty on
    // success, else ssh-keygen's merged output as the reason.
    keygen.start(program(QStringLiteral("ssh-keygen")),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-C"), QStringLiteral("tavolier-test"), QStringLiteral("-f"),
                  path});
    if (!keygen.waitForFinished(kStartMs) || keygen.exitStatus() != QProcess::NormalExit ||
        keygen.exitCode() != 0)
        return QStringLiteral("ssh-keygen cannot make a key: %1")
            .arg(QString::fromLocal8Bit(keygen.readAll()).trimmed());
    return QString();
}

QString logTail(const QString &path)
{
    QFile file(path);
    // The last 400 characters of the server's log, for failure messages; empty when it cannot be
    // read.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed().right(400)
                                          : QString();
}

} // namespace

QString ShareServer::user()
{
    const passwd *entry = ::getpwuid(::geteuid());
    // Falls back to root when the effective uid has no passwd entry.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

ShareServer::ShareServer(Kind kind, const QString &folder) : m_kind(kind), m_folder(folder)
{
    // One fresh folder per server, holding its keys, settings and state.
    m_config = freshDir(kind == Kind::Ssh ? QStringLiteral("sshd") : QStringLiteral("smbd"));
    const QStringList needed = kind == Kind::Ssh
                                   ? QStringList{QStringLiteral("sshd"), QStringLiteral("ssh-keygen")}
                                   : QStringList{QStringLiteral("smbd")};
    // A missing program leaves m_running false, and start() is never tried.
    for (const QString &name : needed)
        if (program(name).isEmpty()) {
            m_reason = QStringLiteral("no %1 here (its Debian package is not installed)").arg(name);
            return;
        }
    if (kind == Kind::Ssh) {
        // The host key is sshd's own; the client key's .pub becomes authorized_keys in
        // writeSshConfig, and keyFile() names its private half.
        for (const QString &key : {QStringLiteral("host"), QStringLiteral("client")}) {
            m_reason = makeKey(m_config + QLatin1Char('/') + key);
            if (!m_reason.isEmpty())
                return;
        }
        // sshd keeps its unprivileged child there and will not start without it.
        if (!QDir(QStringLiteral("/run/sshd")).exists() && ::mkdir("/run/sshd", 0755) != 0) {
            m_reason = QStringLiteral("no /run/sshd for sshd and none can be made");
            return;
        }
    } else {
        // These are the folders smb.conf names in writeSmbConfig; home/.smb is also where
        // clientHome()'s client settings are written.
        for (const QString &sub : {QStringLiteral("private"), QStringLiteral("lock"), QStringLiteral("state"),
                                   QStringLiteral("cache"), QStringLiteral("pid"), QStringLiteral("ncalrpc"),
                                   QStringLiteral("home/.smb")})
            if (!QDir().mkpath(m_config + QLatin1Char('/') + sub)) {
                m_reason = QStringLiteral("cannot make %1/%2").arg(m_config, sub);
                return;
            }
    }
    // Each attempt reruns start() with a freshly chosen port and stops at the first success; after
    // five failures the last attempt's reason stays.
    for (int attempt = 0; attempt < kStartAttempts && !m_running; ++attempt)
        m_running = start();
}

ShareServer::~ShareServer()
{
    // terminate() sends SIGTERM; only a server still running after kStartMs is killed.
    if (m_server) {
        m_server->terminate();
        if (!m_server->waitForFinished(kStartMs)) {
            m_server->kill();
            m_server->waitForFinished(kStartMs);
        }
    }
}

bool ShareServer::writeSshConfig()
{
    // QFile::copy does not overwrite, so on a later start attempt it fails against the first
    // attempt's copy; the file then exists, which counts as success.
    if (!QFile::copy(keyFile() + QStringLiteral(".pub"), m_config + QStringLiteral("/authorized_keys")) &&
        !QFile::exists(m_config + QStringLiteral("/authorized_keys"))) {
        m_reason = QStringLiteral("cannot write the authorized key");
        return false;
    }
    // Only the key made for the test logs in, only as the test's own user,
    // and only to the file transfer the sshfs client asks for.
    const QString text = QStringLiteral("ListenAddress 127.0.0.1:%1\n"
                                        "HostKey %2/host\n"
                                        "AuthorizedKeysFile %2/authorized_keys\n"
                                        "AllowUsers %3\n"
                                        "StrictModes no\n"
                                        "PasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\n"
                                        "UsePAM no\n"
                                        "PermitRootLogin prohibit-password\n"
                                        "PidFile none\n"
                                        "Subsystem sftp internal-sftp\n")
                             .arg(m_port)
                             .arg(m_config, user());
    // The text had %1 filled with the port, then %2 and %3 in one call with the config folder and
    // the user, so both %2 places get the same folder.
    if (!writeText(m_config + QStringLiteral("/sshd_config"), text)) {
        m_reason = QStringLiteral("cannot write sshd's settings");
        return false;
    }
    return true;
}

// Fills %1 with the port, then %2 to %5 in one call with the config folder, user, share name and
// folder; %2 and %3 appear several times and each place gets the same value.
bool ShareServer::writeSmbConfig()
{
    // A stand-alone server on localhost that lets anyone in as a guest,
    // who works as the test's own user; its state stays in its folder, and
    // it starts no helpers that would outlive it.
    const QString server = QStringLiteral("[global]\n"
                                          "  smb ports = %1\n"
                                          "  interfaces = 127.0.0.1\n"
                                          "  bind interfaces only = yes\n"
                                          "  server role = standalone server\n"
                                          "  disable netbios = yes\n"
                                          "  server min protocol = SMB2\n"
                                          "  rpc start on demand helpers = no\n"
                                          "  load printers = no\n"
                                          "  printcap name = /dev/null\n"
                                          "  disable spoolss = yes\n"
                                          "  map to guest = Bad User\n"
                                          "  guest account = %3\n"
                                          "  private dir = %2/private\n"
                                          "  lock directory = %2/lock\n"
                                          "  state directory = %2/state\n"
                                          "  cache directory = %2/cache\n"
                                          "  pid directory = %2/pid\n"
                                          "  ncalrpc dir = %2/ncalrpc\n"
                                          "  log file = %2/smbd.log\n"
                                          "[%4]\n"
                                          "  path = %5\n"
                                          "  read only = no\n"
                                          "  guest ok = yes\n"
                                          "  force user = %3\n")
                               .arg(m_port)
                               .arg(m_config, user(), shareName(), m_folder);
    // smbnetfs applies a login only from settings no one else can read.
    if (!writeText(m_config + QStringLiteral("/smb.conf"), server) ||
        !writeText(clientHome() + QStringLiteral("/.smb/smb.conf"),
                   QStringLiteral("[global]\n  client min protocol = SMB2\n")) ||
        !writeText(clientHome() + QStringLiteral("/.smb/smbnetfs.conf"),
                   QStringLiteral("auth \"guest\" \"\"\n"), QFile::ReadOwner | QFile::WriteOwner)) {
        // One reason covers all three files; after the first one that fails, the rest are not
        // written, since || stops there.
        m_reason = QStringLiteral("cannot write Samba's settings");
        return false;
    }
    return true;
}

bool ShareServer::start()
{
    // Asked for anew on every call, since the port of a failed attempt may have been taken.
    m_port = freePort();
    if (m_port == 0) {
        m_reason = QStringLiteral("no free port on localhost");
        return false;
    }
    // The settings embed the port, so they are rewritten on every attempt.
    if (!(m_kind == Kind::Ssh ? writeSshConfig() : writeSmbConfig()))
        return false;
    // Replaces any earlier process object; failed attempts have already reset theirs.
    m_server = std::make_unique<QProcess>();
    // What it says goes to a file, read only to say why it did not start.
    const QString log = m_config + QStringLiteral("/server.log");
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setStandardOutputFile(log);
    // The server ends with the test, whatever becomes of it.
    m_server->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -D keeps sshd in the foreground and -e sends its log to stderr, which is merged into the log
    // file; smbd's flags do the same, so the process QProcess holds is the server itself.
    if (m_kind == Kind::Ssh)
        m_server->start(program(QStringLiteral("sshd")),
                        {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                         m_config + QStringLiteral("/sshd_config")});
    else
        m_server->start(program(QStringLiteral("smbd")),
                        {QStringLiteral("--foreground"), QStringLiteral("--debug-stdout"),
                         QStringLiteral("--configfile"), m_config + QStringLiteral("/smb.conf")});
    // Only a failed launch is caught here; a launched server may still never listen.
    if (!m_server->waitForStarted(kStartMs)) {
        m_reason = QStringLiteral("cannot start the %1 server")
                       .arg(m_kind == Kind::Ssh ? QStringLiteral("OpenSSH") : QStringLiteral("Samba"));
        m_server.reset();
        return false;
    }
    const QDeadlineTimer deadline(kStartMs);
    // Polls every 10 ms until a connection succeeds, the server exits or kStartMs passes; with
    // 30000 ms that is up to about 3000 tries.
    while (!accepts(m_port)) {
        if (deadline.hasExpired() || m_server->state() == QProcess::NotRunning) {
            // Ends a hung server; on one that already exited this does nothing, and the log tail
            // then tells why.
            m_server->kill();
            m_server->waitForFinished(kStartMs);
            m_reason = QStringLiteral("the %1 server did not listen on port %2: %3")
                           .arg(m_kind == Kind::Ssh ? QStringLiteral("OpenSSH") : QStringLiteral("Samba"))
                           .arg(m_port)
                           .arg(logTail(log));
            m_server.reset();
            return false;
        }
        QThread::msleep(10);
    }
    // Clears the reasons of earlier failed attempts, so reason() is empty whenever running() is
    // true.
    m_reason.clear();
    return true;
}

} // namespace tvl::test
