#pragma once
// Makes and writes backup files on a few threads of its own, a batch at a
// time. Each file is a durable replace (temporary file beside the target,
// synced, renamed over it), but a disk sync per small file takes far longer
// than making its text: the files of a batch are written to their temporary
// files side by side while the caller goes on with the next playlists, and
// are then synced together and put in place in the order they were handed in.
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
    // Waits for the files still being written; those never put in place are
    // removed, their targets left as they were.
    ~BackupWriter();
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;

    // Adds a file to the batch: its bytes are made with content (on a writer
    // thread; it may throw) and written beside target.
    void write(const QString &target, std::function<QByteArray()> content);
    // Waits for the batch's files and puts them in place. Per file, in the
    // order written: an empty text once it is in place, else the reason it
    // is not (the previous file of that name is then left as it was). The
    // next write begins a new batch.
    QStringList place();

private:
    struct Written {
        QString temporary; // empty when the file could not be written
        QString error;
    };
    struct File {
        QString target;
        std::future<Written> written;
    };
    void release(std::vector<int> files); // closes them on a thread of their own

    std::vector<File> m_batch;
    std::vector<std::future<void>> m_released; // closing replaced files
    QThreadPool m_pool;
};

} // namespace tvl
