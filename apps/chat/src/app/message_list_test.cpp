/*
 * Table-driven tests of the message list rules. They cover grouping at the 300-second edge, day
 * labels around the reference instant's UTC day (including negative times), HH:MM formatting,
 * author-name fallbacks and the row-height sum. They also cover place_list for short content,
 * anchoring while scrolled up, following at the bottom, clamping, and centring a jump.
 */
#include "apps/chat/src/app/message_list.h"

#include <gtest/gtest.h>

namespace chat::app {
namespace {

// The id joins author and time, which keeps ids distinct within each case.
MessageInfo msg(std::string author, std::int64_t time) {
    MessageInfo m;
    m.id = author + std::to_string(time);
    m.author = std::move(author);
    m.time = time;
    return m;
}

TEST(Grouping, JoinsWithinFiveMinutesOfTheGroupsLastMessage) {
    struct Case {
        const char* name;
        std::vector<MessageInfo> messages;
        std::vector<bool> starts;
    };
    // 300 seconds apart is still inside the window and 301 is outside. Another author in between
    // breaks a run even when the times are close.
    std::vector<Case> cases = {
        {"300 s apart share a group", {msg("a", 1000), msg("a", 1300)}, {true, false}},
        {"301 s apart split", {msg("a", 1000), msg("a", 1301)}, {true, true}},
        {"another author in between", {msg("a", 1000), msg("b", 1010), msg("a", 1020)}, {true, true, true}},
        {"chain measured from the last message",
         {msg("a", 0), msg("a", 300), msg("a", 600)},
         {true, false, false}},
        {"earlier timestamp within the window", {msg("a", 1000), msg("a", 800)}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const MessageInfo*> shown;
        // The pointers stay valid because c.messages is not changed while shown is in use.
        for (const MessageInfo& m : c.messages) shown.push_back(&m);
        EXPECT_EQ(group_starts(shown), c.starts);
    }
}

TEST(Labels, DayLabelsCountWholeUtcDaysBeforeTheReference) {
    struct Case {
        std::int64_t time;
        const char* label;
    };
    const std::int64_t ref = reference_instant;
    // day_start is the first second of the reference's UTC day, so day_start - 1 is the last
    // second of yesterday.
    const std::int64_t day_start = ref - ref % 86400;
    // The reference lies in epoch day 20630, and -1 lies in day -1, so -1 is 20630 + 1 = 20631
    // days ago.
    Case cases[] = {
        {ref, "Today"},
        {day_start, "Today"},
        {ref + 5 * 86400, "Today"},
        {ref - 86400, "Yesterday"},
        {day_start - 1, "Yesterday"},
        {day_start - 86400, "Yesterday"},
        {ref - 3 * 86400, "3 days ago"},
        {-1, "20631 days ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(day_label(c.time), c.label);
    }
    // Both values floor to day -1; truncation toward zero would put -1 in day 0.
    EXPECT_EQ(epoch_day(-1), -1);
    EXPECT_EQ(epoch_day(-86400), -1);
}

TEST(Labels, TimeOfDayIsUtcWithEuclideanRemainder) {
    // 1782471840 is 39840 seconds into its UTC day, that is 11 hours and 4 minutes.
    EXPECT_EQ(time_of_day(1782471840), "11:04");
    EXPECT_EQ(time_of_day(0), "00:00");
    EXPECT_EQ(time_of_day(-60), "23:59");
}

TEST(Labels, AuthorNamesFallBackToAShortTag) {
    // u_blank's name is only spaces and u_self's name equals its id, so both fall back to the tag:
    // "u_blank" keeps its last four characters, "lank".
    std::vector<PersonInfo> people = {
        {"u_lena", "Lena Hart", "LH"}, {"u_blank", "   ", ""}, {"u_self", "u_self", ""}};
    EXPECT_EQ(author_display_name("u_me", "u_me", people), "You");
    EXPECT_EQ(author_display_name("u_lena", "u_me", people), "Lena Hart");
    EXPECT_EQ(author_display_name("u_blank", "u_me", people), "Someone (lank)");
    EXPECT_EQ(author_display_name("u_self", "u_me", people), "Someone (self)");
    // The part before ':' is "u_12345678", whose last four characters are "5678". "bob@host" gives
    // "bob", which is shorter than four and kept whole.
    EXPECT_EQ(short_tag("u_12345678:peer"), "5678");
    EXPECT_EQ(short_tag("ab"), "ab");
    EXPECT_EQ(short_tag(":x"), ":x");
    EXPECT_EQ(short_tag("bob@host"), "bob");
}

TEST(RowHeight, FollowsTheFormula) {
    RowLayout first;
    first.first_in_group = true;
    first.header_height = 24;
    first.body_height = 40;
    first.reactions_height = 32;
    // At scale 1 this is a 24 header plus 14 gap, a 40 body plus 2, then 32 reactions and a
    // trailing 4, for 116.
    EXPECT_DOUBLE_EQ(first.height(), 24 + 14 + 40 + 2 + 32 + 4);

    RowLayout follow;
    follow.body_height = 0;  // an attachment without text: no 2-pixel gap
    follow.attachment_height = 100;
    // A later row in a group gets the 3-pixel gap; with no body there is no 2-pixel gap, so the
    // height is 3 + 100 + 4.
    EXPECT_DOUBLE_EQ(follow.height(), 3 + 100 + 4);

    RowLayout editing;
    editing.editing = true;
    editing.body_height = 19;
    editing.edit_extra = 30;
    editing.edited_height = 0;
    editing.reply_height = 46;
    // Editing adds the body plus 16 plus edit_extra in place of the 2-pixel gap: 3 + 19 + 16 + 30
    // + 46 + 4 = 118.
    EXPECT_DOUBLE_EQ(editing.height(), 3 + 19 + 16 + 30 + 46 + 4);
}

TEST(PlaceList, ShortContentSitsAtTheTop) {
    ScrollState s;
    // 300 pixels fit in the 640-pixel list, so base is the list top, 60, and the offset stays 0.
    double origin = place_list(s, 60, 700, 300, std::nullopt);
    EXPECT_DOUBLE_EQ(origin, 60);
    EXPECT_TRUE(s.follow_latest);
    EXPECT_DOUBLE_EQ(s.content_height, 300);
}

TEST(PlaceList, AnchorsWhileScrolledUpAndFollowsAtTheBottom) {
    ScrollState up;
    place_list(up, 0, 500, 2000, std::nullopt);
    up.scroll_offset = 300;
    up.follow_latest = false;
    // 2000 pixels of content in a 500-pixel list give base -1500; an offset of 300 places the
    // content top at -1200.
    double before = place_list(up, 0, 500, 2000, std::nullopt);
    // 100 pixels of new content arrive below: the visible rows stay put.
    double after = place_list(up, 0, 500, 2100, std::nullopt);
    // After the growth the offset becomes 400 and base -1600, so the origin is still -1200, the
    // same as before.
    EXPECT_DOUBLE_EQ(after, before - 100 + 100 - 0);  // content top unchanged on screen
    EXPECT_DOUBLE_EQ(up.scroll_offset, 400);
    EXPECT_FALSE(up.follow_latest);

    ScrollState bottom;
    place_list(bottom, 0, 500, 2000, std::nullopt);
    // When following, the offset stays 0, so the origin is the list bottom minus the content:
    // -1600.
    double origin = place_list(bottom, 0, 500, 2100, std::nullopt);
    EXPECT_DOUBLE_EQ(origin, 500 - 2100);
    EXPECT_TRUE(bottom.follow_latest);
}

TEST(PlaceList, ClampsAndCentresAPendingJump) {
    ScrollState s;
    s.scroll_offset = 1e9;
    s.follow_latest = false;
    // The huge offset is clamped to the list top, 0, and the offset is rewritten to 0 - (-1500) =
    // 1500.
    double origin = place_list(s, 0, 500, 2000, std::nullopt);
    EXPECT_DOUBLE_EQ(origin, 0);  // cannot scroll past the oldest message
    EXPECT_DOUBLE_EQ(s.scroll_offset, 1500);

    ScrollState jump;
    jump.jump_pending = true;
    jump.follow_latest = false;
    // With base -1500, the offset becomes 250 + 1500 - 1000 = 750, so the origin is -750 and the
    // row's centre sits at -750 + 1000 = 250.
    origin = place_list(jump, 0, 500, 2000, 1000.0);
    EXPECT_DOUBLE_EQ(origin + 1000, 250);  // the row's centre is the list's centre
    EXPECT_FALSE(jump.jump_pending);
}

}  // namespace
}  // namespace chat::app
