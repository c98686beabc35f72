#include "platform/gxmessage/GXMessage.h"
#include "tests/gxmessage/Peer.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WarningLog.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tvl::gxmessage;
using tvl::test::Peer;

namespace {

QString hex(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toHex());
}

// Everything a control received, in the form the peer prints it.
struct Recorder {
    explicit Recorder(GXMessage &control)
    {
        QObject::connect(&control, &GXMessage::MessageReceived, [this](qint32 m, qint32 a, qint32 b) {
            lines << QStringLiteral("M %1 %2 %3").arg(m).arg(a).arg(b);
        });
        QObject::connect(&control, &GXMessage::TextReceived, [this](qint32 m, qint32 a, const QString &t) {
            lines << QStringLiteral("T %1 %2 %3").arg(m).arg(a).arg(hex(t));
        });
    }
    bool waitFor(int count, int timeoutMs = 20000)
    {
        return tvl::test::waitUntil([&] { return lines.size() >= count; }, timeoutMs);
    }
    QStringList lines;
};

// The exchange every test below relies on: numbers at their limits, texts with
// umlauts and other non-ASCII characters, an empty text, and the second forms.
struct Item {
    bool text;
    qint32 message, value1, value2;
    QString body;
};
const QList<Item> &exchange()
{
    static const QList<Item> items = {
        {false, 1059, 4, 0, {}},
        {false, 1060, 3, 2147483647, {}},
        {false, -1, -2147483647 - 1, -7, {}},
        {true, 3077, 12, 0, QStringLiteral("Grüße aus Köln: ÄÖÜ äöü ß")},
        {true, 200, 1, 0, QString()},
        {true, 3078, 0, 0, QStringLiteral("Tempo € 128 – „fertig“")},
        {false, 1069, 42, 43, {}},
    };
    return items;
}
QString expected(const Item &i)
{
    return i.text ? QStringLiteral("T %1 %2 %3").arg(i.message).arg(i.value1).arg(hex(i.body))
                  : QStringLiteral("M %1 %2 %3").arg(i.message).arg(i.value1).arg(i.value2);
}

} // namespace

TEST(GXMessage, TwoProcessesExchangeNumbersAndTextsInOrder)
{
    Peer peer;
    ASSERT_TRUE(peer.listen());

    // This process to the peer, through both forms of each send.
    GXMessage control;
    control.SetTarget(peer.messageHandle);
    QStringList want;
    int n = 0;
    for (const Item &i : exchange()) {
        const bool second = n++ % 2;
        const SendResult r = i.text ? (second ? control.SendText2(i.message, i.value1, i.body)
                                              : control.SendText(i.message, i.value1, i.body))
                                    : (second ? control.Send2(i.message, i.value1, i.value2)
                                              : control.Send(i.message, i.value1, i.value2));
        EXPECT_EQ(r, SendResult::HandedOver);
        want << expected(i);
    }
    ASSERT_TRUE(peer.waitForLines(want.size()));
    EXPECT_EQ(peer.lines(), want);

    // And back: a job-style peer that sends and ends with _exit at once.
    Recorder got(control);
    QStringList args{QStringLiteral("send"), QString::number(control.MessageHandle())};
    for (const Item &i : exchange())
        args << (i.text ? QStringLiteral("T:%1:%2:%3").arg(i.message).arg(i.value1).arg(hex(i.body))
                        : QStringLiteral("M:%1:%2:%3").arg(i.message).arg(i.value1).arg(i.value2));
    Peer job;
    ASSERT_EQ(job.run(args), 0);
    ASSERT_TRUE(got.waitFor(want.size()));
    EXPECT_EQ(got.lines, want);
}

