/*
 * Creates the local list clock and keeps its "today" in step with the system's local day.
 */
#include "apps/chat/src/app/list_clock.h"

namespace chat::app {

ListClock ListClock::local(std::int64_t now) {
    DayClock clock = DayClock::local(now);
    std::int64_t today = clock.day_number(now);
    return ListClock(std::move(clock), true, today);
}

void ListClock::advance(std::int64_t now) {
    if (!m_local) return;
    std::int64_t today = m_clock.day_number(now);
    // Within the same local day the day clock is left untouched.
    if (today == m_today) return;
    m_clock.set_today(now);
    m_today = today;
}

}  // namespace chat::app
