#pragma once
// Starting another program of the suite from the program folder: by its plain
// file name (a trailing ".exe" as stored in job files is dropped), with an
// argument list, never through a shell, without waiting for it.
#include <QString>
#include <QStringList>

namespace tvl {

struct SiblingStart {
    bool started = false;
    qint64 pid = 0;
    QString error; // why it was not started, for logs and job lists
};

// The executable a stored program name stands for in programFolder, or an
// empty text with the reason in *why: only a plain file name of an existing
// executable file in that folder is accepted (no path, no "..").
QString siblingProgramPath(const QString &programFolder, const QString &exeName, QString *why = nullptr);

// Starts exeName from programFolder (default: the running program's folder).
SiblingStart startSiblingProgram(const QString &exeName, const QStringList &arguments,
                                 const QString &programFolder = QString());

} // namespace tvl
