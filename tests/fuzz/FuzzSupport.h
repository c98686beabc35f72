#pragma once
// Shared by the fuzz targets whose readers take a path: one temporary folder
// per process, and the input written into a file there.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tvl::fuzz {

// The folder lives until the process ends; libFuzzer runs every input in it.
// In memory where the machine offers it: the writers under test sync every
// file they replace, which on a disk would cost more than the input's reading.
inline const QString &scratchFolder()
{
    static QTemporaryDir dir(
        (QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
        QStringLiteral("/tvl-fuzz-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        std::abort();
    }
    static const QString path = [] {
        // The writers' undo journal (in the user's state folder, as no data
        // folder is known here) lies in the folder too.
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/state")));
        return dir.path();
    }();
    return path;
}

// Replaces the file's whole content with the input; returns its path.
inline QString writeInput(const QString &name, const uint8_t *data, size_t size)
{
    const QString path = scratchFolder() + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

inline QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A broken check: says which, then aborts so libFuzzer keeps the input (it
// holds it in memory). An abort skips the folder's own clean-up, so the
// folder goes first.
inline void check(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "check failed: %s\n", what);
    QDir(scratchFolder()).removeRecursively();
    std::abort();
}

} // namespace tvl::fuzz
