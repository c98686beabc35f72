#pragma once
// Reads audio files (tags and stream data) on worker threads ahead of the
// scan, which takes the readings in its own order. Reading has no side
// effects, so a reading nobody takes is simply dropped; a file not handed in
// or not yet started is read by the taker itself.
#include "foundation/WorkerThreads.h"
#include "importer/FileIdentity.h"
#include "platform/gxmplay/GXMPlay3.h"

#include <QHash>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tvl {

class ReadAhead {
public:
    struct Reading {
        gxmplay::GXMPlay3::FileReading data;
        std::optional<FileIdentity> identity; // taken before the file was read
        QDateTime modified;                   // its modification time (FileIdentity::modified)
    };

    // threads 0: no workers, every take() reads the file itself.
    explicit ReadAhead(int threads);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Queues the file for reading (a file already queued is not queued again).
    void submit(const QString &path);
    // The reading of path: waits for a worker that has begun it; reads it
    // here when it was not queued or no worker has begun it yet.
    Reading take(const QString &path);
    // Drops every queued file; readings in progress end unused.
    void clear();

    // The threads a scan uses: a few, never more than the machine has.
    static int defaultThreads();
    static Reading read(const QString &path);

    // Test seam: runs after every reading, on the thread that made it.
    void setAfterRead(std::function<void(const QString &path)> afterRead)
    {
        m_afterRead = std::move(afterRead);
    }

private:
    struct Job {
        QString path;
        bool started = false;
        bool dropped = false; // taken or cleared before a worker began it
        bool done = false;
        Reading reading;
    };
    void work(const std::shared_ptr<Job> &job);

    std::mutex m_mutex;
    std::condition_variable m_done; // takers: a job finished
    QHash<QString, std::shared_ptr<Job>> m_jobs;
    std::function<void(const QString &)> m_afterRead;
    WorkerThreads m_workers; // last: its running readings end before the rest goes
};

} // namespace tvl
