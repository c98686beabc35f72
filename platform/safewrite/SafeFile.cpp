/*
 * Wraps one FileChange, copying its error and text into this object after each failing step and
 * dropping the change once it fails to open or commit. commit(batch, key) readies the change and
 * hands it to a SyncBatch; commitNow and the plain commit sync a batch at once and pick this
 * file's outcome out by its key. writeWholeFile creates and writes a file in one call;
 * removeFileAt removes a name only after checking, under the file's lock, that it still leads to
 * the expected regular file.
 */
#include "platform/safewrite/SafeFile.h"

#include "platform/safewrite/FileChange.h"
#include "platform/safewrite/JournalRecovery.h"
#include "platform/safewrite/SyncBatch.h"
#include "platform/shell/FileBytes.h"
#include "platform/shell/Shell.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl::safewrite {

using fileid::FileVersion;
using fileid::versionOf;
using shell::isSameFile;
using shell::systemText;

SafeFile::SafeFile() = default;

SafeFile::~SafeFile() = default;

// Also called after a step that succeeded, so an error left from an earlier change is cleared.
bool SafeFile::takeError()
{
    m_error = m_change->error();
    m_errorText = m_change->errorText();
    return m_error == NoError;
}

bool SafeFile::open(const QString &path, const Options &options)
{
    m_change = std::make_unique<FileChange>();
    if (m_change->open(path, options))
        return takeError();
    takeError();
    m_change.reset();
    return false;
}

bool SafeFile::openAt(int folder, const QString &name, const Options &options)
{
    m_change = std::make_unique<FileChange>();
    if (m_change->openAt(folder, name, options))
        return takeError();
    takeError();
    m_change.reset();
    return false;
}

QString SafeFile::target() const
{
    return m_change ? m_change->target() : QString();
}

bool SafeFile::exists() const
{
    return m_change && m_change->exists();
}

qint64 SafeFile::size() const
{
    return m_change ? m_change->size() : 0;
}

QByteArray SafeFile::read(qint64 offset, qint64 length) const
{
    return m_change ? m_change->read(offset, length) : QByteArray();
}

bool SafeFile::copy(qint64 offset, qint64 length)
{
    // On failure the result is true only where the change records no error.
    return m_change && (m_change->copy(offset, length) || takeError());
}

bool SafeFile::write(const char *data, qint64 size)
{
    return m_change && (m_change->write(data, size) || takeError());
}

bool SafeFile::writeFile(const QString &source)
{
    return m_change && (m_change->writeFile(source) || takeError());
}

bool SafeFile::commit(SyncBatch &batch, quint64 key)
{
    // Nothing after a failed step: the change was dropped with it.
    if (!m_change || m_change->failed()) {
        if (m_change)
            takeError();
        m_change.reset();
        return false;
    }
    m_change->key = key;
    if (!m_change->prepare(batch.journal())) {
        takeError();
        // A killed change makes the whole batch killed, not only this change.
        if (m_change->killed())
            batch.kill();
        m_change.reset();
        return false;
    }
    // Read before the move: m_change is empty after it.
    const QString target = m_change->target();
    batch.add(std::move(m_change));
    seamAt(Queued, target);
    return true;
}

bool SafeFile::commit()
{
    if (!m_change)
        return false;
    SyncBatch batch;
    return commitNow(batch);
}

bool SafeFile::commitNow(SyncBatch &batch)
{
    if (!m_change)
        return false;
    // Known among the batch's outcomes by this file's address, unique while it lives.
    const quint64 key = quint64(quintptr(this));
    if (!commit(batch, key))
        return false;
    for (const SyncBatch::Outcome &outcome : batch.sync()) {
        if (outcome.key != key)
            continue;
        m_error = outcome.error;
        m_errorText = outcome.errorText;
        return m_error == NoError;
    }
    // No outcome carries this key: false, with the error left as it was.
    return false;
}

bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    SafeFile file;
    SafeFile::Options options;
    options.create = true;
    // Short-circuits, so errorText is that of the first step that failed.
    const bool written = file.open(path, options) && file.write(bytes) && file.commit();
    if (!written && error)
        *error = file.errorText();
    return written;
}

} // namespace tvl::safewrite

namespace tvl::safewrite {

bool removeFileAt(int folder, const QString &name, const FileVersion &expected, QString *error)
{
    const QByteArray native = QFile::encodeName(name);
    auto failed = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Cannot remove %1: %2").arg(name, why);
        return false;
    };
    // Refuses names that would reach into another folder or name a folder itself.
    if (native.isEmpty() || native.contains('/') || native == "." || native == "..")
        return failed(QStringLiteral("not a file name"));
    // Opened without following a link, so what is checked is what stands there.
    const int fd =
        ::openat(folder, native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // Nothing stands at the name: counted as removed.
    if (fd < 0 && errno == ENOENT)
        return true;
    if (fd < 0)
        return failed(errno == ELOOP ? QStringLiteral("a link stands at its name") : systemText(errno));
    FileVersion found;
    struct stat st {
    }, named{};
    // A negative expected size means no version is known: only identity and being a regular file
    // are checked, not length or change time.
    const bool same =
        versionOf(fd, found) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && found.id == expected.id &&
        (expected.size < 0 || (found.size == expected.size && found.changedNs == expected.changedNs));
    // The lock keeps writers of this layer out while the name goes.
    const bool locked = same && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // The name is looked up again, without following a link, since another file may have been put
    // there between the open and the lock.
    const bool stillNamed = locked &&
                            ::fstatat(folder, native.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                            isSameFile(st, named);
    const bool removed = stillNamed && ::unlinkat(folder, native.constData(), 0) == 0;
    // Saved before close can change errno; it is reported only when unlinkat itself failed.
    const int why = errno;
    ::close(fd);
    // Checked in the order of the steps, so the first that failed is the one reported.
    if (!same)
        return failed(QStringLiteral("another file stands at its name, or it was changed"));
    if (!locked)
        return failed(QStringLiteral("another program is writing it"));
    if (!stillNamed)
        return failed(QStringLiteral("another file was put at its name meanwhile"));
    if (!removed)
        return failed(systemText(why));
    // The unlink stands either way, so a failed folder sync is only told in the log.
    if (!syncFolder(folder, QByteArray()))
        noteJournal(
            QStringLiteral("Safe-write: the folder of %1 could not be synced (%2); the file is removed, "
                           "but its name may come back after a power cut")
                .arg(name, systemText(errno)));
    return true;
}

} // namespace tvl::safewrite
