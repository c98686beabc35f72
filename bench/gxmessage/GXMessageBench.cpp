// Messages per second from one process to another. The benchmark starts
// itself a second time as the receiver ("--peer"); each iteration sends a batch
// of numeric messages and waits until the receiver has raised every one of
// them as an event and answered the end marker.
#include "platform/gxmessage/GXMessage.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdio>

using tvl::gxmessage::GXMessage;

namespace {

constexpr qint32 Payload = 1000, EndMarker = 2, Answer = 3;

int runPeer(QCoreApplication &app)
{
    GXMessage control;
    qint64 received = 0;
    QObject::connect(&control, &GXMessage::MessageReceived, [&](qint32 m, qint32 a, qint32) {
        if (m == EndMarker) {
            control.SetTarget(a);
            control.Send(Answer, qint32(received), 0);
        }
    });
    QObject::connect(&control, &GXMessage::MessageReceived,
                     [&](qint32 m, qint32, qint32) { received += m == Payload; });
    QObject::connect(&control, &GXMessage::TextReceived,
                     [&](qint32 m, qint32, const QString &) { received += m == Payload; });
    std::printf("%d\n", control.MessageHandle());
    std::fflush(stdout);
    return app.exec();
}

void BM_MessagesToAnotherProcess(benchmark::State &state)
{
    const int batch = int(state.range(0));
    const bool text = state.range(1) != 0;
    const QString body = QStringLiteral("Die Ärzte – Schrei nach Liebe (Grüße)");
    QProcess peer;
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")});
    if (!peer.waitForReadyRead(10000)) {
        state.SkipWithError("receiver did not start");
        return;
    }
    const qint32 target = peer.readLine().trimmed().toInt();
    GXMessage control;
    control.SetTarget(target);
    qint64 answered = -1;
    QObject::connect(&control, &GXMessage::MessageReceived, [&](qint32 m, qint32 a, qint32) {
        if (m == Answer)
            answered = a;
    });
    qint64 sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            if (text)
                control.SendText(Payload, i, body);
            else
                control.Send(Payload, i, 0);
        }
        sent += batch;
        control.Send(EndMarker, control.MessageHandle(), 0);
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (answered == sent)
                loop.quit();
        });
        check.start(0);
        loop.exec();
    }
    state.SetItemsProcessed(sent);
    peer.kill();
    peer.waitForFinished();
}
// Arguments: messages per batch; 0 numeric, 1 text messages.
BENCHMARK(BM_MessagesToAnotherProcess)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    const bool peer = argc > 1 && QByteArray(argv[1]) == "--peer";
    if (!peer) // the receiver inherits the benchmark's isolated folders
        tvl::test::isolateEnvironment();
    QCoreApplication app(argc, argv);
    if (peer)
        return runPeer(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
