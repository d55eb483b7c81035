#pragma once

// Broken invariants. A condition that only a fault in this program (or a
// system library failing where it cannot fail) can make false stops the
// process at once: one line on standard error, then abort, so that the core
// dump shows the state that broke it. Everything that comes from outside
// fails as a value instead (result.h).

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kivo {

// Writes `message` and a line feed to standard error and aborts.
[[noreturn]] inline void contract_broken(std::string_view message) noexcept {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

}  // namespace kivo

// Stops the program with `message` ("crdt: the history is damaged in
// memory") when `condition` is false. Checked in every build; `message` is
// evaluated only when the check fails.
#define KIVO_VERIFY(condition, message)       \
    do {                                      \
        if (!(condition)) [[unlikely]]        \
            ::kivo::contract_broken(message); \
    } while (false)
