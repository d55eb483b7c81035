#pragma once

// The clock the message list reads times of day and day labels from.
// Screenshots and tests read UTC, counted from a fixed "today", so that a
// picture is the same on every machine and every day; the interactive
// window reads the person's own time zone, counted from the clock's today.

#include <cstdint>
#include <string>

#include "apps/chat/src/app/message_list.h"
#include "apps/chat/src/records/day_clock.h"

namespace chat::app {

class ListClock {
public:
    // UTC, "Today" being the day of the fixed reference instant.
    ListClock() = default;
    // The system's time zone, "Today" being the local day of `now`.
    static ListClock local(std::int64_t now);

    bool follows_clock() const { return m_local; }
    // Moves "today" of a local clock to the day of `now`; a fixed clock
    // stays where it is.
    void advance(std::int64_t now);

    // "HH:MM".
    std::string time_of_day(std::int64_t seconds) const { return m_clock.time_of_day(seconds); }
    // "Today", "Yesterday" or "{n} days ago".
    std::string day_label(std::int64_t seconds) const { return m_clock.day_label(seconds); }

    // Two clocks are equal when they label every time alike.
    bool operator==(const ListClock& other) const {
        return m_local == other.m_local && m_today == other.m_today;
    }

private:
    ListClock(DayClock clock, bool local, std::int64_t today)
        : m_clock(std::move(clock)), m_local(local), m_today(today) {}
    DayClock m_clock = DayClock::fixed(reference_instant);
    bool m_local = false;
    std::int64_t m_today = reference_instant;
};

}  // namespace chat::app
