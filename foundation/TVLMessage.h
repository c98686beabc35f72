#pragma once
// A message on the in-process bus: what happened or what is asked, who sent it
// and up to four values. Senders keep one record and reuse it message after
// message.
#include "platform/vbrt/Variant.h"

#include <QObject>
#include <QString>

namespace tvl {

class TVLMessage {
public:
    QObject *MessageObject = nullptr; // an object the message is about; not owned
    QString MessageName;              // receivers compare it in lower case
    qint32 MessageType = 0;
    qint32 MessageID = 0;
    QString MessageSender; // name of the sending panel
    vbrt::Variant MessageValue;
    vbrt::Variant MessageValue_1;
    vbrt::Variant MessageValue_2;
    vbrt::Variant MessageValue_3;
    QString Description;

    // Copies the four values of cMess into this record; nothing else changes.
    void SetMessageValue(const TVLMessage &cMess);
    // Sets the four values to Null (not Empty).
    void ClearValue();
};

} // namespace tvl
