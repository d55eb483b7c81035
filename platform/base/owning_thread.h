#pragma once

// The thread a thread-bound object belongs to. The object keeps one as a
// member (it remembers the thread that built it) and calls `check()` at the
// top of its entry points: debug builds stop the program when the calling
// thread is another one; release builds check nothing.

#include <thread>

#include "platform/base/contract.h"

namespace kivo {

class OwningThread {
public:
    OwningThread() = default;

    bool is_current() const { return std::this_thread::get_id() == m_id; }

    void check() const {
#ifndef NDEBUG
        KIVO_VERIFY(is_current(), "kivo: a thread-bound object was used from another thread");
#endif
    }

private:
    std::thread::id m_id = std::this_thread::get_id();
};

}  // namespace kivo
