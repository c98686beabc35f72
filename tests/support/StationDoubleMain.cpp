// The station double as a program of its own; see StationDoubleProcess.h for
// its command line and its line protocol.
#include "tests/support/StationDoubleProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace tvl::test;

namespace {

// Writes one compact JSON object as a line and flushes it at once, so the client reading the pipe
// sees each line as soon as it is printed.
void printLine(const QJsonObject &json)
{
    const QByteArray line = QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Carries out one command line; its result becomes the ack's ok. A send or sendtext whose from
// names no role gives false, and so does an unknown cmd. A send counts as done unless the control
// reports Dropped. Missing numbers read as 0.
bool run(StationDouble &station, const QJsonObject &c)
{
    using tvl::gxmessage::SendResult;
    const QString cmd = c.value(QStringLiteral("cmd")).toString();
    const auto from = roleFromName(c.value(QStringLiteral("from")).toString());
    const qint32 target = c.value(QStringLiteral("target")).toInt();
    const qint32 message = c.value(QStringLiteral("message")).toInt();
    if (cmd == QLatin1String("send") && from)
        return station.send(*from, target, message, c.value(QStringLiteral("value1")).toInt(),
                            c.value(QStringLiteral("value2")).toInt()) != SendResult::Dropped;
    if (cmd == QLatin1String("sendtext") && from)
        return station.sendText(*from, target, message, c.value(QStringLiteral("value")).toInt(),
                                c.value(QStringLiteral("text")).toString()) != SendResult::Dropped;
    if (cmd == QLatin1String("status"))
        return station.setPlayerStatus(
            station_protocol::statusFromJson(c.value(QStringLiteral("status")).toObject()));
    if (cmd == QLatin1String("handover"))
        return station.writeHandOver(
            station_protocol::handOverFromJson(c.value(QStringLiteral("handover")).toObject()),
            c.value(QStringLiteral("path")).toString(),
            c.value(QStringLiteral("utf8")).toBool() ? TextEncoding::Utf8 : TextEncoding::Windows1252);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char *name) {
        const int i = args.indexOf(QLatin1String(name));
        // i > 0 skips the program name. An option given last, with no value after it, yields an
        // empty string, so a bare --data leads to the usage error.
        return i > 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
    };
    const QString data = option("--data");
    if (data.isEmpty()) {
        std::fprintf(stderr,
                     "usage: StationDouble --data <folder> [--roles player,library,mixer] [--log <file>]\n");
        return 64;
    }
    QList<StationRole> roles;
    const QString roleList = option("--roles");
    for (const QString &name : roleList.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const auto role = roleFromName(name))
            roles << *role;
    // Only an empty or absent --roles means all roles. A list of unknown names only, such as
    // "--roles foo", leaves the double with no role at all.
    if (roleList.isEmpty())
        roles = allStationRoles();

    StationDouble station(data, roles);
    QFile log(option("--log"));
    // Without --log the name is empty and the file is never opened, so the handler below only
    // prints.
    if (!log.fileName().isEmpty())
        log.open(QIODevice::Append);
    QObject::connect(&station, &StationDouble::messageReceived, [&](const ReceivedMessage &m) {
        const QJsonObject json{{QStringLiteral("received"), station_protocol::toJson(m)}};
        // The log first: whoever saw the line on the output may read the log at once.
        if (log.isOpen()) {
            log.write(QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n');
            log.flush();
        }
        printLine(json);
    });

    // The ready line gives each role's handles to the client, and tells whether the ini file was
    // written.
    QJsonObject handles;
    for (StationRole role : roles)
        handles.insert(roleName(role), QJsonObject{{QStringLiteral("message"), station.messageHandle(role)},
                                                   {QStringLiteral("window"), station.windowHandle(role)}});
    printLine({{QStringLiteral("ready"), true},
               {QStringLiteral("published"), station.isPublished()},
               {QStringLiteral("handles"), handles}});

    // Commands arrive on standard input; its end (the test is gone) ends the double.
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        // read returns whatever is available: part of a line or several lines. pending keeps the
        // unfinished tail until its newline arrives.
        pending.append(buffer, n);
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            // A line that is not a JSON object parses as an empty object, and run reports false
            // for it.
            const QJsonObject c = QJsonDocument::fromJson(pending.left(nl)).object();
            pending.remove(0, nl + 1);
            // Quit gets no ack, and any lines after it in the buffer are dropped. The client's
            // stop waits for the process to end.
            if (c.value(QStringLiteral("cmd")).toString() == QLatin1String("quit")) {
                app.quit();
                return;
            }
            // The ack echoes the command's seq, which lets the client match it to the command that
            // waits for it.
            printLine({{QStringLiteral("ack"), c.value(QStringLiteral("seq"))},
                       {QStringLiteral("ok"), run(station, c)}});
        }
    });
    return app.exec();
}
