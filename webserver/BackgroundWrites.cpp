#include "webserver/BackgroundWrites.h"

namespace tvl {

BackgroundWrites::~BackgroundWrites()
{
    wait();
}

void BackgroundWrites::post(std::function<void()> write)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_pending;
    }
    auto job = [this, write = std::move(write)] {
        // A write says its own failure; one that throws regardless must not
        // leave the owner waiting for it.
        try {
            write();
        } catch (...) {
        }
        {
            std::lock_guard lock(m_mutex);
            --m_pending;
        }
        m_done.notify_all();
    };
    if (!m_thread.post(job))
        job();
}

void BackgroundWrites::wait()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
}

} // namespace tvl
