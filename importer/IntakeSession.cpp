#include "importer/IntakeSession.h"

#include "foundation/ProgramContext.h"
#include "platform/vbrt/Conversion.h"

#include <QDateTime>
#include <QFileInfo>
#include <cmath>
#include <limits>

namespace tvl {

qint32 ImportModeOf(const QString &commandLine)
{
    if (!commandLine.isEmpty() && QFileInfo(commandLine).isDir())
        return 5;
    const double value = vbrt::roundHalfEven(vbrt::Val(commandLine));
    if (!std::isfinite(value) || value > 2147483647.0 || value < -2147483648.0)
        return 0;
    return qint32(value);
}

IntakeSession makeIntakeSession(const ProgramContext &context, const QString &commandLine)
{
    IntakeSession session;
    session.CommandLine = commandLine;
    session.ImportMode = ImportModeOf(commandLine);
    session.CommitOnClose = true;
    session.LogFileName = context.dataPath() + QStringLiteral("/Import_") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm")) +
                          QStringLiteral(".log");
    return session;
}

qint16 DuplicateSwitch(ProgramContext &context, const QString &key)
{
    return qint16(context.settings().GetKeyValueLong(QStringLiteral("Global"), key, 0, 0,
                                                     std::numeric_limits<qint16>::max()));
}

} // namespace tvl
