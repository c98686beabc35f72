#pragma once
// Makes and writes backup files on a few threads of its own, a batch at a
// time. Each file goes through the safe-write layer (new file beside the
// target, renamed over it), but a disk sync per small file takes far longer
// than making its text: the files of a batch are made side by side while
// the caller goes on with the next playlists, then, once the caller has put
// on record what each is about to hold, written side by side and synced
// together (those files and their folders, nothing else) and put in place.
#include "platform/shell/SyncBatch.h"
#include "playlistbackup/BackupRecord.h"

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
    // Waits for the files still being made or written and puts them in place.
    ~BackupWriter();
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;

    // Adds a file to the batch: its bytes are made with content (on a writer
    // thread; it may throw), to be written to target by place().
    void write(const QString &target, std::function<QByteArray()> content);
    // Waits for the batch's files to be made. Per file, in the order
    // written: its bytes and what the record keeps of them, or the reason
    // there are none.
    struct Made {
        QByteArray bytes;
        BackupRecord::Content content;
        QString error; // not empty: no bytes
    };
    const std::vector<Made> &made();
    // Writes the batch's files made without error beside their targets and
    // puts them in place, durably. Per file, in the order written: an empty
    // text once it is in place, else the reason it is not (the previous file
    // of that name is then left as it was). The next write begins a new
    // batch.
    QStringList place();

private:
    struct File {
        QString target;
        std::future<Made> made;
    };
    std::vector<File> m_files;
    std::vector<Made> m_made;
    bool m_madeAll = false;
    shell::SyncBatch m_batch;
    QThreadPool m_pool; // last: its work ends before the batch goes
};

} // namespace tvl
