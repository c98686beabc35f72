/*
 * Copies files and folders through SafeFile: prepare opens the target with create set, writes the
 * source's bytes into it, and refuses an existing target under Keep; the caller then commits.
 * copyFile commits on its own, while copyFolder commits each file into one SyncBatch and syncs
 * them all together at the end. A test fault function, when set, fails a target before it is
 * opened.
 */
#include "platform/safewrite/FileCopy.h"

#include "platform/safewrite/SafeFile.h"
#include "platform/safewrite/SyncBatch.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace tvl::safewrite {

namespace {

std::function<bool(const QString &)> &copyFault()
{
    // Built on first use; an empty function means no fault is injected.
    static std::function<bool(const QString &)> fault;
    return fault;
}

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// The copy of source made ready in file (locked, not yet committed).
bool prepare(SafeFile &file, const QString &source, const QString &target, Existing existing, QString *error)
{
    if (copyFault() && copyFault()(target))
        return fail(error, QStringLiteral("Cannot write %1").arg(target));
    if (!QFileInfo(source).isFile())
        return fail(error, QStringLiteral("No file %1").arg(source));
    SafeFile::Options options;
    options.create = true;
    if (!file.open(target, options) || !file.writeFile(source))
        return fail(error, file.errorText());
    // Checked after open has locked the target, so exists() tells what a commit would replace.
    if (existing == Existing::Keep && file.exists())
        return fail(error, QStringLiteral("%1 exists").arg(target));
    return true;
}

} // namespace

bool copyFile(const QString &source, const QString &target, Existing existing, QString *error)
{
    SafeFile file;
    // A file another program makes at target meanwhile is never replaced
    // by a copy that found none (Keep).
    return prepare(file, source, target, existing, error) && (file.commit() || fail(error, file.errorText()));
}

bool copyFolder(const QString &source, const QString &target)
{
    const QDir from(source);
    if (!from.exists() || !QDir().mkpath(target))
        return false;
    SyncBatch batch;
    bool ok = true;
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // The walk stops at the first failure; folders are made with mkpath, and files always replace.
    while (ok && it.hasNext()) {
        const QString path = it.next();
        // For example, source "/a" and path "/a/b/c.txt" give target + "/b/c.txt".
        const QString to = target + u'/' + from.relativeFilePath(path);
        SafeFile file;
        ok = it.fileInfo().isDir()
                 ? QDir().mkpath(to)
                 : prepare(file, path, to, Existing::Replace, nullptr) && file.commit(batch);
    }
    // Files committed before an early stop are still synced; any failed outcome makes the result
    // false.
    for (const SyncBatch::Outcome &outcome : batch.sync())
        ok = ok && outcome.ok();
    return ok;
}

void setCopyFault(std::function<bool(const QString &target)> fault)
{
    copyFault() = std::move(fault);
}

} // namespace tvl::safewrite
