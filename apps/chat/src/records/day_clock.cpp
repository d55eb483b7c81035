/*
 * Converts Unix seconds into zone calendar days and "HH:MM" text, using a GLib time zone of which
 * the clock owns one reference. Each query converts the instant with to_zone. When GLib cannot
 * represent the instant, it falls back to UTC arithmetic, and day_label subtracts the result from
 * the cached today.
 */
#include "apps/chat/src/records/day_clock.h"

#include <fmt/format.h>
#include <glib.h>

namespace chat {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years count from March, so the leap day ends a year. For example, 1970-01-01 becomes year
    // 1969, era 4, yoe 369, doy 306 and doe 135080, and 4·146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// This is floor division: -1 gives day -1, not the truncated 0.
std::int64_t utc_day(std::int64_t seconds) {
    std::int64_t day = seconds / 86400;
    if (seconds % 86400 != 0 && seconds < 0) --day;
    return day;
}

// `seconds` in `zone`, or null outside the years 1 to 9999.
GDateTime* to_zone(GTimeZone* zone, std::int64_t seconds) {
    GDateTime* utc = g_date_time_new_from_unix_utc(seconds);
    if (!utc) return nullptr;
    GDateTime* local = g_date_time_to_timezone(utc, zone);
    g_date_time_unref(utc);
    return local;
}

}  // namespace

// Adopts the reference the factory created; the destructor and assignment release it.
DayClock::DayClock(GTimeZone* zone, std::int64_t today) : m_zone(zone) {
    set_today(today);
}

DayClock DayClock::fixed(std::int64_t today) {
    return DayClock(g_time_zone_new_utc(), today);
}

DayClock DayClock::local(std::int64_t now) {
    return DayClock(g_time_zone_new_local(), now);
}

kivo::Result<DayClock> DayClock::in_zone(const std::string& zone, std::int64_t today) {
    GTimeZone* tz = g_time_zone_new_identifier(zone.c_str());
    if (!tz) return kivo::fail("unknown time zone \"" + zone + "\"");
    return DayClock(tz, today);
}

DayClock::DayClock(const DayClock& other)
    : m_zone(g_time_zone_ref(other.m_zone)), m_today_day(other.m_today_day) {}

// Taking the new reference before dropping the old one keeps a zone that both clocks share alive
// in between.
DayClock& DayClock::operator=(const DayClock& other) {
    if (this != &other) {
        GTimeZone* old = m_zone;
        m_zone = g_time_zone_ref(other.m_zone);
        g_time_zone_unref(old);
        m_today_day = other.m_today_day;
    }
    return *this;
}

DayClock::~DayClock() {
    g_time_zone_unref(m_zone);
}

void DayClock::set_today(std::int64_t now) {
    m_today_day = day_number(now);
}

std::int64_t DayClock::day_number(std::int64_t seconds) const {
    GDateTime* t = to_zone(m_zone, seconds);
    if (!t) return utc_day(seconds);
    int y = 0, m = 0, d = 0;
    g_date_time_get_ymd(t, &y, &m, &d);
    g_date_time_unref(t);
    return days_from_civil(y, unsigned(m), unsigned(d));
}

std::string DayClock::time_of_day(std::int64_t seconds) const {
    GDateTime* t = to_zone(m_zone, seconds);
    if (!t) {
        // Adding 86400 before the second modulo maps negative remainders into 0..86399. For
        // example, -1 gives 86399, which reads "23:59" in UTC.
        std::int64_t in_day = ((seconds % 86400) + 86400) % 86400;
        return fmt::format("{:02}:{:02}", in_day / 3600, (in_day % 3600) / 60);
    }
    std::string text = fmt::format("{:02}:{:02}", g_date_time_get_hour(t), g_date_time_get_minute(t));
    g_date_time_unref(t);
    return text;
}

std::string DayClock::day_label(std::int64_t seconds) const {
    // For example, today 20630 and a message on day 20627 give 3, which reads "3 days ago".
    std::int64_t d = m_today_day - day_number(seconds);
    if (d <= 0) return "Today";
    if (d == 1) return "Yesterday";
    return fmt::format("{} days ago", d);
}

}  // namespace chat
