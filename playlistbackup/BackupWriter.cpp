#include "playlistbackup/BackupWriter.h"

#include "playlistbackup/M3UFile.h"

#include <QHash>

#include <memory>
#include <stdexcept>
#include <utility>

namespace tvl {

BackupWriter::BackupWriter(int threads)
{
    m_pool.setMaxThreadCount(threads);
    m_writers.setMaxThreadCount(threads);
}

BackupWriter::~BackupWriter()
{
    m_writers.waitForDone();
    m_pool.waitForDone();
}

void BackupWriter::write(BackupDir::Ptr folder, const QString &name, std::function<QByteArray()> content)
{
    auto task = std::make_shared<std::packaged_task<Made()>>([content = std::move(content)]() -> Made {
        try {
            QByteArray bytes = content();
            const BackupRecord::Content made = BackupRecord::contentOf(bytes);
            return {std::move(bytes), made, QString()};
        } catch (const std::exception &e) {
            return {QByteArray(), {}, QString::fromUtf8(e.what())};
        }
    });
    m_files.push_back({std::move(folder), name, task->get_future(), std::nullopt, {}});
    m_pool.start([task] { (*task)(); });
}

const BackupWriter::Made &BackupWriter::made(qsizetype index)
{
    File &file = m_files[size_t(index)];
    if (!file.made)
        file.made = file.making.get();
    return *file.made;
}

void BackupWriter::release(qsizetype end)
{
    for (; m_released < end; ++m_released) {
        const Made &file = made(m_released);
        if (!file.error.isEmpty())
            continue;
        const quint64 key = quint64(m_released);
        const File &target = m_files[size_t(key)];
        auto task = std::make_shared<std::packaged_task<QString()>>(
            [this, folder = target.folder, name = target.name, bytes = file.bytes, key]() -> QString {
                try {
                    // Written through the folder's handle, checked just
                    // before: the folder must still be where it was opened,
                    // with nothing but a file at the name.
                    if (!folder->writable(name))
                        return QStringLiteral("%1%2: Der Ordner ist nicht mehr der der Sicherung; nicht "
                                              "geschrieben.")
                            .arg(folder->path(), name);
                    M3UFile::saveAt(folder->handle(), name, folder->path() + name, bytes, m_batch, key);
                    m_batch.flush(); // on to the disk beside the files still being made
                    return QString();
                } catch (const std::exception &e) {
                    return QString::fromUtf8(e.what());
                }
            });
        m_files[size_t(key)].written = task->get_future();
        // Beside the files still to be made: the disk is kept busy meanwhile.
        m_writers.start([task] { (*task)(); });
    }
}

QStringList BackupWriter::place()
{
    release(size());
    QStringList results;
    for (File &file : m_files)
        results << (file.made->error.isEmpty() ? file.written.get() : file.made->error);
    // Every file released is in the batch now (or failed before).
    QHash<quint64, QString> failed;
    for (const safewrite::SyncBatch::Outcome &outcome : m_batch.sync())
        if (!outcome.ok())
            failed.insert(outcome.key, outcome.errorText);
    for (qsizetype i = 0; i < results.size(); ++i)
        if (results[i].isEmpty())
            results[i] = failed.value(quint64(i));
    m_files.clear();
    m_released = 0;
    return results;
}

} // namespace tvl
