#pragma once

// Background work for the UI thread. Jobs run on a small pool of worker
// threads; each job reports back by sending a value into a ResultChannel,
// which the application's per-frame update drains. Nothing the UI thread
// owns is touched by a job: inputs are moved in, results moved out.
//
//   BackgroundExecutor executor;
//   ResultChannel<ImportResult> results;
//   executor.submit([&results, request, path] { results.send({request, import(path)}); });
//   ...each frame: for (auto& r : results.drain()) if (r.request == latest) apply(r);

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kivo_ui {

void wake_ui_thread();  // window.h: makes the frame loop draw once more

template <typename T>
class ResultChannel {
public:
    explicit ResultChannel(size_t capacity = 1024) : m_capacity(capacity ? capacity : 1) {}

    // From any thread. Blocks the sender (a worker, never the UI thread)
    // while the channel is full, then wakes the UI thread.
    void send(T value) {
        {
            std::unique_lock lock(m_mutex);
            m_not_full.wait(lock, [&] { return m_items.size() < m_capacity; });
            m_items.push_back(std::move(value));
        }
        wake_ui_thread();
    }
    // UI thread: everything sent so far, oldest first; never blocks on work.
    std::vector<T> drain() {
        std::vector<T> out;
        {
            std::lock_guard lock(m_mutex);
            out.reserve(m_items.size());
            for (T& item : m_items) out.push_back(std::move(item));
            m_items.clear();
        }
        m_not_full.notify_all();
        return out;
    }
    std::optional<T> try_receive() {
        std::optional<T> out;
        {
            std::lock_guard lock(m_mutex);
            if (m_items.empty()) return std::nullopt;
            out = std::move(m_items.front());
            m_items.pop_front();
        }
        m_not_full.notify_one();
        return out;
    }
    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_items.empty();
    }

private:
    size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_not_full;
    std::deque<T> m_items;
};

class BackgroundExecutor {
public:
    explicit BackgroundExecutor(size_t threads = 2);
    // Waits for running jobs; queued jobs that have not started are dropped.
    ~BackgroundExecutor();
    BackgroundExecutor(const BackgroundExecutor&) = delete;
    BackgroundExecutor& operator=(const BackgroundExecutor&) = delete;

    void submit(std::function<void()> job);
    // Jobs queued or running.
    size_t pending() const;
    bool idle() const { return pending() == 0; }
    // Waits until idle or `seconds` pass; true when idle. For screenshots and tests.
    bool wait_idle(double seconds) const;

private:
    void worker();

    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    mutable std::condition_variable m_done;
    std::deque<std::function<void()>> m_queue;
    size_t m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace kivo_ui
