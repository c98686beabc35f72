#pragma once
// Makes and writes backup files on a few threads of its own, a batch at a
// time. Each file goes through the safe-write layer (new file beside the
// target, renamed over it), but a disk sync per small file takes far longer
// than making its text: the files of a batch are made side by side while
// the caller goes on with the next playlists; once the caller has put on
// record what a part of them is about to hold, that part is released: its
// files are written (on threads of their own, so the files still to be made
// never wait for the writing), on their way to the disk while the rest are
// still being made, and at the end of the batch all are synced together
// (those files and their folders, nothing else) and put in place.
#include "platform/safewrite/SyncBatch.h"
#include "playlistbackup/BackupDir.h"
#include "playlistbackup/BackupRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <future>
#include <optional>
#include <vector>

namespace tvl {

class BackupWriter {
public:
    // threads: how many files are made at once, and how many written.
    explicit BackupWriter(int threads);
    // Waits for the files still being made or written and puts them in place.
    ~BackupWriter();
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;

    // Adds a file to the batch: its bytes are made with content (on a writer
    // thread; it may throw), to be written as name in folder once released,
    // while the folder still stands in its place.
    void write(BackupDir::Ptr folder, const QString &name, std::function<QByteArray()> content);
    // The number of files in the batch.
    qsizetype size() const { return qsizetype(m_files.size()); }
    // Waits for the batch's file at index (in the order written) to be
    // made: what the record keeps of its bytes, or the reason it has none.
    struct Made {
        QByteArray bytes;
        BackupRecord::Content content;
        QString error; // not empty: nothing to write
    };
    const Made &made(qsizetype index);
    // Lets the files up to end (not included) be written and started on
    // their way to the disk; the targets are touched from now on.
    void release(qsizetype end);
    // Releases the rest, then puts the batch's files in place, durably. Per
    // file, in the order written: an empty text once it is in place, else
    // the reason it is not (the previous file of that name is then left as
    // it was). The next write begins a new batch.
    QStringList place();

private:
    struct File {
        BackupDir::Ptr folder;
        QString name;
        std::future<Made> making;
        std::optional<Made> made;
        std::future<QString> written; // once released: the reason it was not written
    };
    std::vector<File> m_files;
    qsizetype m_released = 0;
    safewrite::SyncBatch m_batch{safewrite::SyncBatch::Journals::Kept};
    QThreadPool m_pool;    // makes the files' bytes
    QThreadPool m_writers; // writes them; both end their work before the batch goes
};

} // namespace tvl
