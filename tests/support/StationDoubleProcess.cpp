/*
 * Drives the station double program from a test and talks to it over pipes. start launches it with
 * the data folder, roles and log file. Each command is written to its standard input as one JSON
 * line carrying a new sequence number. collect is the only reader of its standard output: it
 * splits the output into lines and sorts them into received messages, acknowledgements keyed by
 * sequence number, and the ready line's handles. Messages reach m_received only while start,
 * received, waitForMessages or a command runs collect. The station_protocol functions turn the
 * records into JSON and back, for the program as well as for this client.
 */
#include "tests/support/StationDoubleProcess.h"

#include "tests/support/WaitUntil.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <csignal>
#include <variant>

#ifndef TVL_STATION_DOUBLE_PROGRAM
// An empty built-in path makes program() look beside the running test executable.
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
    // The text is added only for text messages, so a plain message's JSON has no text key and
    // reads back with an empty text.
    if (m.isText)
        json.insert(QStringLiteral("text"), m.text);
    return json;
}

ReceivedMessage receivedFromJson(const QJsonObject &json)
{
    ReceivedMessage m;
    // An unknown or missing role name reads back as Player. Missing numbers read back as 0, and a
    // missing flag as false.
    m.role = roleFromName(json.value(QStringLiteral("role")).toString()).value_or(StationRole::Player);
    m.isText = json.value(QStringLiteral("isText")).toBool();
    m.message = json.value(QStringLiteral("message")).toInt();
    m.value1 = json.value(QStringLiteral("value1")).toInt();
    m.value2 = json.value(QStringLiteral("value2")).toInt();
    m.text = json.value(QStringLiteral("text")).toString();
    return m;
}

namespace {

// The records travel as JSON objects keyed by their field names.
template <typename Record> struct Field {
    const char *name;
    // The variant's alternative decides how recordFromJson converts the value: to a string, or
    // through an integer cast to the member's width.
    std::variant<QString Record::*, qint16 Record::*, qint32 Record::*> member;
};

// The keys are the member names, so JSON built elsewhere must spell them exactly. A key missing on
// reading leaves an empty string or 0 in that member.
const Field<CurrentStatus> statusFields[] = {
    {"Titel", &CurrentStatus::Titel},
    {"Interpret", &CurrentStatus::Interpret},
    {"TrackNo", &CurrentStatus::TrackNo},
    {"PlayerPlay", &CurrentStatus::PlayerPlay},
    {"PlayerFID", &CurrentStatus::PlayerFID},
    {"PlayerFIDNext", &CurrentStatus::PlayerFIDNext},
    {"PlayerPLID", &CurrentStatus::PlayerPLID},
    {"PlayerPLIDNext", &CurrentStatus::PlayerPLIDNext},
    {"PlayerPNID", &CurrentStatus::PlayerPNID},
    {"Talkover", &CurrentStatus::Talkover},
    {"Position", &CurrentStatus::Position},
    {"PercentPosition", &CurrentStatus::PercentPosition},
    {"PositionStopp", &CurrentStatus::PositionStopp},
};

const Field<HandOver> handOverFields[] = {
    {"sFID", &HandOver::sFID},
    {"sDatei", &HandOver::sDatei},
    {"sFileName", &HandOver::sFileName},
    {"lGxMessageHandle", &HandOver::lGxMessageHandle},
    {"lPlID", &HandOver::lPlID},
    {"lSoundCardId", &HandOver::lSoundCardId},
    {"lStartFrame", &HandOver::lStartFrame},
    {"lStopFrame", &HandOver::lStopFrame},
    {"sInterpret", &HandOver::sInterpret},
    {"sTitel", &HandOver::sTitel},
    {"sPath", &HandOver::sPath},
    {"lBPM", &HandOver::lBPM},
};

template <typename Record, size_t N>
QJsonObject recordToJson(const Record &record, const Field<Record> (&fields)[N])
{
    QJsonObject json;
    for (const Field<Record> &f : fields)
        std::visit([&](auto member) { json.insert(QLatin1String(f.name), record.*member); }, f.member);
    return json;
}

template <typename Record, size_t N>
Record recordFromJson(const QJsonObject &json, const Field<Record> (&fields)[N])
{
    Record record;
    for (const Field<Record> &f : fields) {
        const QJsonValue value = json.value(QLatin1String(f.name));
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(record.*member)>;
                // Numbers pass through toInt and a plain cast, so a qint16 member keeps only the
                // low 16 bits: 70000 is stored as 4464.
                if constexpr (std::is_same_v<T, QString>)
                    record.*member = value.toString();
                else
                    record.*member = T(value.toInt());
            },
            f.member);
    }
    return record;
}

} // namespace