TEST(GXMessage, HandlesAreUniqueLiveEndpointsOfTheirKind)
{
    GXMessage a, b;
    WindowEndpoint window;
    const QList<qint32> handles{a.MessageHandle(), b.MessageHandle(), window.handle()};
    for (qint32 h : handles)
        EXPECT_GE(h, 2);
    EXPECT_EQ(QSet<qint32>(handles.begin(), handles.end()).size(), 3);

    EXPECT_EQ(endpointKind(a.MessageHandle()), EndpointKind::MessageControl);
    EXPECT_EQ(endpointKind(window.handle()), EndpointKind::MainWindow);
    EXPECT_TRUE(IsWindow(a.MessageHandle()));
    EXPECT_TRUE(IsWindow(window.handle()));
    for (qint32 h : {0, 1, -5})
        EXPECT_FALSE(IsWindow(h)) << h;

    // Only this user can enter the folder of the endpoints.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(runtimeFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    // A handle that is taken by a live endpoint is never handed out again.
    const qint32 taken = a.MessageHandle();
    int calls = 0;
    setHandleSource([&] { return calls++ < 3 ? taken : 0; });
    GXMessage c;
    setHandleSource(nullptr);
    EXPECT_GE(calls, 4);
    EXPECT_NE(c.MessageHandle(), taken);
    EXPECT_GE(c.MessageHandle(), 2);
}

TEST(GXMessage, SendsToNoTargetDeadOrWindowHandlesAreDropped)
{
    Peer peer;
    ASSERT_TRUE(peer.listen());
    GXMessage control;

    // Sends that must vanish: no target, the reserved 1, a negative number, a
    // number nobody holds, and the peer's main-window handle.
    for (qint32 target : {0, 1, -3, 2147483646, peer.windowHandle}) {
        control.SetTarget(target);
        EXPECT_EQ(control.Send(1, 2, 3), SendResult::Dropped) << target;
        EXPECT_EQ(control.SendText(1, 2, QStringLiteral("x")), SendResult::Dropped) << target;
    }
    // The peer's message control still gets exactly what is sent to it.
    control.SetTarget(peer.messageHandle);
    EXPECT_EQ(control.Send(7, 8, 9), SendResult::HandedOver);
    ASSERT_TRUE(peer.waitForLines(1));
    EXPECT_EQ(peer.lines(), QStringList{QStringLiteral("M 7 8 9")});
    EXPECT_EQ(control.pendingCount(), 0);
}

TEST(GXMessage, EndpointsOfAnEndedProcessAreDeadAfterCleanExitAndAfterCrash)
{
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash" : "clean exit");
        Peer peer;
        ASSERT_TRUE(peer.listen());
        EXPECT_EQ(endpointKind(peer.messageHandle), EndpointKind::MessageControl);
        EXPECT_EQ(endpointKind(peer.windowHandle), EndpointKind::MainWindow);

        GXMessage control;
        control.SetTarget(peer.messageHandle);
        if (crash) {
            peer.crash();
        } else {
            control.Send(9999, 0, 0);
            ASSERT_TRUE(peer.waitForExit());
        }
        EXPECT_EQ(endpointKind(peer.messageHandle), EndpointKind::None);
        EXPECT_FALSE(IsWindow(peer.messageHandle));
        EXPECT_FALSE(IsWindow(peer.windowHandle));
        EXPECT_EQ(control.Send(1, 2, 3), SendResult::Dropped);
        EXPECT_EQ(control.pendingCount(), 0);
    }
}

TEST(GXMessage, NumberOfACrashedProcessIsTakenOverWithItsStaleSocket)
{
    Peer peer;
    ASSERT_TRUE(peer.listen());
    const qint32 dead = peer.messageHandle;
    peer.crash();
    const QString socket = runtimeFolder() + QStringLiteral("/%1.sock").arg(dead);
    ASSERT_TRUE(QFileInfo::exists(socket)); // nobody cleaned up after the crash

    setHandleSource([dead] { return dead; });
    GXMessage heir;
    setHandleSource(nullptr);
    ASSERT_EQ(heir.MessageHandle(), dead);
    EXPECT_EQ(endpointKind(dead), EndpointKind::MessageControl);

    Recorder got(heir);
    GXMessage sender;
    sender.SetTarget(dead);
    EXPECT_EQ(sender.SendText(3077, 1, QStringLiteral("neu")), SendResult::HandedOver);
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.lines, QStringList{QStringLiteral("T 3077 1 %1").arg(hex(QStringLiteral("neu")))});
}

