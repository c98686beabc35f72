/*
 * Turns a stored program name into an executable in one folder and starts that executable
 * detached. startSiblingProgram calls siblingProgramPath first and starts a process only when it
 * gets a path back, so every refusal reason ends up in SiblingStart::error.
 */
#include "foundation/SiblingProgram.h"

#include "platform/shell/Shell.h"

#include <QFileInfo>
#include <QProcess>

namespace tvl {

QString siblingProgramPath(const QString &programFolder, const QString &exeName, QString *why)
{
    // Writes the reason only when a why pointer is given, and returns the empty text that callers
    // take as a refusal.
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QString();
    };
    QString name = exeName.trimmed();
    // The name is trimmed before the suffix goes, and the suffix is matched without regard to
    // case, so " Player.EXE " becomes "Player".
    if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    // These checks run after the suffix is dropped, so a bare ".exe" ends up empty and is refused,
    // and a name with separators or NUL cannot point outside the folder.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return refuse(QStringLiteral("not a plain program name: \"%1\"").arg(exeName));
    const QString path = programFolder + QLatin1Char('/') + name;
    const QFileInfo info(path);
    if (!info.exists())
        return refuse(QStringLiteral("program not found: %1").arg(path));
    if (!info.isFile() || !info.isExecutable())
        return refuse(QStringLiteral("not an executable program: %1").arg(path));
    return path;
}

SiblingStart startSiblingProgram(const QString &exeName, const QStringList &arguments,
                                 const QString &programFolder)
{
    SiblingStart result;
    // An empty folder argument stands for the running program's own folder, which also becomes the
    // working directory.
    const QString folder = programFolder.isEmpty() ? shell::programFolder() : programFolder;
    const QString path = siblingProgramPath(folder, exeName, &result.error);
    if (path.isEmpty())
        return result;
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    // Does not wait for the program; the pid is filled in only when the start succeeds.
    result.started = process.startDetached(&result.pid);
    if (!result.started)
        result.error = QStringLiteral("could not start %1: %2").arg(path, process.errorString());
    return result;
}

} // namespace tvl
