#pragma once

// How the message list labels times of day and days. Screenshots and tests
// read the same everywhere and on every day: UTC, counted from a fixed
// "today". The live window reads as the person at it expects: the system's
// time zone, counted from the clock's today.

#include <cstdint>
#include <string>

#include "platform/base/result.h"

typedef struct _GTimeZone GTimeZone;

namespace chat {

class DayClock {
public:
    // UTC, with the UTC day of `today` reading "Today".
    static DayClock fixed(std::int64_t today);
    // The system's time zone (TZ when set, else the machine's), with the
    // local day of `now` reading "Today".
    static DayClock local(std::int64_t now);
    // A zone by its tz database name ("Europe/Berlin"); fails for an unknown one.
    static kivo::Result<DayClock> in_zone(const std::string& zone, std::int64_t today);

    DayClock(const DayClock& other);
    DayClock& operator=(const DayClock& other);
    ~DayClock();

    // Moves "today"; the live window calls it as its clock advances.
    void set_today(std::int64_t now);

    // "HH:MM" of `seconds` (Unix time) in the zone.
    std::string time_of_day(std::int64_t seconds) const;
    // "Today", "Yesterday" or "{n} days ago", counting calendar days of the
    // zone (a day that a clock change made 23 or 25 hours long is one day);
    // a day after today also reads "Today".
    std::string day_label(std::int64_t seconds) const;
    // The zone's calendar day of `seconds`, as days since 1970-01-01.
    std::int64_t day_number(std::int64_t seconds) const;

private:
    DayClock(GTimeZone* zone, std::int64_t today);
    GTimeZone* m_zone;  // owned reference
    std::int64_t m_today_day = 0;
};

}  // namespace chat
