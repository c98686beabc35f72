#pragma once
// Makes and writes backup files on a few threads of its own, a batch at a
// time. Each file goes through the safe-write layer (new file beside the
// target, renamed over it), but a disk sync per small file takes far longer
// than making its text: the files of a batch are made and written side by
// side while the caller goes on with the next playlists, and are then synced
// together (those files and their folders, nothing else) and put in place.
#include "platform/shell/SyncBatch.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <future>
#include <vector>

namespace tvl {

class BackupWriter {
public:
    explicit BackupWriter(int threads);
    // Waits for the files still being written and puts them in place.
    ~BackupWriter();
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;

    // Adds a file to the batch: its bytes are made with content (on a writer
    // thread; it may throw) and written beside target.
    void write(const QString &target, std::function<QByteArray()> content);
    // Waits for the batch's files and puts them in place, durably. Per file,
    // in the order written: an empty text once it is in place, else the
    // reason it is not (the previous file of that name is then left as it
    // was). The next write begins a new batch.
    QStringList place();

private:
    std::vector<std::future<QString>> m_written; // per file: the reason it was not written
    shell::SyncBatch m_files;
    QThreadPool m_pool; // last: its writes end before the batch goes
};

} // namespace tvl
