/*
 * Serves cover thumbnails to the GUI thread from a memory cache and fills misses on worker
 * threads. A miss queues a job stamped with the current generation and starts a worker if fewer
 * run than the pool allows. Workers take the newest job, load it through ThumbnailMaker and post
 * the result to deliver on this object's thread. Bumping m_generation makes workers skip older
 * jobs and makes deliver drop older results.
 */
#include "coverwall/ThumbnailCache.h"

#include "coverwall/ThumbnailMaker.h"
#include "platform/shell/FileNames.h"

#include <QMetaObject>
#include <QMutexLocker>

namespace tvl {

namespace {

// Requests beyond this many are dropped, oldest first; a dropped cell asks
// again when it is painted again.
constexpr size_t kMaxQueued = 1024;

} // namespace

ThumbnailCache::ThumbnailCache(QObject *parent) : QObject(parent)
{
    // Decoding is bound by the processor; leave one core to the window.
    m_pool.setMaxThreadCount(qBound(1, QThread::idealThreadCount() - 1, 4));
    setMemoryLimit(96ll * 1024 * 1024);
}

ThumbnailCache::~ThumbnailCache()
{
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        // Emptying the queue makes each worker return at its next look; waitForDone then keeps any
        // worker from touching members after destruction.
        ++m_generation;
    }
    m_pool.waitForDone();
}

void ThumbnailCache::setMemoryLimit(qint64 bytes)
{
    // Costs are counted in KiB: 96 MiB gives 98304, room for about 1100 thumbnails of 150 by 150
    // pixels at 4 bytes each (87 KiB apiece).
    m_memory.setMaxCost(qMax<qint64>(1, bytes / 1024));
}

void ThumbnailCache::configure(const QString &imagePath, const QString &thumbPath, int thumbSize,
                               int maxFactor)
{
    QMutexLocker lock(&m_mutex);
    if (imagePath == m_imagePath && thumbPath == m_thumbPath && thumbSize == m_thumbSize &&
        maxFactor == m_maxFactor)
        return;
    m_imagePath = imagePath;
    m_thumbPath = thumbPath;
    m_thumbSize = thumbSize;
    m_maxFactor = maxFactor;
    ++m_generation;
    m_queue.clear();
    m_memory.clear();
    m_pending.clear();
    m_failed.clear();
}

void ThumbnailCache::startOver()
{
    // Pending requests and the generation are kept, so loads under way still arrive.
    m_memory.clear();
    m_failed.clear();
}

QImage ThumbnailCache::thumbnail(const QString &fileName, State *state)
{
    if (const QImage *image = m_memory.object(fileName)) {
        if (state)
            *state = State::Ready;
        return *image;
    }
    if (m_failed.contains(fileName)) {
        if (state)
            *state = State::Failed;
        return {};
    }
    if (state)
        *state = State::Pending;
    if (m_pending.contains(fileName))
        return {};
    m_pending.insert(fileName);
    bool startWorker = false;
    {
        QMutexLocker lock(&m_mutex);
        m_queue.push_back({m_generation, fileName});
        while (m_queue.size() > kMaxQueued) {
            m_pending.remove(m_queue.front().fileName);
            m_queue.pop_front();
        }
        // Workers are counted under the same lock as the queue, so no request is left without a
        // worker: a worker returns only after it sees the queue empty under this lock.
        if (m_workers < m_pool.maxThreadCount()) {
            ++m_workers;
            startWorker = true;
        }
    }
    if (startWorker)
        m_pool.start([this] { work(); });
    return {};
}

void ThumbnailCache::work()
{
    for (;;) {
        Job job;
        QString cover, thumb;
        int size, factor;
        {
            QMutexLocker lock(&m_mutex);
            if (m_queue.empty()) {
                --m_workers;
                return;
            }
            job = std::move(m_queue.back());
            m_queue.pop_back();
            // A job queued before the last configure is skipped without loading.
            if (job.generation != m_generation)
                continue;
            cover = m_imagePath + job.fileName;
            // A file name made from a stored name holds no control character.
            thumb = m_thumbPath + shell::escapedText(job.fileName);
            size = m_thumbSize;
            factor = m_maxFactor;
        }
        const Thumbnail t = ThumbnailMaker::load(cover, thumb, size, factor, &m_writes);
        QMetaObject::invokeMethod(
            this,
            [this, job, image = t.image, error = t.error] {
                deliver(job.generation, job.fileName, image, error);
            },
            Qt::QueuedConnection);
    }
}

void ThumbnailCache::deliver(quint64 generation, const QString &fileName, const QImage &image,
                             const QString &error)
{
    {
        QMutexLocker lock(&m_mutex);
        if (generation != m_generation)
            return;
    }
    m_pending.remove(fileName);
    if (image.isNull()) {
        m_failed.insert(fileName);
        // m_failed stops further requests for this file; m_reported, which configure and startOver
        // leave alone, limits the signal to the first failure.
        if (!m_reported.contains(fileName)) {
            m_reported.insert(fileName);
            emit coverFailed(m_imagePath + fileName, error);
        }
    } else {
        m_memory.insert(fileName, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    }
    // Raised for failures too, so the cell repaints with its failure text.
    emit thumbnailReady(fileName);
}

} // namespace tvl
