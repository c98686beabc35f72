#include "jobcommon/JobStart.h"

#include "foundation/Mod_API.h"
#include "foundation/SingleInstance.h"
#include "foundation/StartFailure.h"
#include "jobcommon/GlobalAutosave.h"
#include "jobcommon/JobFile.h"
#include "platform/ini/Ini.h"
#include "platform/registry/Registry.h"
#include "platform/vbrt/Error.h"

namespace tvl {

void PrepareJobStart()
{
    SetDataFolderUse({.skins = false, .webFolder = false});
    setStartFailureSink([](const QString &jobName, const QString &text) {
        // The machine-wide registry chooses the data folder: where it cannot
        // be read, the folder the defaults give is no known data folder (it
        // may be the program folder), and nothing is written into it.
        if (!ini::readFailure(registry::rootFile(registry::Root::LocalMachine)).isEmpty())
            return;
        try {
            WriteJobLog(GetDataPath(), jobName, QStringLiteral("Start"), text, QString(), 0);
        } catch (const vbrt::Error &) {
            // Told on standard error already.
        }
    });
}

int laterJobStatus(const QString &jobName, const SingleInstance &instance, const QStringList &arguments,
                   const QString &dataPath)
{
    if (!instance.failure().isEmpty())
        return laterStartStatus(jobName, instance);
    SayJobDone(jobName,
               {startedByHand(jobStartNumber(arguments)),
                QStringLiteral("another run on this data folder is going on: nothing done")},
               dataPath);
    return 0;
}

} // namespace tvl
