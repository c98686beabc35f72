#pragma once
// Runs the station double as a process of its own (the StationDouble program)
// and talks to it over its standard input and output, one JSON object a line:
//
//   StationDouble --data <folder> [--roles player,library,mixer] [--log <file>]
//
// It answers with {"ready":..., "published":..., "handles":{role:{"message":n,"window":n}}},
// then prints {"received":{role, text, message, value1, value2[, text]}} for every
// message it receives (also appended to the --log file) and {"ack":seq,"ok":bool}
// for every command: send, sendtext, status, handover, quit. It ends on "quit",
// when its input closes (so it never outlives the test), or when killed.
#include "tests/support/StationDouble.h"

#include <QJsonObject>
#include <QProcess>

#include <map>

namespace tvl::test {

class StationDoubleProcess {
public:
    StationDoubleProcess();
    ~StationDoubleProcess(); // kills a double that still runs
    StationDoubleProcess(const StationDoubleProcess &) = delete;
    StationDoubleProcess &operator=(const StationDoubleProcess &) = delete;

    static QString program();

    // Starts the double and waits until its handles are published.
    bool start(const QString &dataFolder, const QList<StationRole> &roles = allStationRoles(),
               const QString &logFile = QString());
    bool isPublished() const { return m_published; }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }

    qint32 messageHandle(StationRole role) const;
    qint32 windowHandle(StationRole role) const;

    // What the double received so far, in arrival order.
    QList<ReceivedMessage> received();
    bool waitForMessages(int count, int timeoutMs = 10000);

    // Commands; each waits (running the event loop) until the double confirms.
    // A send is confirmed when the double's control did not drop it.
    bool send(StationRole from, qint32 target, qint32 message, qint32 value1, qint32 value2);
    bool sendText(StationRole from, qint32 target, qint32 message, qint32 value, const QString &text);
    bool setPlayerStatus(const CurrentStatus &status);
    bool writeHandOver(const HandOver &handOver, const QString &path = QString(),
                       TextEncoding encoding = TextEncoding::Windows1252);

    bool stop(int timeoutMs = 10000); // a clean end
    void kill();                      // a crash: no clean-up at all

private:
    bool command(QJsonObject command);
    void collect();

    QProcess m_process;
    QByteArray m_pending;
    QList<ReceivedMessage> m_received;
    std::map<qint64, bool> m_acks;
    qint64 m_seq = 0;
    bool m_ready = false;
    bool m_published = false;
    std::map<StationRole, std::pair<qint32, qint32>> m_handles;
};

// Records of the line protocol as JSON, shared by the program and the client.
namespace station_protocol {
QJsonObject toJson(const ReceivedMessage &message);
ReceivedMessage receivedFromJson(const QJsonObject &json);
QJsonObject toJson(const CurrentStatus &status);
CurrentStatus statusFromJson(const QJsonObject &json);
QJsonObject toJson(const HandOver &handOver);
HandOver handOverFromJson(const QJsonObject &json);
} // namespace station_protocol

} // namespace tvl::test
