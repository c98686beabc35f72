#include "playlistbackup/BackupWriter.h"

#include "playlistbackup/M3UFile.h"

#include <QFile>
#include <QFileInfo>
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
    // Filled by the rename tasks, each its own files' places.
    std::vector<QString> results(batch.size());
    // Every file's bytes are on the disk before any of them is renamed.
    const QHash<QString, QString> unsynced = M3UFile::syncFolders(folders);
    // Renames in one folder one after the other (they would only wait for
    // each other's lock), the folders side by side: replacing a file frees
    // the old one's blocks, which takes its time.
    QHash<QString, QList<qsizetype>> byFolder;
    for (qsizetype i = 0; i < qsizetype(batch.size()); ++i) {
        if (written[i].temporary.isEmpty()) {
            results[i] = written[i].error;
            continue;
        }
        const QString folder = QFileInfo(batch[size_t(i)].target).absolutePath();
        const auto failed = unsynced.constFind(folder);
        if (failed != unsynced.constEnd()) {
            QFile::remove(written[i].temporary);
            results[i] = *failed;
            continue;
        }
        byFolder[folder] << i;
    }
    std::vector<std::future<void>> renames;
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const QList<qsizetype> files = it.value();
        auto task = std::make_shared<std::packaged_task<void()>>([&, files] {
            for (const qsizetype i : files)
                results[i] = M3UFile::placeStaged(written[i].temporary, batch[size_t(i)].target);
        });
        renames.push_back(task->get_future());
        m_pool.start([task] { (*task)(); });
    }
    for (std::future<void> &rename : renames)
        rename.get();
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
