#include "playlistbackup/BackupWriter.h"

#include "playlistbackup/M3UFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace tvl {

BackupWriter::BackupWriter(int threads)
{
    m_pool.setMaxThreadCount(threads);
}

BackupWriter::~BackupWriter()
{
    m_pool.waitForDone();
    m_released.clear(); // waits for the old files to be let go
    for (File &file : m_batch) {
        const Written written = file.written.get();
        if (!written.temporary.isEmpty())
            QFile::remove(written.temporary);
    }
}

void BackupWriter::write(const QString &target, std::function<QByteArray()> content)
{
    auto task = std::make_shared<std::packaged_task<Written()>>([target, content]() -> Written {
        try {
            return {M3UFile::stageFile(target, content()), QString()};
        } catch (const std::exception &e) {
            return {QString(), QString::fromUtf8(e.what())};
        }
    });
    m_batch.push_back({target, task->get_future()});
    m_pool.start([task] { (*task)(); });
}

void BackupWriter::release(std::vector<int> files)
{
    auto closeAll = [](const std::vector<int> &fds) {
        for (const int fd : fds)
            ::close(fd);
    };
    if (files.empty())
        return;
    // Those of earlier batches that are done need no keeping.
    std::erase_if(m_released, [](const std::future<void> &closing) {
        return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    try {
        m_released.push_back(std::async(std::launch::async, closeAll, files));
    } catch (const std::system_error &) {
        closeAll(files); // no thread to be had: here
    }
}

QStringList BackupWriter::place()
{
    std::vector<File> batch = std::exchange(m_batch, {});
    QList<Written> written;
    QStringList folders;
    for (File &file : batch) {
        written << file.written.get();
        if (!written.last().temporary.isEmpty())
            folders << QFileInfo(file.target).absolutePath();
    }
    folders.removeDuplicates();
    // Per file: empty once it is in place, else the reason it is not.
    std::vector<QString> results(batch.size());
    // Every file's bytes are on the disk before any of them is renamed.
    const QHash<QString, QString> unsynced = M3UFile::syncFolders(folders);
    // Replacing a file frees the old one's blocks, which takes far longer
    // than the rename itself: the old files are held open while they are
    // replaced and let go on a thread of their own, beside the next batch.
    QHash<QString, QList<qsizetype>> byFolder;
    std::vector<int> replaced;
    for (qsizetype i = 0; i < qsizetype(batch.size()); ++i) {
        if (written[i].temporary.isEmpty()) {
            results[i] = written[i].error;
            continue;
        }
        const QString &target = batch[size_t(i)].target;
        const QString folder = QFileInfo(target).absolutePath();
        const auto failed = unsynced.constFind(folder);
        if (failed != unsynced.constEnd()) {
            QFile::remove(written[i].temporary);
            results[i] = *failed;
            continue;
        }
        const int old = ::open(QFile::encodeName(target).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        results[i] = M3UFile::placeStaged(written[i].temporary, target);
        if (old >= 0)
            replaced.push_back(old);
        byFolder[folder] << i;
    }
    release(std::move(replaced));
    // And the renames are on the disk before anyone is told they happened.
    const QHash<QString, QString> unsyncedRenames = M3UFile::syncFolders(byFolder.keys());
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const auto failed = unsyncedRenames.constFind(it.key());
        if (failed == unsyncedRenames.constEnd())
            continue;
        for (const qsizetype i : it.value()) {
            if (results[i].isEmpty())
                results[i] = *failed;
        }
    }
    return QStringList(results.begin(), results.end());
}

} // namespace tvl
