#pragma once
// Runs tasks on a few worker threads and hands their results back on the
// thread that added them, one by one and in the order they were added, so
// whatever follows a task (its log lines, its database rows) happens in that
// order, as if the tasks had run one after the other.
//
// A task names the things it touches (its keys, e.g. a file): a task never
// starts while an earlier task with a common key has not been handed back,
// so two tasks on the same file run one after the other.
#include "foundation/WorkerThreads.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <future>
#include <memory>

namespace tvl {

template <class Result> class OrderedLanes {
public:
    using Done = std::function<void(Result &result)>;

    // At most lanes tasks run at once; done gets each result in turn. When
    // the caller leaves early (an exception), a task not yet started is
    // dropped and a running one ends before the lanes go.
    OrderedLanes(int lanes, Done done) : m_lanes(qMax(1, lanes)), m_done(std::move(done)), m_workers(m_lanes)
    {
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
        if (!m_workers.post([task] { (*task)(); }))
            (*task)(); // no thread to be had: the task runs here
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
    WorkerThreads m_workers; // last: its running tasks end before the rest goes
};

} // namespace tvl
