#include "apps/chat/src/control/drain_thread.h"

namespace chat::control {

void DrainThread::wake() {
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_cv.notify_one();
}

void DrainThread::start(std::function<void()> drain) {
    m_thread = std::thread([this, drain = std::move(drain)] {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [this] { return m_woken || m_stop; });
                if (m_stop) return;
                m_woken = false;
            }
            drain();
        }
    });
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
