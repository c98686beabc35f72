#pragma once
// Writes of the server's own that wait for the disk (a row of the station
// database, a key of the settings file): each is synced before it counts,
// which under a busy disk takes from milliseconds to seconds, and the
// server's thread must not wait that long for a file while requests come
// in. They run one after another on a thread of their own, in the order
// they were posted; whoever owns them waits for the last one before it goes,
// so nothing posted is lost when the program ends.
#include "foundation/WorkerThreads.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tvl {

class BackgroundWrites {
public:
    BackgroundWrites() = default;
    ~BackgroundWrites();
    BackgroundWrites(const BackgroundWrites &) = delete;
    BackgroundWrites &operator=(const BackgroundWrites &) = delete;

    // Queues the write; it runs at once, on the caller's thread, when no
    // thread could be started for it.
    void post(std::function<void()> write);
    // Waits until every write posted before has run.
    void wait();

private:
    std::mutex m_mutex; // guards m_pending
    std::condition_variable m_done;
    int m_pending = 0;
    WorkerThreads m_thread{1}; // last: goes before the rest, with nothing left to run
};

} // namespace tvl
