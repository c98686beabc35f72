/*
 * Exercises TVLMessageBus and TVLMessage as the suite's programs use them. SendBusMessage hands
 * one record by reference to each connected listener in connection order, the sender's own
 * listener included, and returns only after the last one. A send made inside a handler runs its
 * whole delivery before the outer one moves on. Because listeners share the record, a value one
 * listener sets is seen by later listeners and by the sender. SendBusErrorMessage reaches
 * listeners on every call, and appends a fixed-width line to a log in the data folder only when
 * asked and once a log file name is set.
 */
#include "foundation/Mod_API.h"
#include "foundation/TVLMessageBus.h"
#include "tests/support/DataFolderFixture.h"

#include <QDir>
#include <QRegularExpression>

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using tvl::TVLMessage;
using tvl::TVLMessageBus;
using tvl::vbrt::Variant;

// A panel as the programs build them: it owns one message record, is given the
// bus, listens to it and sends on it.
struct Panel {
    // Stamped as sender on each message this panel sends, and used as the prefix of its journal
    // lines.
    QString name;
    TVLMessageBus *bus = nullptr;
    // One record reused for every send, as the programs do; send clears its extra values first.
    TVLMessage message;
    // One list shared by all panels of a test, so its order is the order of delivery.
    QStringList *journal = nullptr;

    Panel(const QString &panelName, TVLMessageBus &sharedBus, QStringList &log)
        : name(panelName), bus(&sharedBus), journal(&log)
    {
        message.MessageSender = name;
        // The lambda holds this, so a Panel has to stay at its address while the bus can still
        // emit.
        QObject::connect(bus, &TVLMessageBus::Message, bus, [this](TVLMessage &m) {
            journal->append(name + QStringLiteral(" got ") + m.MessageName + QStringLiteral(" from ") +
                            m.MessageSender);
        });
    }
    void send(const QString &what, const Variant &value)
    {
        message.ClearValue();
        message.MessageName = what;
        message.MessageValue = value;
        bus->SendBusMessage(message);
    }
};

TEST(TVLMessageBus, DeliversToEveryListenerInOrderSenderIncluded)
{
    TVLMessageBus bus;
    QStringList journal;
    Panel window(QStringLiteral("main"), bus, journal);
    Panel monitor(QStringLiteral("monitor"), bus, journal);
    Panel list(QStringLiteral("cuelist"), bus, journal);

    monitor.send(QStringLiteral("button.play"), 1);
    journal.append(QStringLiteral("returned"));

    // Main, monitor and cuelist hear it in connection order before "returned": the sender hears
    // itself, and delivery ends before send returns.
    EXPECT_EQ(journal,
              QStringList({"main got button.play from monitor", "monitor got button.play from monitor",
                           "cuelist got button.play from monitor", "returned"}));
}

TEST(TVLMessageBus, ListenersShareTheSendersRecord)
{
    TVLMessageBus bus;
    TVLMessage seenBySecond;
    // Writes into the record it was handed; the checks below find 42 in the sender's own message
    // and in the second listener's copy.
    QObject::connect(&bus, &TVLMessageBus::Message, &bus, [](TVLMessage &m) { m.MessageValue_1 = 42; });
    QObject::connect(&bus, &TVLMessageBus::Message, &bus,
                     [&](TVLMessage &m) { seenBySecond.SetMessageValue(m); });

    TVLMessage message;
    message.MessageName = QStringLiteral("change");
    message.MessageValue = QStringLiteral("#cuepoints#");
    bus.SendBusMessage(message);

    EXPECT_EQ(message.MessageValue_1, Variant(42));
    EXPECT_EQ(seenBySecond.MessageValue, Variant(QStringLiteral("#cuepoints#")));
    EXPECT_EQ(seenBySecond.MessageValue_1, Variant(42));
}

TEST(TVLMessageBus, SendingFromAHandlerNestsTheSecondDelivery)
{
    TVLMessageBus bus;
    QStringList order;
    TVLMessage answer;
    answer.MessageName = QStringLiteral("answer");
    // Trace: question reaches this listener first and sends answer, which reaches both listeners
    // before question gets to the second one.
    QObject::connect(&bus, &TVLMessageBus::Message, &bus, [&](TVLMessage &m) {
        order.append(QStringLiteral("first:") + m.MessageName);
        if (m.MessageName == QLatin1String("question"))
            bus.SendBusMessage(answer);
    });
    QObject::connect(&bus, &TVLMessageBus::Message, &bus,
                     [&](TVLMessage &m) { order.append(QStringLiteral("second:") + m.MessageName); });

    TVLMessage question;
    question.MessageName = QStringLiteral("question");
    bus.SendBusMessage(question);

    EXPECT_EQ(order, QStringList({"first:question", "first:answer", "second:answer", "second:question"}));
}

