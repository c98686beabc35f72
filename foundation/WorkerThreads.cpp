/*
 * A lazily started pool: post starts any missing threads, queues the job under the mutex and wakes
 * one thread, and run loops taking jobs in posting order. The destructor sets the stop flag,
 * clears the queue, wakes every thread and joins them.
 */
#include "foundation/WorkerThreads.h"

#include <algorithm>
#include <system_error>

namespace tvl {

WorkerThreads::WorkerThreads(int count) : m_count(std::max(0, count)) {}

WorkerThreads::~WorkerThreads()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool WorkerThreads::post(std::function<void()> job)
{
    try {
        // A thread that fails to start is skipped, and a later post tries again.
        while (m_threads.size() < size_t(m_count))
            m_threads.emplace_back([this] { run(); });
    } catch (const std::system_error &) {
    }
    if (m_threads.empty())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void WorkerThreads::dropQueued()
{
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
}

void WorkerThreads::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs unlocked, so posting and the other workers go on meanwhile.
        job();
    }
}

} // namespace tvl
