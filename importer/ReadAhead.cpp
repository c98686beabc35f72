#include "importer/ReadAhead.h"

#include <QFile>
#include <sys/stat.h>

namespace tvl {

ReadAhead::ReadAhead(int threads)
{
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

ReadAhead::~ReadAhead()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

int ReadAhead::defaultThreads()
{
    const int cores = int(std::thread::hardware_concurrency());
    return qBound(0, cores - 1, 4);
}

ReadAhead::Reading ReadAhead::read(const QString &path)
{
    Reading reading;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        reading.identified = true;
        reading.device = quint64(st.st_dev);
        reading.inode = quint64(st.st_ino);
    }
    reading.data = gxmplay::GXMPlay3::readFile(path);
    return reading;
}

void ReadAhead::submit(const QString &path)
{
    if (m_threads.empty())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit || m_jobs.contains(path))
            return;
        auto job = std::make_shared<Job>();
        job->path = path;
        m_jobs.insert(path, job);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

ReadAhead::Reading ReadAhead::take(const QString &path)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::shared_ptr<Job> job = m_jobs.take(path);
    if (job && job->started) {
        m_done.wait(lock, [&job] { return job->done; });
        return std::move(job->reading);
    }
    if (job) {
        // Not begun: no worker waits for it, so it is read here.
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (*it == job) {
                m_queue.erase(it);
                break;
            }
        }
    }
    lock.unlock();
    return read(path);
}

void ReadAhead::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_jobs.clear();
}

void ReadAhead::work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            job->started = true;
        }
        Reading reading = read(job->path);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            job->reading = std::move(reading);
            job->done = true;
        }
        m_done.notify_all();
    }
}

} // namespace tvl
