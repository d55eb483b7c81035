#pragma once

// The frame loop of an instance without a window: a thread that sleeps
// until the control socket wakes it and then drains, exactly as an idle
// window does. While it runs, the thread owns whatever `drain` touches (the
// document above all); nobody else may use it until `stop` returns.
// Thread-bound objects the drain needs (an action host checks its thread)
// are made on the thread itself by the factory given to `start`, and end
// there with the drain that holds them.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace chat::control {

class DrainThread {
public:
    DrainThread() = default;
    DrainThread(const DrainThread&) = delete;
    DrainThread& operator=(const DrainThread&) = delete;
    ~DrainThread() { stop(); }

    // The wake function to give the server; safe from any thread.
    void wake();
    using Drain = std::function<void()>;
    // Calls `make_drain` on the thread, returning once it has, then runs the
    // drain it made after every wake (several wakes before it gets to run
    // count once).
    void start(std::function<Drain()> make_drain);
    // Lets a running drain finish and joins the thread.
    void stop();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace chat::control
