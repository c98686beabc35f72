#pragma once
// Runs the Remotegate program offscreen on a temporary data folder of its
// own (registry, data and settings folders in a fresh folder; the message
// folder shared with the test, so a station double in the test reaches it).
#include <QProcess>
#include <QString>

#include <utility>

namespace tvl::test {

// The station library the end-to-end tests work on: two tracks, a playing
// playlist holding the second, and an empty wish list.
struct SmallLibrary {
    QString westerland; // "Die Ärzte" - "Westerland"
    QString waterloo;   // "Abba" - "Waterloo"
    int playing = 0;
    int wishList = 0;
};

class RemotegateProcess {
public:
    RemotegateProcess();
    ~RemotegateProcess(); // ends the program

    // The data folder, filled with the program folder's settings file and
    // the port; other files can be put there before start().
    QString dataFolder() const { return m_data; }
    quint16 port() const { return m_port; }

    // Makes the data folder's station database (before start()).
    SmallLibrary createLibrary();
    // The FIDs of a playlist, by position.
    QStringList playlistFids(int nid) const;
    QString databasePath() const { return m_data + QStringLiteral("/tavolier.mdb"); }

    // Starts the program (again, after stop()) and waits until it listens
    // (false when it does not). When the first start finds its port taken,
    // it tries again on another port.
    bool start(int timeoutMs = 60000);
    // The "admin" password the first start printed.
    QString adminPassword() const { return m_adminPassword; }
    QString output() const { return m_output; }
    // Starts a second program on the same data folder and waits for its end;
    // its exit code, or -1 when it did not end in time.
    int runSecondInstance(int timeoutMs = 10000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    void stop();
    // Sends the program the end a service manager asks for (SIGTERM) and
    // returns at once.
    void terminate() { m_process.terminate(); }
    // Waits for the program's end: true when it ended by itself with the
    // exit code 0 (not by a signal) within the time.
    bool waitEnded(int timeoutMs);
    // The running program's open-file limits (soft, hard), from the system's
    // view of the process; -1 each when unknown. The program is started with
    // a soft limit below its hard one, as many systems start programs.
    std::pair<qint64, qint64> openFileLimits() const;

private:
    QProcessEnvironment environment() const;
    void readOutput();
    bool startOnce(int timeoutMs);

    QString m_root;
    QString m_data;
    quint16 m_port = 0;
    QProcess m_process;
    QString m_output;
    QString m_adminPassword;
};

} // namespace tvl::test
