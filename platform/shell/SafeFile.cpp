/*
 * Carries one file's change through a FileChange and keeps that change's errors as its own. open()
 * makes the FileChange, copy(), write() and writeFile() add pieces to it, and commit() hands it to
 * a SyncBatch: the caller's, or one made for this file alone. After a failed open or commit the
 * change is dropped, so later calls find none and return false or empty values.
 */
#include "platform/shell/SafeFile.h"

#include "platform/shell/FileChange.h"
#include "platform/shell/SyncBatch.h"

namespace tvl::shell {

SafeFile::SafeFile() = default;

SafeFile::~SafeFile() = default;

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
    // On failure the change's error is copied here, and the result is whether that error is
    // NoError.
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
    // A failed prepare drops the change; a change stopped as by a kill also calls kill() on the
    // batch.
    if (!m_change->prepare(batch.journal())) {
        takeError();
        if (m_change->killed())
            batch.kill();
        m_change.reset();
        return false;
    }
    // The batch now owns the change, so m_change is empty afterwards.
    batch.add(std::move(m_change));
    return true;
}

bool SafeFile::commit()
{
    if (!m_change)
        return false;
    // This batch holds only this change, so its first outcome is this file's; no outcome at all
    // counts as a failure.
    SyncBatch batch;
    if (!commit(batch))
        return false;
    const QList<SyncBatch::Outcome> outcomes = batch.sync();
    if (outcomes.isEmpty())
        return false;
    m_error = outcomes.first().error;
    m_errorText = outcomes.first().errorText;
    return m_error == NoError;
}

bool writeWholeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    SafeFile file;
    SafeFile::Options options;
    options.create = true;
    // The calls stop at the first that fails, and errorText() then holds that step's reason.
    const bool written = file.open(path, options) && file.write(bytes) && file.commit();
    if (!written && error)
        *error = file.errorText();
    return written;
}

} // namespace tvl::shell
