#pragma once
// A few worker threads of a program's own that run queued jobs in the order
// they were posted. Plain threads, so a thread checker can follow every
// hand-over. The threads come with the first job and stay until the
// workers go; going, the workers drop the jobs not yet begun and wait for
// the running ones.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tvl {

class WorkerThreads {
public:
    explicit WorkerThreads(int count);
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    // The threads asked for (none: every post is refused).
    int count() const { return m_count; }
    // Queues job; false, with nothing queued, when not even one thread
    // could be started: the caller then does the work itself.
    bool post(std::function<void()> job);
    // Drops every job not yet begun.
    void dropQueued();

private:
    void run();

    const int m_count;
    std::mutex m_mutex; // guards m_jobs and m_stopping
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // only the posting thread starts them
};

} // namespace tvl
