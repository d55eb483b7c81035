#include "apps/chat/src/records/day_clock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace chat {
namespace {

// 2026-06-26 12:40:00 UTC, a Friday in Berlin's summer time (UTC+2).
constexpr std::int64_t summer_noon = 1782477600;
constexpr std::int64_t hour = 3600;
constexpr std::int64_t day = 86400;

// What a clock should say about one instant.
struct LabelCase {
    std::int64_t at;
    const char* time;
    const char* label;
};

TEST(DayClock, FixedClockReadsUtcFromItsOwnToday) {
    DayClock clock = DayClock::fixed(summer_noon);
    const LabelCase cases[] = {
        {summer_noon, "12:40", "Today"},
        {summer_noon - 12 * hour - 40 * 60, "00:00", "Today"},
        {summer_noon - 12 * hour - 40 * 60 - 1, "23:59", "Yesterday"},
        {summer_noon + 30 * day, "12:40", "Today"},  // later days never read as past
        {summer_noon - 3 * day, "12:40", "3 days ago"},
        {-1, "23:59", "20631 days ago"},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(clock.time_of_day(c.at), c.time);
        EXPECT_EQ(clock.day_label(c.at), c.label);
    }
}

TEST(DayClock, LiveClockReadsTheZonesTimeAndCalendarDays) {
    // "Now" is 23:30 in Berlin on 26 June (21:30 UTC).
    const std::int64_t now = summer_noon + 8 * hour + 50 * 60;
    auto berlin = DayClock::in_zone("Europe/Berlin", now);
    ASSERT_TRUE(berlin.has_value()) << berlin.error().message;
    const LabelCase cases[] = {
        {summer_noon, "14:40", "Today"},
        {now, "23:30", "Today"},
        {now + 40 * 60, "00:10", "Today"},                      // tomorrow already
        {summer_noon - 14 * hour - 40 * 60, "00:00", "Today"},  // 22:00 UTC the day before
        {summer_noon - 14 * hour - 41 * 60, "23:59", "Yesterday"},
        // 30 January: winter time (UTC+1), 147 calendar days back.
        {summer_noon - 147 * day, "13:40", "147 days ago"},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(berlin->time_of_day(c.at), c.time);
        EXPECT_EQ(berlin->day_label(c.at), c.label);
    }
    // A fixed clock at the same instant still reads UTC: 21:30, and a
    // message at 00:30 on the 26th in Berlin (22:30 UTC on the 25th) is
    // yesterday's there.
    const std::int64_t after_berlin_midnight = summer_noon - 14 * hour - 10 * 60;
    EXPECT_EQ(berlin->day_label(after_berlin_midnight), "Today");
    DayClock utc = DayClock::fixed(now);
    EXPECT_EQ(utc.time_of_day(now), "21:30");
    EXPECT_EQ(utc.day_label(after_berlin_midnight), "Yesterday");
}

TEST(DayClock, DaysAcrossAClockChangeCountAsCalendarDays) {
    // Berlin's clocks went forward on 29 March 2026: that day had 23 hours.
    // 30 March 00:30 local (22:30 UTC on the 29th) and 28 March 23:30 local
    // (22:30 UTC on the 28th) are two calendar days apart, 24 hours apart.
    const std::int64_t march_30_0030 = 1774823400;
    auto berlin = DayClock::in_zone("Europe/Berlin", march_30_0030);
    ASSERT_TRUE(berlin.has_value());
    EXPECT_EQ(berlin->time_of_day(march_30_0030), "00:30");
    EXPECT_EQ(berlin->day_label(march_30_0030 - 24 * hour), "2 days ago");
    EXPECT_EQ(berlin->time_of_day(march_30_0030 - 24 * hour), "23:30");
    berlin->set_today(march_30_0030 + day);
    EXPECT_EQ(berlin->day_label(march_30_0030), "Yesterday");
}

TEST(DayClock, LocalFollowsTzAndUnknownZonesFail) {
    setenv("TZ", "America/St_Johns", 1);  // UTC-2:30 in summer
    tzset();
    DayClock local = DayClock::local(summer_noon);
    EXPECT_EQ(local.time_of_day(summer_noon), "10:10");
    EXPECT_EQ(local.day_label(summer_noon - 10 * hour), "Today");
    EXPECT_EQ(local.day_label(summer_noon - 10 * hour - 11 * 60), "Yesterday");
    unsetenv("TZ");
    tzset();

    auto unknown = DayClock::in_zone("Mars/Olympus_Mons", summer_noon);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "unknown time zone \"Mars/Olympus_Mons\"");
}

TEST(DayClock, InstantsOutsideTheCalendarFallBackToUtcArithmetic) {
    DayClock clock = DayClock::fixed(summer_noon);
    const std::int64_t far = std::int64_t(1) << 50;
    EXPECT_EQ(clock.day_label(far), "Today");
    const std::int64_t in_day = ((-far % day) + day) % day;
    EXPECT_EQ(clock.time_of_day(-far), fmt::format("{:02}:{:02}", in_day / 3600, in_day % 3600 / 60));
    DayClock copy = clock;
    copy.set_today(summer_noon + day);
    EXPECT_EQ(clock.day_label(summer_noon), "Today");
    EXPECT_EQ(copy.day_label(summer_noon), "Yesterday");
}

}  // namespace
}  // namespace chat
