#pragma once
// A start that cannot go on says why, where a person looks: on standard
// error, which is the log of the programs that have no log file of their own
// (and the only one left when the data folder cannot be written), and in a
// message box where a screen shows one.
#include <QString>

namespace tvl {

class ProgramContext;
class SingleInstance;

// Says "<programName> cannot start: <reason>" and gives the exit status a
// failed start ends with (1).
int reportStartFailure(const QString &programName, const QString &reason);

// The reason the start cannot go on: the data folder cannot be used, or the
// instance lock cannot be made; empty when neither.
QString startFailureOf(const ProgramContext &context);
QString startFailureOf(const SingleInstance &instance);

} // namespace tvl