TEST(GXMessage, ABurstArrivesCompleteAndInOrderInBothDirections)
{
    constexpr int count = 10000;
    Peer peer;
    ASSERT_TRUE(peer.listen());

    // From this process's GUI thread: no send blocks or drops; what the peer
    // cannot take at once waits in the outgoing queue and follows from the loop.
    GXMessage control;
    control.SetTarget(peer.messageHandle);
    for (int i = 0; i < count; ++i)
        ASSERT_NE(control.Send(1000, i, count), SendResult::Dropped) << i;
    ASSERT_TRUE(peer.waitForLines(count, 60000));
    QStringList want;
    for (int i = 0; i < count; ++i)
        want << QStringLiteral("M 1000 %1 %2").arg(i).arg(count);
    EXPECT_EQ(peer.lines(), want);
    EXPECT_EQ(control.pendingCount(), 0);

    // From a peer that sends its burst and returns from main at once.
    Recorder got(control);
    Peer sender;
    ASSERT_EQ(sender.run({QStringLiteral("burst"), QString::number(control.MessageHandle()),
                          QString::number(count)}),
              0);
    ASSERT_TRUE(got.waitFor(count, 60000));
    EXPECT_EQ(got.lines, want);
}

TEST(GXMessage, AStalledReceiverNeverBlocksTheSender)
{
    constexpr int count = 1000;
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "receiver resumes" : "receiver dies");
        Peer peer;
        ASSERT_TRUE(peer.listen());
        ASSERT_TRUE(peer.pause()); // it reads nothing from here on
        GXMessage control;
        control.SetTarget(peer.messageHandle);
        QList<SendResult> results;
        for (int i = 0; i < count; ++i)
            results << control.Send(1000, i, count);
        // The socket takes a few; the rest waits here, behind them, in order.
        EXPECT_EQ(results.first(), SendResult::HandedOver);
        EXPECT_EQ(results.last(), SendResult::Queued);
        EXPECT_EQ(results.count(SendResult::Dropped), 0);
        EXPECT_EQ(control.pendingCount(), results.count(SendResult::Queued));

        if (resume) {
            peer.signal(SIGCONT);
            ASSERT_TRUE(peer.waitForLines(count));
            QStringList want;
            for (int i = 0; i < count; ++i)
                want << QStringLiteral("M 1000 %1 %2").arg(i).arg(count);
            EXPECT_EQ(peer.lines(), want);
            EXPECT_TRUE(tvl::test::waitUntil([&] { return control.pendingCount() == 0; }, 5000));
        } else {
            peer.crash();
            // What waited for the dead receiver is dropped; later sends too.
            EXPECT_TRUE(control.flush(5000));
            EXPECT_EQ(control.pendingCount(), 0);
            EXPECT_EQ(control.Send(1, 2, 3), SendResult::Dropped);
        }
    }
}

TEST(GXMessage, EventsAreHandledOneAtATimeEvenAcrossANestedEventLoop)
{
    GXMessage receiver, sender;
    sender.SetTarget(receiver.MessageHandle());
    QStringList order;
    bool inHandler = false;
    bool overlapped = false;
    QObject::connect(&receiver, &GXMessage::MessageReceived, [&](qint32 m, qint32, qint32) {
        overlapped = overlapped || inHandler;
        inHandler = true;
        order << QStringLiteral("begin %1").arg(m);
        if (m == 1) { // a handler that waits in an event loop of its own
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
        }
        order << QStringLiteral("end %1").arg(m);
        inHandler = false;
    });
    sender.Send(1, 0, 0);
    sender.Send(2, 0, 0);
    sender.Send(3, 0, 0);
    ASSERT_TRUE(tvl::test::waitUntil([&] { return order.size() == 6; }, 10000));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("begin 1"), QStringLiteral("end 1"), QStringLiteral("begin 2"),
                           QStringLiteral("end 2"), QStringLiteral("begin 3"), QStringLiteral("end 3")}));
}

