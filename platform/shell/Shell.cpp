#include "platform/shell/Shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <unistd.h>

namespace tvl::shell {

namespace {
QString &folderOverride()
{
    static QString value;
    return value;
}
QString &nameOverride()
{
    static QString value;
    return value;
}
std::function<bool(const QString &)> &copyFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}

QString executablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
} // namespace

QString programFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QFileInfo(executablePath()).absolutePath();
}

QString programName()
{
    if (!nameOverride().isEmpty())
        return nameOverride();
    return QFileInfo(executablePath()).completeBaseName();
}

void setProgramFolderOverride(const QString &folder)
{
    folderOverride() = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

void setProgramNameOverride(const QString &name)
{
    nameOverride() = name;
}

bool copyFile(const QString &source, const QString &target)
{
    if (copyFault() && copyFault()(target))
        return false;
    if (!QFileInfo(source).isFile())
        return false;
    const QString temp = target + QStringLiteral(".part-") + QString::number(::getpid());
    QFile::remove(temp);
    if (!QFile::copy(source, temp))
        return false;
    std::error_code error;
    std::filesystem::rename(temp.toStdString(), target.toStdString(), error);
    if (error) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool copyFolder(const QString &source, const QString &target)
{
    const QDir from(source);
    if (!from.exists() || !QDir().mkpath(target))
        return false;
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString to = target + u'/' + from.relativeFilePath(path);
        const bool ok = it.fileInfo().isDir() ? QDir().mkpath(to) : copyFile(path, to);
        if (!ok)
            return false;
    }
    return true;
}

void setCopyFault(std::function<bool(const QString &target)> fault)
{
    copyFault() = std::move(fault);
}

} // namespace tvl::shell
