/*
 * Stands in for the station's player, library and jingle mixer. Each requested role gets a
 * GXMessage endpoint and, except the mixer, a window endpoint, whose handles are written to
 * tavolier4.ini. Every incoming message or text is recorded in arrival order through record(),
 * which also rewrites the status file on a status request once setPlayerStatus() has given a
 * status. send() and sendText() let a role send from its own endpoint.
 */
#include "tests/support/StationDouble.h"

#include "platform/ini/Ini.h"
#include "tests/support/WaitUntil.h"

namespace tvl::test {

using gxmessage::GXMessage;
using gxmessage::SendResult;

QString roleName(StationRole role)
{
    switch (role) {
    case StationRole::Player:
        return QStringLiteral("player");
    case StationRole::Library:
        return QStringLiteral("library");
    case StationRole::JingleMixer:
        return QStringLiteral("mixer");
    }
    return {};
}

// The inverse of roleName over allStationRoles; nullopt for any other name, including one that
// differs only in case.
std::optional<StationRole> roleFromName(const QString &name)
{
    for (StationRole role : allStationRoles())
        if (roleName(role) == name)
            return role;
    return std::nullopt;
}

QList<StationRole> allStationRoles()
{
    return {StationRole::Player, StationRole::Library, StationRole::JingleMixer};
}

StationDouble::StationDouble(const QString &dataFolder, const QList<StationRole> &roles, QObject *parent)
    : QObject(parent), m_dataFolder(dataFolder)
{
    bool ok = true;
    const auto publish = [&](const char *section, const char *key, qint32 handle) {
        // A handle of 0 or 1 counts as not published, and once ok is false the later keys are not
        // written at all, since && stops there.
        ok = ok && handle > 1 &&
             ini::WritePrivateProfileString(QLatin1String(section), QLatin1String(key),
                                            QString::number(handle), iniFile());
    };
    for (StationRole role : roles) {
        Endpoints &e = m_roles[role];
        e.control = std::make_unique<GXMessage>();
        // The jingle mixer gets no window, so windowHandle() gives 0 for it and only its message
        // handle is published.
        if (role != StationRole::JingleMixer)
            e.window = std::make_unique<gxmessage::WindowEndpoint>();
        connect(e.control.get(), &GXMessage::MessageReceived, this,
                [this, role](qint32 m, qint32 a, qint32 b) {
                    // Plain messages are recorded with isText false and no text; texts are
                    // recorded with their text and 0 as the second value.
                    record({role, false, m, a, b, {}});
                });
        connect(e.control.get(), &GXMessage::TextReceived, this,
                [this, role](qint32 m, qint32 a, const QString &t) {
                    record({role, true, m, a, 0, t});
                });
        switch (role) {
        case StationRole::Player:
            publish("Message", "Handle.DJ", messageHandle(role));
            publish("Global", "HandleDJ", windowHandle(role));
            break;
        case StationRole::Library:
            publish("Message", "Handle.DB", messageHandle(role));
            publish("Global", "HandleDB", windowHandle(role));
            break;
        case StationRole::JingleMixer:
            publish("Global", "Jingle.Mixer.Handle", messageHandle(role));
            break;
        }
    }
    // False when any handle was 0 or 1 or any write to the ini file failed.
    m_published = ok;
}

StationDouble::~StationDouble() = default;

QString StationDouble::iniFile() const
{
    return m_dataFolder + QStringLiteral("/tavolier4.ini");
}

qint32 StationDouble::messageHandle(StationRole role) const
{
    const auto it = m_roles.find(role);
    // 0 for a role this double was not made with.
    return it == m_roles.end() ? 0 : it->second.control->MessageHandle();
}

qint32 StationDouble::windowHandle(StationRole role) const
{
    const auto it = m_roles.find(role);
    return it == m_roles.end() || !it->second.window ? 0 : it->second.window->handle();
}

QList<ReceivedMessage> StationDouble::received(StationRole role) const
{
    QList<ReceivedMessage> out;
    for (const ReceivedMessage &m : m_received)
        if (m.role == role)
            out << m;
    return out;
}

// Counts the messages of all roles together, including those received before the call.
bool StationDouble::waitForMessages(int count, int timeoutMs)
{
    return waitUntil([&] { return m_received.size() >= count; }, timeoutMs);
}

SendResult StationDouble::send(StationRole from, qint32 target, qint32 message, qint32 value1, qint32 value2)
{
    const auto it = m_roles.find(from);
    // A role this double lacks sends nothing and reports Dropped.
    if (it == m_roles.end())
        return SendResult::Dropped;
    // The target is set right before each send, so each call goes to the target it names.
    it->second.control->SetTarget(target);
    return it->second.control->Send(message, value1, value2);
}

SendResult StationDouble::sendText(StationRole from, qint32 target, qint32 message, qint32 value,
                                   const QString &text)
{
    const auto it = m_roles.find(from);
    if (it == m_roles.end())
        return SendResult::Dropped;
    it->second.control->SetTarget(target);
    return it->second.control->SendText(message, value, text);
}

bool StationDouble::setPlayerStatus(const CurrentStatus &status)
{
    // Kept so that status requests recorded later rewrite the file with it.
    m_status = status;
    return writeStatusFile(m_dataFolder, status);
}

bool StationDouble::writeHandOver(const HandOver &handOver, const QString &path, TextEncoding encoding)
{
    // An empty path means the hand-over file name inside the data folder.
    return writeHandOverFile(path.isEmpty() ? m_dataFolder + QLatin1Char('/') + HandOverFileName : path,
                             handOver, encoding);
}

void StationDouble::record(const ReceivedMessage &message)
{
    m_received << message;
    // Like the real player: a status request makes it rewrite its status file.
    if (message.role == StationRole::Player && !message.isText && message.message == MsgStatusRequest &&
        m_status)
        writeStatusFile(m_dataFolder, *m_status);
    // Emitted after the list and the status file are updated, so handlers see both.
    emit messageReceived(message);
}

} // namespace tvl::test
