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
    const quint64 key = m_written.size();
    auto task = std::make_shared<std::packaged_task<QString()>>([this, target, content, key]() -> QString {
        try {
            M3UFile::save(target, content(), m_files, key);
            m_files.flush(); // on to the disk beside the files still being made
            return QString();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    m_written.push_back(task->get_future());
    m_pool.start([task] { (*task)(); });
}

QStringList BackupWriter::place()
{
    std::vector<std::future<QString>> written = std::exchange(m_written, {});
    QStringList results;
    for (std::future<QString> &file : written)
        results << file.get();
    // Every file handed over is in the batch now (or failed before).
    QHash<quint64, QString> failed;
    for (const shell::SyncBatch::Outcome &outcome : m_files.sync())
        if (!outcome.ok())
            failed.insert(outcome.key, outcome.errorText);
    for (qsizetype i = 0; i < results.size(); ++i)
        if (results[i].isEmpty())
            results[i] = failed.value(quint64(i));
    return results;
}

} // namespace tvl
