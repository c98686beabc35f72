#include "tests/support/StationDoubleProcess.h"

#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <csignal>

#ifndef TVL_STATION_DOUBLE_PROGRAM
#define TVL_STATION_DOUBLE_PROGRAM ""
#endif

namespace tvl::test {

namespace station_protocol {

QJsonObject toJson(const ReceivedMessage &m)
{
    QJsonObject json{{QStringLiteral("role"), roleName(m.role)},
                     {QStringLiteral("isText"), m.isText},
                     {QStringLiteral("message"), m.message},
                     {QStringLiteral("value1"), m.value1},
                     {QStringLiteral("value2"), m.value2}};
    if (m.isText)
        json.insert(QStringLiteral("text"), m.text);
    return json;
}

ReceivedMessage receivedFromJson(const QJsonObject &json)
{
    ReceivedMessage m;
    m.role = roleFromName(json.value(QStringLiteral("role")).toString()).value_or(StationRole::Player);
    m.isText = json.value(QStringLiteral("isText")).toBool();
    m.message = json.value(QStringLiteral("message")).toInt();
    m.value1 = json.value(QStringLiteral("value1")).toInt();
    m.value2 = json.value(QStringLiteral("value2")).toInt();
    m.text = json.value(QStringLiteral("text")).toString();
    return m;
}

QJsonObject toJson(const CurrentStatus &s)
{
    return {{QStringLiteral("Titel"), s.Titel},
            {QStringLiteral("Interpret"), s.Interpret},
            {QStringLiteral("TrackNo"), s.TrackNo},
            {QStringLiteral("PlayerPlay"), s.PlayerPlay},
            {QStringLiteral("PlayerFID"), s.PlayerFID},
            {QStringLiteral("PlayerFIDNext"), s.PlayerFIDNext},
            {QStringLiteral("PlayerPLID"), s.PlayerPLID},
            {QStringLiteral("PlayerPLIDNext"), s.PlayerPLIDNext},
            {QStringLiteral("PlayerPNID"), s.PlayerPNID},
            {QStringLiteral("Talkover"), s.Talkover},
            {QStringLiteral("Position"), s.Position},
            {QStringLiteral("PercentPosition"), s.PercentPosition},
            {QStringLiteral("PositionStopp"), s.PositionStopp}};
}

CurrentStatus statusFromJson(const QJsonObject &j)
{
    CurrentStatus s;
    s.Titel = j.value(QStringLiteral("Titel")).toString();
    s.Interpret = j.value(QStringLiteral("Interpret")).toString();
    s.TrackNo = j.value(QStringLiteral("TrackNo")).toString();
    s.PlayerPlay = j.value(QStringLiteral("PlayerPlay")).toString();
    s.PlayerFID = j.value(QStringLiteral("PlayerFID")).toString();
    s.PlayerFIDNext = j.value(QStringLiteral("PlayerFIDNext")).toString();
    s.PlayerPLID = j.value(QStringLiteral("PlayerPLID")).toString();
    s.PlayerPLIDNext = j.value(QStringLiteral("PlayerPLIDNext")).toString();
    s.PlayerPNID = j.value(QStringLiteral("PlayerPNID")).toString();
    s.Talkover = qint16(j.value(QStringLiteral("Talkover")).toInt());
    s.Position = j.value(QStringLiteral("Position")).toInt();
    s.PercentPosition = qint16(j.value(QStringLiteral("PercentPosition")).toInt());
    s.PositionStopp = j.value(QStringLiteral("PositionStopp")).toInt();
    return s;
}

QJsonObject toJson(const HandOver &h)
{
    return {{QStringLiteral("sFID"), h.sFID},
            {QStringLiteral("sDatei"), h.sDatei},
            {QStringLiteral("sFileName"), h.sFileName},
            {QStringLiteral("lGxMessageHandle"), h.lGxMessageHandle},
            {QStringLiteral("lPlID"), h.lPlID},
            {QStringLiteral("lSoundCardId"), h.lSoundCardId},
            {QStringLiteral("lStartFrame"), h.lStartFrame},
            {QStringLiteral("lStopFrame"), h.lStopFrame},
            {QStringLiteral("sInterpret"), h.sInterpret},
            {QStringLiteral("sTitel"), h.sTitel},
            {QStringLiteral("sPath"), h.sPath},
            {QStringLiteral("lBPM"), h.lBPM}};
}

HandOver handOverFromJson(const QJsonObject &j)
{
    HandOver h;
    h.sFID = j.value(QStringLiteral("sFID")).toString();
    h.sDatei = j.value(QStringLiteral("sDatei")).toString();
    h.sFileName = j.value(QStringLiteral("sFileName")).toString();
    h.lGxMessageHandle = j.value(QStringLiteral("lGxMessageHandle")).toInt();
    h.lPlID = j.value(QStringLiteral("lPlID")).toInt();
    h.lSoundCardId = j.value(QStringLiteral("lSoundCardId")).toInt();
    h.lStartFrame = j.value(QStringLiteral("lStartFrame")).toInt();
    h.lStopFrame = j.value(QStringLiteral("lStopFrame")).toInt();
    h.sInterpret = j.value(QStringLiteral("sInterpret")).toString();
    h.sTitel = j.value(QStringLiteral("sTitel")).toString();
    h.sPath = j.value(QStringLiteral("sPath")).toString();
    h.lBPM = j.value(QStringLiteral("lBPM")).toInt();
    return h;
}

} // namespace station_protocol

StationDoubleProcess::StationDoubleProcess() = default;

StationDoubleProcess::~StationDoubleProcess()
{
    if (isRunning())
        kill();
}

QString StationDoubleProcess::program()
{
    const QString built = QStringLiteral(TVL_STATION_DOUBLE_PROGRAM);
    return built.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/StationDouble") : built;
}

bool StationDoubleProcess::start(const QString &dataFolder, const QList<StationRole> &roles, const QString &logFile)
{
    QStringList names;
    for (StationRole role : roles)
        names << roleName(role);
    QStringList args{QStringLiteral("--data"), dataFolder, QStringLiteral("--roles"), names.join(QLatin1Char(','))};
    if (!logFile.isEmpty())
        args << QStringLiteral("--log") << logFile;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), args);
    if (!m_process.waitForStarted(10000))
        return false;
    waitUntil(
        [&] {
            collect();
            return m_ready || !isRunning();
        },
        15000);
    return m_ready && m_published;
}

