#pragma once
// A start that cannot go on says why, where a person looks: on standard
// error, which is the log of the programs that have no log file of their own
// (and the only one left when the data folder cannot be written); a job also
// in its job log, and a program with windows in a message box where a
// screen shows one.
#include <QString>

#include <functional>

namespace tvl {

class ProgramContext;
class SingleInstance;

// Says "<programName> kann nicht starten: <reason>" and gives the exit status a
// failed start ends with (1).
int reportStartFailure(const QString &programName, const QString &reason);

// Where else the line goes besides standard error: a program with windows
// shows it (showStartFailuresInWindows, StartFailureBox.h), a job writes it
// into its log (logStartFailures, jobcommon). Set once at the start of main.
void setStartFailureSink(std::function<void(const QString &programName, const QString &text)> sink);

// Why the start cannot go on with the data folder (it cannot be made or
// filled, SingleInstance::failure says why the lock cannot be); empty when
// it can.
QString startFailureOf(const ProgramContext &context);
// The exit status of a start whose SingleInstance::acquire gave false: 0
// when another instance runs (it got the message), else the lock's failure,
// said as reportStartFailure says it.
int laterStartStatus(const QString &programName, const SingleInstance &instance);
// The same for a program that reads files of the data folder before it
// makes its context: resolves (and provisions) the data folder now.
QString dataFolderStartFailure();

} // namespace tvl
