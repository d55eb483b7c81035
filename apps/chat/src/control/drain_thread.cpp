/*
 * Runs a drain on a worker thread each time it is woken, with the drain built on that same thread;
 * wake and stop reach the loop only through the mutex-guarded flags.
 */
#include "apps/chat/src/control/drain_thread.h"

#include <future>

namespace chat::control {

void DrainThread::wake() {
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_cv.notify_one();
}

void DrainThread::start(std::function<Drain()> make_drain) {
    std::promise<void> made;
    auto ready = made.get_future();
    m_thread = std::thread([this, make_drain = std::move(make_drain), made = std::move(made)]() mutable {
        Drain drain = make_drain();
        made.set_value();
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return m_woken || m_stop; });
                // Stop wins over a pending wake.
                if (m_stop) return;
                // The flag is cleared before draining, so a wake that arrives during a drain
                // causes exactly one more run.
                m_woken = false;
            }
            drain();
        }
    });
    ready.wait();
}

void DrainThread::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_cv.notify_one();
    }
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace chat::control
