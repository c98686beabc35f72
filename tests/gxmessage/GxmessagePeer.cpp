// A second program for the message tests: it listens and reports what it
// receives, or sends like a job and ends at once.
//
//   gxmessage_peer listen             prints "READY <message handle> <window handle>",
//                                     then one line per message received:
//                                     "M <number> <value1> <value2>" or
//                                     "T <number> <value> <text as UTF-8 hex>";
//                                     message 9999 ends it normally
//   gxmessage_peer send <handle> <item>...
//                                     items "M:<number>:<value1>:<value2>" or
//                                     "T:<number>:<value>:<hex>"; the process ends
//                                     with _exit right after the last send
//   gxmessage_peer burst <handle> <count>
//                                     sends (1000, i, count) for i = 0..count-1 and
//                                     returns from main at once
#include "platform/gxmessage/GXMessage.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

using tvl::gxmessage::GXMessage;
using tvl::gxmessage::SendResult;
using tvl::gxmessage::WindowEndpoint;

namespace {

void writeLine(const QByteArray &line)
{
    const QByteArray out = line + '\n';
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out.constData() + done, size_t(out.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

int listen(QCoreApplication &app)
{
    GXMessage control;
    WindowEndpoint window;
    QObject::connect(&control, &GXMessage::MessageReceived, [&](qint32 m, qint32 a, qint32 b) {
        if (m == 9999) {
            app.quit();
            return;
        }
        writeLine("M " + QByteArray::number(m) + ' ' + QByteArray::number(a) + ' ' + QByteArray::number(b));
    });
    QObject::connect(&control, &GXMessage::TextReceived, [](qint32 m, qint32 a, const QString &text) {
        writeLine("T " + QByteArray::number(m) + ' ' + QByteArray::number(a) + ' ' + text.toUtf8().toHex());
    });
    writeLine("READY " + QByteArray::number(control.MessageHandle()) + ' ' +
              QByteArray::number(window.handle()));
    return app.exec();
}

int send(const QStringList &args)
{
    GXMessage control;
    control.SetTarget(args.value(0).toInt());
    for (const QString &item : args.mid(1)) {
        const QStringList f = item.split(QLatin1Char(':'));
        if (f.value(0) == QLatin1String("M"))
            control.Send(f.value(1).toInt(), f.value(2).toInt(), f.value(3).toInt());
        else
            control.SendText(f.value(1).toInt(), f.value(2).toInt(),
                             QString::fromUtf8(QByteArray::fromHex(f.value(3).toLatin1())));
    }
    std::fflush(stdout);
    ::_exit(0); // no clean-up at all: what was sent must already be handed over
}

int burst(const QStringList &args)
{
    GXMessage control;
    control.SetTarget(args.value(0).toInt());
    const int count = args.value(1).toInt();
    for (int i = 0; i < count; ++i)
        if (control.Send(1000, i, count) == SendResult::Dropped)
            return 2;
    return 0; // what still waits is handed over as the control goes
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("listen"))
        return listen(app);
    if (mode == QLatin1String("send"))
        return send(args.mid(1));
    if (mode == QLatin1String("burst"))
        return burst(args.mid(1));
    std::fprintf(stderr, "usage: gxmessage_peer listen | send <handle> <item>... | burst <handle> <count>\n");
    return 64;
}
