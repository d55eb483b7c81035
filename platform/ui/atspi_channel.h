#pragma once

// What the UI thread and the AT-SPI thread exchange: the latest snapshot of
// the accessibility tree (one slot, the newer replaces the older), the
// semantic actions assistive technology asked for (a bounded queue), and
// whether anyone is listening. The locks guard a pointer swap or a short
// queue operation only, so neither thread ever waits on the other's work.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/accessibility.h"
#include "platform/ui/geometry.h"

namespace kivo_ui {

// A tree as drawn, with what turns its surface pixels into screen points.
struct AccessSnapshot {
    AccessNode tree;
    Point window_origin;       // the window's top-left on the screen
    double pixel_ratio = 1.0;  // surface pixels per screen point
};

class AtspiChannel {
public:
    static constexpr size_t max_actions = 64;
    // How long a read keeps snapshots coming without an event listener.
    static constexpr std::chrono::seconds read_keepalive{5};

    // UI thread: whether this frame's tree is wanted.
    bool listening() const {
        if (m_listeners.load(std::memory_order_relaxed) > 0) return true;
        auto last = m_last_read.load(std::memory_order_relaxed);
        return last != 0 && now_ms() - last < std::chrono::milliseconds(read_keepalive).count();
    }

    // UI thread: replaces the slot's snapshot.
    void publish(std::unique_ptr<AccessSnapshot> snapshot) {
        {
            std::lock_guard lock(m_slot_mutex);
            m_slot = std::move(snapshot);
        }
        m_slot_ready.notify_all();
    }

    // UI thread: the actions asked for since the last call, oldest first.
    std::vector<SemanticAction> take_actions() {
        std::lock_guard lock(m_action_mutex);
        std::vector<SemanticAction> out(std::make_move_iterator(m_actions.begin()),
                                        std::make_move_iterator(m_actions.end()));
        m_actions.clear();
        return out;
    }

    // AT-SPI thread: the newest snapshot, if one arrived since the last take.
    std::unique_ptr<AccessSnapshot> take_snapshot() {
        std::lock_guard lock(m_slot_mutex);
        return std::move(m_slot);
    }

    // AT-SPI thread: waits up to `limit` for a snapshot to arrive.
    std::unique_ptr<AccessSnapshot> wait_snapshot(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_slot_mutex);
        m_slot_ready.wait_for(lock, limit, [&] { return m_slot != nullptr; });
        return std::move(m_slot);
    }

    // AT-SPI thread: false when the queue is full (the action is dropped).
    bool push_action(SemanticAction action) {
        std::lock_guard lock(m_action_mutex);
        if (m_actions.size() >= max_actions) return false;
        m_actions.push_back(std::move(action));
        return true;
    }

    // AT-SPI thread: a client read the tree now. Returns whether snapshots
    // were flowing already (false: the one held may be stale).
    bool note_read() {
        bool was = listening();
        m_last_read.store(now_ms(), std::memory_order_relaxed);
        return was;
    }
    void add_listener() { m_listeners.fetch_add(1, std::memory_order_relaxed); }
    void remove_listener() { m_listeners.fetch_sub(1, std::memory_order_relaxed); }

private:
    static long long now_ms() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    std::atomic<int> m_listeners{0};
    std::atomic<long long> m_last_read{0};
    std::mutex m_slot_mutex;
    std::condition_variable m_slot_ready;
    std::unique_ptr<AccessSnapshot> m_slot;
    std::mutex m_action_mutex;
    std::deque<SemanticAction> m_actions;
};

}  // namespace kivo_ui