TEST(GXMessage, HeldMessagesWaitForTheLastHoldAndComeAfterTheCodeThatEndedIt)
{
    GXMessage receiver, sender;
    sender.SetTarget(receiver.MessageHandle());
    Recorder got(receiver);
    {
        const IncomingHold dialog(receiver);
        {
            const IncomingHold nested(receiver);
            sender.Send(1, 10, 11);
            sender.SendText(2, 20, QStringLiteral("zwei"));
            ASSERT_TRUE(tvl::test::waitUntil([&] { return receiver.waitingCount() == 2; }, 10000));
        }
        sender.Send(3, 30, 31); // the first hold still lives
        ASSERT_TRUE(tvl::test::waitUntil([&] { return receiver.waitingCount() == 3; }, 10000));
        EXPECT_TRUE(receiver.isHeld());
        EXPECT_TRUE(got.lines.isEmpty());
    }
    // Not raised inside the end of the hold, but from the event loop after it.
    EXPECT_TRUE(got.lines.isEmpty());
    ASSERT_TRUE(got.waitFor(3));
    EXPECT_EQ(got.lines,
              (QStringList{QStringLiteral("M 1 10 11"), QStringLiteral("T 2 20 %1").arg(hex("zwei")),
                           QStringLiteral("M 3 30 31")}));
    EXPECT_EQ(receiver.waitingCount(), 0);
    sender.Send(4, 0, 0); // unheld again: raised as they come
    ASSERT_TRUE(got.waitFor(4));
}

TEST(GXMessage, MessagesFromAnotherUserDoNotArrive)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    GXMessage receiver;
    Recorder got(receiver);
    const QByteArray path = QFile::encodeName(runtimeFolder()) + QByteArray("/") +
                            QByteArray::number(receiver.MessageHandle()) + ".sock";

    // A child that reaches the socket and then sends as user "nobody" a
    // datagram in the layer's own format (message 4711).
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const quint32 datagram[5] = {0x4d4c5654, 1, 4711, 1, 2};
        ::_exit(::send(fd, datagram, sizeof datagram, 0) == sizeof datagram ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0); // the foreign datagram did reach the socket

    GXMessage own;
    own.SetTarget(receiver.MessageHandle());
    own.Send(4712, 1, 2);
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.lines, QStringList{QStringLiteral("M 4712 1 2")});
}

TEST(GXMessage, AFolderOfAnotherUserIsNeverUsed)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const QString run = tvl::test::freshDir(QStringLiteral("run"));
    const QByteArray foreign = QFile::encodeName(run) + "/tavolier";
    ASSERT_EQ(::mkdir(foreign.constData(), 0777), 0);
    ASSERT_EQ(::chown(foreign.constData(), 65534, 65534), 0);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
    {
        GXMessage control;
        WindowEndpoint window;
        EXPECT_EQ(runtimeFolder(), QString());
        EXPECT_EQ(control.MessageHandle(), 0);
        EXPECT_EQ(window.handle(), 0);
        control.SetTarget(12345);
        EXPECT_EQ(control.Send(1, 2, 3), SendResult::Dropped);
    }
    qputenv("XDG_RUNTIME_DIR", saved);
    EXPECT_FALSE(runtimeFolder().isEmpty());
}

TEST(GXMessage, ABacklogIsRaisedInBatchesWithTheEventLoopRunningBetween)
{
    constexpr int count = 2000;
    GXMessage receiver, sender;
    sender.SetTarget(receiver.MessageHandle());
    int raised = 0;
    int raisedWhenTheTimerRan = -1;
    QObject::connect(&receiver, &GXMessage::MessageReceived, [&](qint32, qint32, qint32) {
        if (raised++ == 0) // a timer due at once, started by the first message
            QTimer::singleShot(0, [&] { raisedWhenTheTimerRan = raised; });
    });
    {
        const IncomingHold dialog(receiver); // the backlog builds up
        for (int i = 0; i < count; ++i)
            ASSERT_NE(sender.Send(1000, i, 0), SendResult::Dropped);
        ASSERT_TRUE(tvl::test::waitUntil([&] { return receiver.waitingCount() == count; }, 20000));
    }
    ASSERT_TRUE(tvl::test::waitUntil([&] { return raised == count; }, 20000));
    EXPECT_GE(raisedWhenTheTimerRan, 1);
    EXPECT_LT(raisedWhenTheTimerRan, count); // it ran while most of the backlog still waited
}

