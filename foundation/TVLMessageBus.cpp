#include "foundation/TVLMessageBus.h"

#include "foundation/Mod_API.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Print.h"

#include <QDateTime>
#include <QFile>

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

    // One line per report, each field at the next print zone; a log that
    // cannot be written is given up silently.
    const QString line = vbrt::printZones(
        {vbrt::Variant(QDateTime::currentDateTime()), shell::programName(), cTvlErrorMessage.ErrModuleName,
         cTvlErrorMessage.ErrNumber, cTvlErrorMessage.ErrDescription, cTvlErrorMessage.ErrDescriptionEx});
    shell::appendToOutsideFile(GetDataPath() + u'/' + sLogFileName, (line + QStringLiteral("\r\n")).toUtf8());
}

} // namespace tvl
