/*
 * Runs submitted jobs on a fixed pool of threads that take from one shared deque guarded by a
 * single mutex. m_work wakes idle workers, m_done wakes wait_idle after each job, and m_running
 * counts executing jobs, so pending() includes them. The destructor sets m_stopping and clears the
 * queue, then joins the workers.
 */
#include "platform/ui/executor.h"

#include <chrono>

namespace kivo_ui {

BackgroundExecutor::BackgroundExecutor(size_t threads) {
    // A request for zero threads becomes one, so a submitted job always has a worker.
    for (size_t i = 0; i < (threads ? threads : 1); ++i) m_threads.emplace_back([this] { worker(); });
}

BackgroundExecutor::~BackgroundExecutor() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Unstarted jobs are dropped here; workers then see m_stopping and exit without taking
        // more.
        m_queue.clear();
    }
    m_work.notify_all();
    // Each join waits for that worker's current job to return.
    for (std::thread& t : m_threads) t.join();
}

void BackgroundExecutor::submit(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_work.notify_one();
}

size_t BackgroundExecutor::pending() const {
    std::lock_guard lock(m_mutex);
    // Counting running jobs keeps pending() above zero until a job has actually finished.
    return m_queue.size() + m_running;
}

bool BackgroundExecutor::wait_idle(double seconds) const {
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return m_queue.empty() && m_running == 0; });
}

void BackgroundExecutor::worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            // Raised under the same lock as the pop, so the job is always counted in either the
            // queue or m_running.
            ++m_running;
        }
        // Runs with the lock released, so other workers and submit() proceed meanwhile.
        job();
        {
            std::lock_guard lock(m_mutex);
            --m_running;
        }
        // Wakes every wait_idle caller; each one re-checks the queue and m_running itself.
        m_done.notify_all();
    }
}

}  // namespace kivo_ui
