#pragma once
// A folder of this machine served as a share, as a station's file server
// holds one: by an OpenSSH server (for sshfs) or a Samba server (for
// smbnetfs) on a free port of localhost, started by the test with a
// configuration and keys of its own made in a fresh folder, and ended with
// it (also when the test dies). Needs the servers' programs and, for
// OpenSSH, the rights to log in as the test's own user with a key (CI runs
// as root); without them running() is false and reason() says why, for the
// test to skip with.
#include <QString>

#include <memory>

class QProcess;

namespace tvl::test {

class ShareServer {
public:
    enum class Kind { Ssh, Smb };
    // folder: what the share shows.
    ShareServer(Kind kind, const QString &folder);
    ~ShareServer();
    ShareServer(const ShareServer &) = delete;
    ShareServer &operator=(const ShareServer &) = delete;

    bool running() const { return m_running; }
    QString reason() const { return m_reason; }
    quint16 port() const { return m_port; }
    QString folder() const { return m_folder; }
    // Ssh: the client's private key the server takes.
    QString keyFile() const { return m_config + QStringLiteral("/client"); }
    // Smb: a home folder whose .smb/ holds the client's settings for this
    // server (smbnetfs and libsmbclient read them from $HOME).
    QString clientHome() const { return m_config + QStringLiteral("/home"); }
    // Smb: the share's name on the server.
    static QString shareName() { return QStringLiteral("station"); }
    // The user the client logs in as.
    static QString user();

private:
    bool start();
    bool writeSshConfig();
    bool writeSmbConfig();

    Kind m_kind;
    QString m_folder;
    QString m_config; // keys, settings and the server's own state
    QString m_reason;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_server;
    bool m_running = false;
};

} // namespace tvl::test