QJsonObject toJson(const CurrentStatus &status)
{
    return recordToJson(status, statusFields);
}
CurrentStatus statusFromJson(const QJsonObject &json)
{
    return recordFromJson(json, statusFields);
}
QJsonObject toJson(const HandOver &handOver)
{
    return recordToJson(handOver, handOverFields);
}
HandOver handOverFromJson(const QJsonObject &json)
{
    return recordFromJson(json, handOverFields);
}

} // namespace station_protocol

StationDoubleProcess::StationDoubleProcess() = default;

StationDoubleProcess::~StationDoubleProcess()
{
    // A double that still runs is killed, not asked to quit, so destruction never depends on the
    // double's cooperation.
    if (isRunning())
        kill();
}

QString StationDoubleProcess::program()
{
    const QString built = QStringLiteral(TVL_STATION_DOUBLE_PROGRAM);
    return built.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/StationDouble")
                           : built;
}

bool StationDoubleProcess::start(const QString &dataFolder, const QList<StationRole> &roles,
                                 const QString &logFile)
{
    QStringList names;
    for (StationRole role : roles)
        names << roleName(role);
    QStringList args{QStringLiteral("--data"), dataFolder, QStringLiteral("--roles"),
                     names.join(QLatin1Char(','))};
    if (!logFile.isEmpty())
        args << QStringLiteral("--log") << logFile;
    // The double's stderr, such as its usage text, goes to the test's own stderr, which keeps
    // stdout for protocol lines only.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), args);
    if (!m_process.waitForStarted(10000))
        return false;
    // Waits up to 15 s for the ready line and stops early if the process ends. m_ready, not
    // waitUntil's result, tells the outcome.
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
    // A role the ready line did not list gives 0, as in the in-process double.
    return it == m_handles.end() ? 0 : it->second.first;
}

qint32 StationDoubleProcess::windowHandle(StationRole role) const
{
    const auto it = m_handles.find(role);
    return it == m_handles.end() ? 0 : it->second.second;
}

QList<ReceivedMessage> StationDoubleProcess::received()
{
    // Output printed since the last collect stays in the pipe until a call like this reads it.
    collect();
    return m_received;
}

bool StationDoubleProcess::waitForMessages(int count, int timeoutMs)
{
    return waitUntil(
        [&] {
            collect();
            // count is the total since start, not since the last wait, because m_received is never
            // cleared.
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
    // The double ends on the quit line or on the end of its input, so closing the channel also
    // covers a quit line it failed to read.
    m_process.write(line);
    m_process.closeWriteChannel();
    // True when the process ended in time. On a timeout it is left running.
    return waitUntil([&] { return !isRunning(); }, timeoutMs);
}

void StationDoubleProcess::kill()
{
    ::kill(pid_t(m_process.processId()), SIGKILL);
    // SIGKILL gives the double no chance to clean up. The wait and collect then keep whatever it
    // printed before it died.
    m_process.waitForFinished(10000);
    collect();
}

bool StationDoubleProcess::command(QJsonObject json)
{
    if (!isRunning())
        return false;
    // Sequence numbers start at 1 and grow with each command, so a late ack for an earlier command
    // cannot satisfy this one.
    const qint64 seq = ++m_seq;
    json.insert(QStringLiteral("seq"), seq);
    m_process.write(QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n');
    // If the process ends, or 15 s pass without an ack, the command counts as failed.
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
    // A read may end mid-line; m_pending keeps the tail until its newline arrives.
    m_pending += m_process.readAllStandardOutput();
    qsizetype nl;
    while ((nl = m_pending.indexOf('\n')) >= 0) {
        // A line that is not a JSON object parses as an empty object and matches no branch, so it
        // is skipped.
        const QJsonObject json = QJsonDocument::fromJson(m_pending.left(nl)).object();
        m_pending.remove(0, nl + 1);
        if (json.contains(QStringLiteral("received"))) {
            m_received << station_protocol::receivedFromJson(
                json.value(QStringLiteral("received")).toObject());
        } else if (json.contains(QStringLiteral("ack"))) {
            // toInteger keeps the full qint64 sequence number.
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
