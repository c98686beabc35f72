/*
 * Builds start-failure texts and delivers them. reportStartFailure writes to standard error first,
 * flushes it, and then passes the same text to the sink set by setStartFailureSink. The other
 * helpers turn a data-folder failure or a lock failure into a reason or an exit status.
 */
#include "foundation/StartFailure.h"

#include "foundation/Mod_API.h"
#include "foundation/ProgramContext.h"
#include "foundation/SingleInstance.h"

#include <cstdio>

namespace tvl {

namespace {

std::function<void(const QString &, const QString &)> &sink()
{
    // A function-local static holds the sink; it stays empty until set, and while it is empty only
    // standard error gets the line.
    static std::function<void(const QString &, const QString &)> s;
    return s;
}

} // namespace

void setStartFailureSink(std::function<void(const QString &programName, const QString &text)> s)
{
    sink() = std::move(s);
}

int reportStartFailure(const QString &programName, const QString &reason)
{
    const QString text = QStringLiteral("%1 kann nicht starten: %2").arg(programName, reason);
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    // Flushed so the line is out even if the caller ends the process at once with the returned
    // status.
    std::fflush(stderr);
    if (sink())
        sink()(programName, text);
    return 1;
}

namespace {

QString dataFolderFailure(const QString &path, const QString &failure)
{
    // An empty failure gives an empty text, which callers read as "the start can go on".
    return failure.isEmpty()
               ? QString()
               : QStringLiteral("Der Datenordner %1 kann nicht verwendet werden: %2").arg(path, failure);
}

} // namespace

QString startFailureOf(const ProgramContext &context)
{
    return dataFolderFailure(context.dataPath(), context.startFailure());
}

int laterStartStatus(const QString &programName, const SingleInstance &instance)
{
    // An empty failure means another instance holds the lock and got the message, so the status is
    // 0 and nothing is said.
    return instance.failure().isEmpty() ? 0 : reportStartFailure(programName, instance.failure());
}

QString dataFolderStartFailure()
{
    const QString path = GetDataPath();
    return dataFolderFailure(path, DataPathFailure());
}

} // namespace tvl
