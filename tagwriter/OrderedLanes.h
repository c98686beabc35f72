#pragma once
// Runs tasks on a few worker threads and hands their results back on the
// thread that added them, one by one and in the order they were added, so
// whatever follows a task (its log lines, its database rows) happens in that
// order, as if the tasks had run one after the other.
//
// A task names the things it touches (its keys, e.g. a file): a task never
// starts while an earlier task with a common key has not been handed back,
// so two tasks on the same file run one after the other.
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tvl {

template <class Result> class OrderedLanes {
public:
    using Done = std::function<void(Result &result)>;

    // At most lanes tasks run at once; done gets each result in turn.
    OrderedLanes(int lanes, Done done) : m_lanes(qMax(1, lanes)), m_done(std::move(done)) {}
    // When the caller leaves early (an exception), a task not yet started is
    // dropped and a running one ends before the lanes go.
    ~OrderedLanes()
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
    OrderedLanes(const OrderedLanes &) = delete;
    OrderedLanes &operator=(const OrderedLanes &) = delete;

    // Queues work. Hands back earlier results first while too many tasks
    // are waiting or one of them shares a key with this one. work must not
    // throw; an exception it lets out is thrown again when its result is
    // handed back.
    void add(const QStringList &keys, std::function<Result()> work)
    {
        makeRoom(keys);
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
        m_waiting.push_back({keys, task->get_future()});
        if (!startThreads()) {
            (*task)(); // no thread to be had: the task runs here
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back([task] { (*task)(); });
        }
        m_wake.notify_one();
    }

    // A result that needs no work, handed back in its turn.
    void addReady(Result result)
    {
        makeRoom({});
        std::promise<Result> promise;
        promise.set_value(std::move(result));
        m_waiting.push_back({{}, promise.get_future()});
    }

    // Hands back every result still waiting.
    void finish()
    {
        while (!m_waiting.empty())
            handBackFirst();
    }

private:
    struct Waiting {
        QStringList keys;
        std::future<Result> result;
    };

    void makeRoom(const QStringList &keys)
    {
        // Twice the lanes may wait, so a lane finds the next task queued
        // while the first result is still being handed back.
        while (!m_waiting.empty() && (m_waiting.size() >= size_t(2 * m_lanes) || clashes(keys)))
            handBackFirst();
    }

    bool clashes(const QStringList &keys) const
    {
        for (const Waiting &w : m_waiting)
            for (const QString &key : keys)
                if (w.keys.contains(key))
                    return true;
        return false;
    }

    // The threads come with the first task and stay until the lanes go.
    // False when not even one could be started.
    bool startThreads()
    {
        try {
            while (m_threads.size() < size_t(m_lanes))
                m_threads.emplace_back([this] { run(); });
        } catch (const std::system_error &) {
        }
        return !m_threads.empty();
    }

    void run()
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
            job();
        }
    }

    void handBackFirst()
    {
        Waiting first = std::move(m_waiting.front());
        m_waiting.pop_front();
        Result result = first.result.get();
        m_done(result);
    }

    const int m_lanes;
    Done m_done;
    std::deque<Waiting> m_waiting;
    std::mutex m_mutex; // guards m_jobs and m_stopping
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace tvl
