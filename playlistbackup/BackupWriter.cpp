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
}

BackupWriter::~BackupWriter()
{
    m_pool.waitForDone();
}

void BackupWriter::write(const QString &target, std::function<QByteArray()> content)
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
    m_files.push_back({target, task->get_future()});
    m_madeAll = false;
    m_pool.start([task] { (*task)(); });
}

const std::vector<BackupWriter::Made> &BackupWriter::made()
{
    if (!m_madeAll) {
        m_made.clear();
        for (File &file : m_files)
            m_made.push_back(file.made.get());
        m_madeAll = true;
    }
    return m_made;
}

QStringList BackupWriter::place()
{
    made();
    std::vector<std::future<QString>> written;
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (!m_made[i].error.isEmpty())
            continue;
        const quint64 key = i;
        auto task = std::make_shared<std::packaged_task<QString()>>(
            [this, target = m_files[i].target, bytes = m_made[i].bytes, key]() -> QString {
                try {
                    M3UFile::save(target, bytes, m_batch, key);
                    m_batch.flush(); // on to the disk beside the files still being written
                    return QString();
                } catch (const std::exception &e) {
                    return QString::fromUtf8(e.what());
                }
            });
        written.push_back(task->get_future());
        m_pool.start([task] { (*task)(); });
    }
    QStringList results;
    size_t next = 0;
    for (const Made &made : m_made)
        results << (made.error.isEmpty() ? written[next++].get() : made.error);
    // Every file handed over is in the batch now (or failed before).
    QHash<quint64, QString> failed;
    for (const shell::SyncBatch::Outcome &outcome : m_batch.sync())
        if (!outcome.ok())
            failed.insert(outcome.key, outcome.errorText);
    for (qsizetype i = 0; i < results.size(); ++i)
        if (results[i].isEmpty())
            results[i] = failed.value(quint64(i));
    m_files.clear();
    m_made.clear();
    m_madeAll = false;
    return results;
}

} // namespace tvl
