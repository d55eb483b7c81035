#pragma once

// A one-shot answer: one value travels once from a worker to whoever waits.
// If the sender is dropped without answering, the receiver learns so at once
// instead of waiting forever.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kivo::p2p {

namespace detail {

template <typename T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
};

}  // namespace detail

template <typename T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : m_state(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { finish(std::nullopt); }

    void send(T value) { finish(std::move(value)); }

private:
    void finish(std::optional<T> value) {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            if (value) m_state->value = std::move(value);
            m_state->sender_gone = true;
        }
        m_state->ready.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> m_state;
};

template <typename T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : m_state(std::move(state)) {}

    // The answer if it has arrived; never waits.
    std::optional<T> try_receive() {
        std::lock_guard lock(m_state->mutex);
        return std::exchange(m_state->value, std::nullopt);
    }

    // Waits at most `timeout`; empty when it ran out or no answer will come.
    template <typename Rep, typename Period>
    std::optional<T> wait_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout, [&] { return m_state->sender_gone; });
        return std::exchange(m_state->value, std::nullopt);
    }

private:
    std::shared_ptr<detail::OneshotState<T>> m_state;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace kivo::p2p
