#pragma once
// Thumbnails for the cover grid, made on worker threads and kept in memory
// up to a limit (the least recently shown go first). Painting asks for a
// thumbnail; one not in memory is queued and thumbnailReady is raised on the
// GUI thread when it is there, so painting never waits for a file. The
// newest requests are served first: after a scroll the visible cells come
// before those scrolled past.
#include "platform/safewrite/SyncBatch.h"

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <deque>

namespace tvl {

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailCache(QObject *parent = nullptr);
    ~ThumbnailCache() override;

    // Folders and size of the thumbnails from now on. A change drops what is
    // in memory and queued; results of earlier requests are ignored.
    void configure(const QString &imagePath, const QString &thumbPath, int thumbSize, int maxFactor);
    // A new fill: thumbnails are taken from the disk again (where a changed
    // cover is made anew) and covers that failed are tried again.
    void startOver();
    void setMemoryLimit(qint64 bytes);

    enum class State { Ready, Pending, Failed };
    // The thumbnail when it is in memory; otherwise it is queued (once).
    QImage thumbnail(const QString &fileName, State *state = nullptr);

    int pendingCount() const { return int(m_pending.size()); }
    int workerCount() const { return m_pool.maxThreadCount(); }
    // Blocks until the queue is empty and the thumbnails made are on the
    // disk (tests and benchmarks).
    void waitForWorkers()
    {
        m_pool.waitForDone();
        m_writes.sync();
    }

signals:
    void thumbnailReady(const QString &fileName);
    // A cover could not be decoded (raised once per cover and run).
    void coverFailed(const QString &coverFile, const QString &error);

private:
    struct Job {
        quint64 generation;
        QString fileName;
    };
    void work();
    void deliver(quint64 generation, const QString &fileName, const QImage &image, const QString &error);

    // The thumbnails made go to the disk together, while the next are made:
    // the window shows a thumbnail without waiting for its file.
    safewrite::SyncBatch m_writes;
    QThreadPool m_pool;     // after m_writes: its workers end first
    mutable QMutex m_mutex; // guards m_queue and the folder settings below
    std::deque<Job> m_queue;
    quint64 m_generation = 0;
    int m_workers = 0; // workers running or about to
    QString m_imagePath;
    QString m_thumbPath;
    int m_thumbSize = 150;
    int m_maxFactor = 3;

    // GUI thread only.
    QCache<QString, QImage> m_memory;
    QSet<QString> m_pending;
    QSet<QString> m_failed;
    QSet<QString> m_reported;
};

} // namespace tvl
