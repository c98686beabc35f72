#include "importer/ReadAhead.h"

namespace tvl {

ReadAhead::ReadAhead(int threads) : m_workers(threads) {}

ReadAhead::~ReadAhead() = default;

int ReadAhead::defaultThreads()
{
    const int cores = int(std::thread::hardware_concurrency());
    return qBound(0, cores - 1, 4);
}

ReadAhead::Reading ReadAhead::read(const QString &path)
{
    Reading reading;
    // Before the contents: a change while they are read shows as a change.
    reading.identity = FileIdentity::of(path);
    // Turned into local time here, off the scan's thread.
    if (reading.identity)
        reading.modified = reading.identity->modified();
    reading.data = gxmplay::GXMPlay3::readFile(path);
    return reading;
}

void ReadAhead::submit(const QString &path)
{
    if (m_workers.count() == 0)
        return;
    auto job = std::make_shared<Job>();
    job->path = path;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_jobs.contains(path))
            return;
        m_jobs.insert(path, job);
    }
    if (!m_workers.post([this, job] { work(job); })) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.remove(path); // no worker to be had: take() reads it
    }
}

ReadAhead::Reading ReadAhead::take(const QString &path)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::shared_ptr<Job> job = m_jobs.take(path);
    if (job && job->started) {
        m_done.wait(lock, [&job] { return job->done; });
        return std::move(job->reading);
    }
    if (job)
        job->dropped = true; // not begun: it is read here, and no worker begins it
    lock.unlock();
    Reading reading = read(path);
    if (m_afterRead)
        m_afterRead(path);
    return reading;
}

void ReadAhead::clear()
{
    m_workers.dropQueued();
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<Job> &job : std::as_const(m_jobs))
        job->dropped = true;
    m_jobs.clear();
}

void ReadAhead::work(const std::shared_ptr<Job> &job)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (job->dropped)
            return;
        job->started = true;
    }
    Reading reading = read(job->path);
    if (m_afterRead)
        m_afterRead(job->path);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        job->reading = std::move(reading);
        job->done = true;
    }
    m_done.notify_all();
}

} // namespace tvl
