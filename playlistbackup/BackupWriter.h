#pragma once
// Makes and writes backup files on a few threads of its own. Each file is a
// durable replace (temporary file beside the target, synced, renamed over
// it), and the disk syncs of many small files take far longer than making
// their text: overlapped, they no longer hold up the caller, which goes on
// with the next playlists.
#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <future>

namespace tvl {

class BackupWriter {
public:
    explicit BackupWriter(int threads);
    // Waits for the files still being written.
    ~BackupWriter();
    BackupWriter(const BackupWriter &) = delete;
    BackupWriter &operator=(const BackupWriter &) = delete;

    // Starts making the file's bytes with content (on a writer thread; it
    // may throw) and writing them to target. The result is an empty text
    // once the file is in place, else the reason it is not (the previous
    // file of that name is then left as it was).
    std::future<QString> write(const QString &target, std::function<QByteArray()> content);

private:
    QThreadPool m_pool;
};

} // namespace tvl
