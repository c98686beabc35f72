#pragma once
// The state one run of Intake shares between its import window and its
// commit window: the run mode from the command line, whether closing the
// import window commits, and how many rows wait in the staging table.
#include "importer/FileIdentity.h"

#include <QByteArray>
#include <QString>

namespace tvl {

class ProgramContext;

struct IntakeSession {
    // 2 rescan the library folders, 3 ask for a folder, 5 scan the command
    // line's folder; the window turns 1 and 33 into 3 and 22 into 2.
    qint32 ImportMode = 0;
    bool CommitOnClose = true; // only the cancel button clears it
    qint32 StagedCount = 0;
    QString CommandLine; // the folder of mode 5
    // The command line's bytes as the system gave them: a folder whose name
    // is not UTF-8 has no text that names it.
    QByteArray CommandLineBytes;
    // The files of the rows this run staged, as they were when staged: the
    // commit takes a row only while its file is still the one that was read.
    StagedFiles FilesStaged;
    QString LogFileName; // the duplicate log of this run, in the data folder
};

// The run mode of a command line: the number at its start rounded half to
// even; 5 for an existing folder and for any other text that does not begin
// with a number (a folder that is not there is the scan's to report); 0 for
// an empty command line (end at once).
qint32 ImportModeOf(const QString &commandLine);

// A session for a command line; its duplicate log is named once per run.
IntakeSession makeIntakeSession(const ProgramContext &context, const QString &commandLine);

// A duplicate switch of the suite settings ("DateiDoppelt", "DateiVerschoben"):
// a 16-bit number, 1 for on. A stored number beyond 16 bits or below 0 is
// off (cut to 16 bits, 65537 would turn it on and send files to the trash).
qint16 DuplicateSwitch(ProgramContext &context, const QString &key);

} // namespace tvl