qint32 StationDoubleProcess::messageHandle(StationRole role) const
{
    const auto it = m_handles.find(role);
    return it == m_handles.end() ? 0 : it->second.first;
}

qint32 StationDoubleProcess::windowHandle(StationRole role) const
{
    const auto it = m_handles.find(role);
    return it == m_handles.end() ? 0 : it->second.second;
}

QList<ReceivedMessage> StationDoubleProcess::received()
{
    collect();
    return m_received;
}

bool StationDoubleProcess::waitForMessages(int count, int timeoutMs)
{
    return waitUntil(
        [&] {
            collect();
            return m_received.size() >= count;
        },
        timeoutMs);
}

bool StationDoubleProcess::send(StationRole from, qint32 target, qint32 message, qint32 value1, qint32 value2)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("send")},
                    {QStringLiteral("from"), roleName(from)},
                    {QStringLiteral("target"), target},
                    {QStringLiteral("message"), message},
                    {QStringLiteral("value1"), value1},
                    {QStringLiteral("value2"), value2}});
}

bool StationDoubleProcess::sendText(StationRole from, qint32 target, qint32 message, qint32 value,
                                    const QString &text)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("sendtext")},
                    {QStringLiteral("from"), roleName(from)},
                    {QStringLiteral("target"), target},
                    {QStringLiteral("message"), message},
                    {QStringLiteral("value"), value},
                    {QStringLiteral("text"), text}});
}

bool StationDoubleProcess::setPlayerStatus(const CurrentStatus &status)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("status")},
                    {QStringLiteral("status"), station_protocol::toJson(status)}});
}

bool StationDoubleProcess::writeHandOver(const HandOver &handOver, const QString &path, TextEncoding encoding)
{
    return command({{QStringLiteral("cmd"), QStringLiteral("handover")},
                    {QStringLiteral("path"), path},
                    {QStringLiteral("utf8"), encoding == TextEncoding::Utf8},
                    {QStringLiteral("handover"), station_protocol::toJson(handOver)}});
}

bool StationDoubleProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return true;
    const QByteArray line = QJsonDocument(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("quit")}})
                                .toJson(QJsonDocument::Compact) +
                            '\n';
    m_process.write(line);
    m_process.closeWriteChannel();
    return waitUntil([&] { return !isRunning(); }, timeoutMs);
}

void StationDoubleProcess::kill()
{
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
    collect();
}

bool StationDoubleProcess::command(QJsonObject json)
{
    if (!isRunning())
        return false;
    const qint64 seq = ++m_seq;
    json.insert(QStringLiteral("seq"), seq);
    m_process.write(QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n');
    waitUntil(
        [&] {
            collect();
            return m_acks.count(seq) || !isRunning();
        },
        15000);
    const auto it = m_acks.find(seq);
    return it != m_acks.end() && it->second;
}

void StationDoubleProcess::collect()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype nl;
    while ((nl = m_pending.indexOf('\n')) >= 0) {
        const QJsonObject json = QJsonDocument::fromJson(m_pending.left(nl)).object();
        m_pending.remove(0, nl + 1);
        if (json.contains(QStringLiteral("received"))) {
            m_received << station_protocol::receivedFromJson(json.value(QStringLiteral("received")).toObject());
        } else if (json.contains(QStringLiteral("ack"))) {
            m_acks[json.value(QStringLiteral("ack")).toInteger()] = json.value(QStringLiteral("ok")).toBool();
        } else if (json.contains(QStringLiteral("ready"))) {
            m_ready = true;
            m_published = json.value(QStringLiteral("published")).toBool();
            const QJsonObject handles = json.value(QStringLiteral("handles")).toObject();
            for (auto it = handles.begin(); it != handles.end(); ++it)
                if (const auto role = roleFromName(it.key())) {
                    const QJsonObject h = it.value().toObject();
                    m_handles[*role] = {h.value(QStringLiteral("message")).toInt(),
                                        h.value(QStringLiteral("window")).toInt()};
                }
        }
    }
}

} // namespace tvl::test
