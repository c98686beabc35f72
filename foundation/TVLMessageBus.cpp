#include "foundation/TVLMessageBus.h"

namespace tvl {

TVLMessageBus::TVLMessageBus(QObject *parent) : QObject(parent) {}

void TVLMessageBus::SendBusMessage(TVLMessage &cMessage)
{
    emit Message(cMessage);
}

void TVLMessageBus::SendBusErrorMessage(TVLErrorMessage &cTvlErrorMessage, bool bLogging)
{
    emit ErrorMessage(cTvlErrorMessage);
    if (sLogFileName.isEmpty() || !bLogging)
        return;
}

} // namespace tvl
