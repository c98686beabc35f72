#pragma once
// The start every job program shares. A job draws nothing, so its data
// folder needs no skin and it loads no window library; a start that fails
// is said on standard error and in the job log; a start while another run
// holds the data folder ends at once, and one started by hand says so.
#include <QString>
#include <QStringList>

namespace tvl {

class SingleInstance;

// Called first in a job's main: the job asks of its data folder only what
// it uses, and a failed start from then on is a line in its job log too.
void PrepareJobStart();

// The exit status of a job whose SingleInstance::acquire gave false (as
// laterStartStatus): when another run holds the data folder, a job started
// by hand (its arguments say so) says that it did nothing.
int laterJobStatus(const QString &jobName, const SingleInstance &instance, const QStringList &arguments,
                   const QString &dataPath);

} // namespace tvl