TEST(TVLMessageBus, BusesDoNotHearEachOther)
{
    TVLMessageBus one;
    TVLMessageBus other;
    int heard = 0;
    QObject::connect(&other, &TVLMessageBus::Message, &other, [&](TVLMessage &) { ++heard; });
    TVLMessage message;
    one.SendBusMessage(message); // no listener at all: returns at once
    EXPECT_EQ(heard, 0);
}

TEST(TVLMessage, ClearValueSetsNullAndSetMessageValueCopiesOnlyTheValues)
{
    TVLMessage fresh;
    EXPECT_TRUE(fresh.MessageValue.isEmpty());

    TVLMessage m;
    m.MessageName = QStringLiteral("bpm_set_current_bpm");
    m.MessageType = 200;
    m.MessageValue_3 = QStringLiteral("old");
    // Nulls only the values; name and type stay, so a record keeps its identity across sends.
    m.ClearValue();
    m.MessageValue = 128;
    EXPECT_EQ(m.MessageValue, Variant(128));
    EXPECT_TRUE(m.MessageValue_1.isNull());
    EXPECT_TRUE(m.MessageValue_2.isNull());
    EXPECT_TRUE(m.MessageValue_3.isNull());
    EXPECT_EQ(m.MessageName, QStringLiteral("bpm_set_current_bpm"));
    EXPECT_EQ(m.MessageType, 200);

    TVLMessage copy;
    copy.MessageName = QStringLiteral("keep");
    copy.MessageSender = QStringLiteral("me");
    // Copies the four values alone: copy keeps its own name and sender, and its type stays 0
    // rather than taking 200.
    copy.SetMessageValue(m);
    EXPECT_EQ(copy.MessageValue, Variant(128));
    EXPECT_TRUE(copy.MessageValue_3.isNull());
    EXPECT_EQ(copy.MessageName, QStringLiteral("keep"));
    EXPECT_EQ(copy.MessageSender, QStringLiteral("me"));
    EXPECT_EQ(copy.MessageType, 0);
}

class ErrorLogTest : public tvl::test::DataFolderTest {};

TEST_F(ErrorLogTest, ErrorReportsReachListenersAndTheLogOnlyWhenAsked)
{
    TVLMessageBus bus;
    QStringList heard;
    QObject::connect(&bus, &TVLMessageBus::ErrorMessage, &bus,
                     [&](tvl::TVLErrorMessage &e) { heard.append(e.ErrModuleName); });
    tvl::TVLErrorMessage error;
    error.ErrNumber = 53;
    error.ErrModuleName = QStringLiteral("frmMain");
    error.ErrDescription = QStringLiteral("Datei nicht gefunden");
    error.ErrDescriptionEx = QStringLiteral("global.voz");

    // First asked to log with no file named, then a file named but not asked: listeners hear both,
    // and the log is still absent.
    bus.SendBusErrorMessage(error, true); // no log file named
    bus.sLogFileName = QStringLiteral("bus.log");
    bus.SendBusErrorMessage(error, false);
    EXPECT_EQ(heard.size(), 2);
    const QString logPath = tvl::GetDataPath() + QStringLiteral("/bus.log");
    EXPECT_FALSE(QFile::exists(logPath));

    bus.SendBusErrorMessage(error, true);
    error.ErrNumber = -1;
    bus.SendBusErrorMessage(error, true);
    EXPECT_EQ(heard.size(), 4);

    const QString log = QString::fromUtf8(readFile(logPath));
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    // Two logged reports, each ending in CRLF, split into two lines and an empty tail.
    ASSERT_EQ(lines.size(), 3) << log.toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
    // Date and time, program, module, number, texts: each at a zone of 14.
    const QRegularExpression first(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {9}Remotegate {4}frmMain {7} 53 {11}Datei nicht gefunden {8}global\.voz$)"));
    EXPECT_TRUE(first.match(lines[0]).hasMatch()) << lines[0].toStdString();
    // The number zone leaves a place for the sign: 53 is written as a blank plus 53, while -1 puts
    // its minus there, and both are padded to 14.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("frmMain       -1            Datei")))
        << lines[1].toStdString();
}

} // namespace
