#pragma once
// In-process publish and subscribe between the windows and panels of one
// program. A main window creates one bus and hands it to its panels; everyone
// who holds the bus connects to its signals, the sender included, and receives
// every message synchronously, in the order the connections were made, before
// SendBusMessage returns. The bus never leaves the process.
#include "foundation/TVLErrorMessage.h"
#include "foundation/TVLMessage.h"

#include <QObject>
#include <QString>

namespace tvl {

class TVLMessageBus : public QObject {
    Q_OBJECT
public:
    explicit TVLMessageBus(QObject *parent = nullptr);

    // Name of the error log file in the data folder; empty means no log.
    QString sLogFileName;

    // Raises Message with the record itself (not a copy): a listener sees, and
    // may change, the sender's record. Listeners must connect directly.
    void SendBusMessage(TVLMessage &cMessage);

    // Raises ErrorMessage; when bLogging is set and sLogFileName is not empty,
    // appends one line to the log. Failures of the log are ignored.
    void SendBusErrorMessage(TVLErrorMessage &cTvlErrorMessage, bool bLogging);

signals:
    void Message(tvl::TVLMessage &cTVL_Message);
    void ErrorMessage(tvl::TVLErrorMessage &cTvlErrorMessage);
};

} // namespace tvl
