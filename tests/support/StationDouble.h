#pragma once
// Stands in for the station's own programs in tests: the player, the library
// program and the jingle mixer. Each role has a live message control (and the
// player and the library program a main-window handle), publishes its handles
// in the data folder's tavolier4.ini where the suite looks for them, records
// every message it receives and sends any message on request. The player
// writes its status file from given values, again on every status request.
//
// StationDouble runs the roles in the test's own process; the StationDouble
// program (see StationDoubleProcess.h) runs them in a process of their own, so
// a test can also end or kill the station.
#include "platform/gxmessage/GXMessage.h"
#include "tests/support/StationFiles.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tvl::test {

enum class StationRole { Player, Library, JingleMixer };

QString roleName(StationRole role); // "player", "library", "mixer"
std::optional<StationRole> roleFromName(const QString &name);
QList<StationRole> allStationRoles();

struct ReceivedMessage {
    StationRole role = StationRole::Player; // who received it
    bool isText = false;
    qint32 message = 0;
    qint32 value1 = 0; // the value of a text message
    qint32 value2 = 0; // 0 for a text message
    QString text;

    bool operator==(const ReceivedMessage &) const = default;
};

// Message numbers the double itself acts on.
constexpr qint32 MsgStatusRequest = 1060;

class StationDouble : public QObject {
    Q_OBJECT
public:
    // Opens the roles' endpoints and publishes their handles in
    // dataFolder/tavolier4.ini:
    //   player:  [Message] Handle.DJ (message control), [Global] HandleDJ (main window)
    //   library: [Message] Handle.DB (message control), [Global] HandleDB (main window)
    //   mixer:   [Global] Jingle.Mixer.Handle (message control)
    explicit StationDouble(const QString &dataFolder, const QList<StationRole> &roles = allStationRoles(),
                           QObject *parent = nullptr);
    ~StationDouble() override;

    QString dataFolder() const { return m_dataFolder; }
    QString iniFile() const;
    // True when every role has its handles and they were written to the file.
    bool isPublished() const { return m_published; }

    qint32 messageHandle(StationRole role) const; // 0 for a role not played
    qint32 windowHandle(StationRole role) const;  // 0 for the mixer and roles not played

    const QList<ReceivedMessage> &received() const { return m_received; }
    QList<ReceivedMessage> received(StationRole role) const;
    void clearReceived() { m_received.clear(); }
    // Runs the event loop until at least count messages were received in all.
    bool waitForMessages(int count, int timeoutMs = 10000);

    gxmessage::SendResult send(StationRole from, qint32 target, qint32 message, qint32 value1, qint32 value2);
    gxmessage::SendResult sendText(StationRole from, qint32 target, qint32 message, qint32 value,
                                   const QString &text);

    // The player's status: written to CurrentSatus.tvl now and again whenever
    // the player receives a status request. False when the file cannot be written.
    bool setPlayerStatus(const CurrentStatus &status);
    // The cue editor's hand-over file; an empty path means dataFolder/global.cuesmith.
    bool writeHandOver(const HandOver &handOver, const QString &path = QString(),
                       TextEncoding encoding = TextEncoding::Windows1252);

signals:
    void messageReceived(const tvl::test::ReceivedMessage &message);

private:
    struct Endpoints {
        std::unique_ptr<gxmessage::GXMessage> control;
        std::unique_ptr<gxmessage::WindowEndpoint> window;
    };
    void record(const ReceivedMessage &message);

    QString m_dataFolder;
    std::map<StationRole, Endpoints> m_roles;
    QList<ReceivedMessage> m_received;
    std::optional<CurrentStatus> m_status;
    bool m_published = false;
};

} // namespace tvl::test
