#pragma once

// Bounded multi-producer, single-consumer queues whose every operation is a
// non-blocking try. The lock inside is held only for a push or a pop, never
// across a callback, so no thread can be stalled by a slow peer.
//
// The queue closes when every Sender is gone or the Receiver is gone:
// try_send then answers TrySend::Closed and the receiver drains what is left.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kivo::p2p {

enum class TrySend {
    Sent,
    Full,
    Closed,
};

namespace detail {

template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_alive = true;
    // Called once, outside the lock, when an item arrives or the queue closes.
    std::function<void()> waker;

    // Takes the waker under the lock so that it runs at most once per arming.
    std::function<void()> take_waker_locked() { return std::exchange(waker, nullptr); }
};

}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) { retain(); }
    Sender(const Sender& other) : m_state(other.m_state) { retain(); }
    Sender(Sender&& other) noexcept : m_state(std::move(other.m_state)) {}
    Sender& operator=(Sender other) {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { release(); }

    TrySend try_send(T value) {
        if (!m_state) return TrySend::Closed;
        std::function<void()> waker;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive) return TrySend::Closed;
            if (m_state->items.size() >= m_state->capacity) return TrySend::Full;
            m_state->items.push_back(std::move(value));
            waker = m_state->take_waker_locked();
        }
        if (waker) waker();
        return TrySend::Sent;
    }

    bool is_closed() const {
        if (!m_state) return true;
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_alive;
    }

private:
    void retain() {
        if (!m_state) return;
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    void release() {
        if (!m_state) return;
        std::function<void()> waker;
        {
            std::lock_guard lock(m_state->mutex);
            if (--m_state->senders == 0) waker = m_state->take_waker_locked();
        }
        if (waker) waker();
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : m_state(std::move(other.m_state)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { close(); }

    std::optional<T> try_receive() {
        if (!m_state) return std::nullopt;
        std::lock_guard lock(m_state->mutex);
        if (m_state->items.empty()) return std::nullopt;
        T value = std::move(m_state->items.front());
        m_state->items.pop_front();
        return value;
    }

    // True once no sender is left and every item has been taken.
    bool is_closed() const {
        if (!m_state) return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->senders == 0 && m_state->items.empty();
    }

    // Arms a one-shot notification for "an item is ready or the queue closed".
    // Runs it at once (on this thread) when that is already the case. The
    // waker may run on any producer's thread, so it should only post work.
    void set_waker(std::function<void()> waker) {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->items.empty() && m_state->senders > 0) {
                m_state->waker = std::move(waker);
                return;
            }
        }
        waker();
    }

    // Refuses every later send and drops what is queued.
    void close() {
        if (!m_state) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            m_state->waker = nullptr;
            dropped.swap(m_state->items);
        }
        m_state.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kivo::p2p