TEST(GXMessage, ARepeatedReloadRequestIsMergedOnlyIntoTheOneJustBeforeIt)
{
    GXMessage receiver, sender;
    receiver.setMergeableMessages({5, 9});
    sender.SetTarget(receiver.MessageHandle());
    Recorder got(receiver);
    {
        const IncomingHold dialog(receiver);
        sender.Send(5, 1, 1);
        sender.Send(5, 1, 1); // nothing between: done once
        sender.Send(6, 0, 0); // a command between two equal reloads: it runs after the first
        sender.Send(5, 1, 1);
        sender.Send(5, 2, 2); // other values: another request
        sender.Send(5, 2, 2);
        sender.Send(7, 0, 0);
        sender.Send(6, 0, 0); // not mergeable: both stay
        sender.Send(6, 0, 0);
        sender.Send(7, 0, 0); // a marker: everything before it has arrived
        ASSERT_TRUE(tvl::test::waitUntil([&] { return receiver.waitingCount() == 8; }, 10000));
    }
    ASSERT_TRUE(got.waitFor(8));
    EXPECT_EQ(got.lines, (QStringList{"M 5 1 1", "M 6 0 0", "M 5 1 1", "M 5 2 2", "M 7 0 0", "M 6 0 0",
                                      "M 6 0 0", "M 7 0 0"}));

    // Held mergeable texts sent one after another (12 MB, more than the held
    // bytes): each merges into the one before it as it arrives, so the
    // reader goes on taking them, the sender's queue empties, and what waits
    // here stays within its bound.
    got.lines.clear();
    const QString big(30000, u'x');
    constexpr int texts = 200;
    {
        const IncomingHold dialog(receiver);
        for (int i = 0; i < texts; ++i)
            sender.SendText(9, 0, big);
        sender.Send(8, 0, 0); // behind them all
        ASSERT_TRUE(tvl::test::waitUntil([&] { return sender.pendingCount() == 0; }, 20000));
        // The marker waits here, so every text before it has been read: one
        // that came after the first had been raised would be a new request.
        ASSERT_TRUE(tvl::test::waitUntil([&] { return receiver.waitingCount() == 2; }, 20000));
        EXPECT_LE(receiver.waitingBytes(), GXMessage::waitingBytesLimit());
    }
    ASSERT_TRUE(got.waitFor(2));
    ASSERT_TRUE(tvl::test::waitUntil([&] { return got.lines.last() == "M 8 0 0"; }, 20000));
    const int raised = int(got.lines.count(QStringLiteral("T 9 0 %1").arg(hex(big))));
    EXPECT_EQ(raised, got.lines.size() - 1); // nothing else came
    EXPECT_EQ(raised, 1);
}

TEST(GXMessage, EachEpisodeOfDroppedSendsIsLoggedWithHowManyWentWhenItEnds)
{
    tvl::test::WarningLog log;
    GXMessage receiver, sender;
    sender.SetTarget(receiver.MessageHandle());
    Recorder got(receiver);
    const QString big(60000, u'x');
    const QString handle = QString::number(receiver.MessageHandle());
    auto logged = [&](const QString &what) {
        return int(log.lines().filter(what).filter(QStringLiteral(" an %1 ").arg(handle)).size());
    };
    int sent = 0;
    for (const int episode : {1, 2}) {
        SCOPED_TRACE(episode);
        {
            // The receiver stops reading once its held messages reach their
            // bound; the sender's queue fills behind it up to its own bound.
            const IncomingHold dialog(receiver);
            int dropped = 0;
            while (dropped < 3 + episode) {
                if (sender.SendText(9, sent, big) == SendResult::Dropped)
                    ++dropped;
                else
                    ++sent;
                ASSERT_LT(sent, 100000);
            }
            EXPECT_EQ(logged(QStringLiteral("werden ab jetzt verworfen")), episode);
            EXPECT_EQ(logged(QStringLiteral("wurden verworfen")), episode - 1);
        }
        // Read again: the queue is handed over and the episode ends.
        ASSERT_TRUE(tvl::test::waitUntil([&] { return sender.pendingCount() == 0; }, 60000));
        EXPECT_EQ(
            logged(QString::fromUtf8("%1 Nachrichten an %2 wurden verworfen").arg(3 + episode).arg(handle)),
            1);
    }
    ASSERT_TRUE(got.waitFor(sent, 60000));
    EXPECT_EQ(got.lines.size(), sent); // everything not dropped arrived
}
