#pragma once
// The message control between programs of one user. Each control is a live
// endpoint with its own handle (MessageHandle) and a Unix datagram socket in
// the per-user runtime folder. Numeric messages carry a message number and two
// 32-bit values, text messages a number, one value and a text (sent as UTF-8).
//
// Receiving: a reader thread empties the socket as soon as datagrams arrive and
// queues them; MessageReceived and TextReceived are raised on the control's own
// (GUI) thread, one at a time and in arrival order: an event is handled to its
// end before the next, even when a handler runs a nested event loop.
// Datagrams from a process of another user are dropped. A backlog is raised in
// batches of a few dozen messages (a batch yields early after 20 ms), with the
// event loop running between them, so a burst never starves the program's
// timers and windows. Waiting messages are bounded by count and by bytes
// (waitingBytesLimit); when the bound is reached the reader stops reading and
// a flood backs up into its senders' queues; nothing received is dropped, only
// a mergeable message (setMergeableMessages) that repeats the one just before
// it is merged into it.
//
// While an IncomingHold of the control lives (a modal dialog of the program
// is open), received messages wait in arrival order and nothing is raised,
// so no message changes what the dialog will write. When the last hold ends
// they are raised from the event loop, after the code that ended the hold has
// returned (so the dialog's result is taken in first).
//
// Sending never blocks. A send to no target, to a handle without a live
// message control, or to a main-window handle does nothing. Otherwise the
// message is handed to the receiver's socket before the call returns, so a job
// may end right after its last send. Only when the receiver's socket queue is
// full (a burst faster than it reads) is the message kept in this control's
// outgoing queue for that receiver; later sends to it queue behind it so the
// order holds, and the queue is handed over from the event loop as the
// receiver reads, and at the latest when the control is destroyed or the
// application quits. That queue too is bounded (by count and 64 MB); a send
// beyond it is dropped. An episode of dropped sends is logged when it begins
// and, with the number dropped, when it ends (the queue has room again, is
// handed over, or its receiver is gone).
#include "platform/gxmessage/Endpoint.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace tvl::gxmessage {

enum class SendResult {
    HandedOver, // in the receiver's socket queue
    Queued,     // the receiver is busy: waits in this control's outgoing queue
    Dropped,    // no target, no live message control, or the message cannot be sent
};

class GXMessage : public QObject {
    Q_OBJECT
public:
    explicit GXMessage(QObject *parent = nullptr);
    ~GXMessage() override;

    // The control's own handle; 0 when the control could not open an endpoint
    // (it can still send then).
    qint32 MessageHandle() const;

    // The receiver of the following sends; stays set until the next call.
    void SetTarget(qint32 hWnd);
    qint32 Target() const { return m_target; }

    SendResult Send(qint32 message, qint32 value1, qint32 value2);
    SendResult Send2(qint32 message, qint32 value1, qint32 value2);
    SendResult SendText(qint32 message, qint32 value, const QString &text);
    SendResult SendText2(qint32 message, qint32 value, const QString &text);

    // Messages waiting in the outgoing queues (0 in the usual case).
    int pendingCount() const;

    // Hands over what waits in the outgoing queues, waiting at most timeoutMs
    // for receivers to read. Returns true when nothing is left.
    bool flush(int timeoutMs);

    // Received messages not raised yet: held, or waiting for the event loop;
    // their number and the memory they take.
    int waitingCount() const;
    qint64 waitingBytes() const;
    // What waitingBytes() stays within (a few MB): beyond it the control
    // reads no more, and further messages wait in their senders' queues.
    static qint64 waitingBytesLimit();

    // Messages (by number) that only ask the program to reload or to show
    // something: one that arrives while an equal one (same number and
    // values) is the last message waiting is raised once, so nothing sent
    // between two requests ever changes places with either of them.
    void setMergeableMessages(const QList<qint32> &messages);

    bool isHeld() const { return m_holds > 0; }

signals:
    void MessageReceived(qint32 message, qint32 value1, qint32 value2);
    void TextReceived(qint32 message, qint32 value, const QString &text);

private:
    friend class IncomingHold;
    struct Private;
    SendResult sendDatagram(const QByteArray &datagram);
    void dispatchIncoming();
    void flushTarget(qint32 target);
    void releaseIncoming();

    std::unique_ptr<Private> d;
    qint32 m_target = 0;
    int m_holds = 0;
};

// Holds the control's received messages for as long as it lives: put one
// beside every modal dialog of a program that receives messages.
class IncomingHold {
public:
    explicit IncomingHold(GXMessage &control);
    ~IncomingHold();
    IncomingHold(const IncomingHold &) = delete;
    IncomingHold &operator=(const IncomingHold &) = delete;

private:
    QPointer<GXMessage> m_control;
};

} // namespace tvl::gxmessage
