#pragma once
// What may stand at the name of a file a program reads from outside instead
// of the file: a pipe (an open for reading waits for a writer), a folder, a
// link to a device that never ends. Each is made at a path that is free,
// with the word a reason that names it must hold.
#include <QDir>
#include <QFile>
#include <QString>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace tvl::test {

struct NotAFile {
    const char *label;
    std::function<bool(const QString &path)> make; // false when it could not be made
    QString said;
};

inline std::vector<NotAFile> notAFile()
{
    return {
        {"a pipe", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         QStringLiteral("eine Pipe")},
        {"a folder", [](const QString &p) { return QDir().mkpath(p); }, QStringLiteral("ein Ordner")},
        {"a link to /dev/zero", [](const QString &p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
         QStringLiteral("ein Gerät")},
    };
}

} // namespace tvl::test
