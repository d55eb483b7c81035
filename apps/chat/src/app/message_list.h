#pragma once

// The rules of the message list that do not depend on drawing: which
// messages start a group, how tall a row is, where the list sits for a
// scroll state, and the labels for days, times and authors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc/read_model.h"

namespace chat::app {

// Day labels compare against this fixed instant, not the clock, so that the
// demo content always reads the same.
inline constexpr std::int64_t reference_instant = 1782477600;
// Messages of one author this close together share a header.
inline constexpr std::int64_t group_window_seconds = 300;
// Space above the first row, where the day pill sits.
inline constexpr double list_top_padding = 36;

// For each message, whether it opens a group: a different author than the
// group's, or more than five minutes away from the group's last message.
// `messages` are the shown (top-level) messages in list order.
std::vector<bool> group_starts(const std::vector<const MessageInfo*>& messages);

// Whole days since the epoch, rounded toward negative infinity.
std::int64_t epoch_day(std::int64_t seconds);
// "Today", "Yesterday" or "{n} days ago" for the day of `seconds`.
std::string day_label(std::int64_t seconds);
// "HH:MM" in UTC.
std::string time_of_day(std::int64_t seconds);

// "You" for the local identity; the known, non-blank name; else
// "Someone (tag)" with the last four characters of the id's part before its
// first "@" or ":".
std::string author_display_name(std::string_view author, std::string_view local_user,
                                const std::vector<PersonInfo>& people);
std::string short_tag(std::string_view id);

// The parts of one row's height, in pixels.
struct RowLayout {
    std::string message_id;
    double header_height = 0;
    double body_height = 0;
    double attachment_height = 0;
    double work_height = 0;  // the agent work record under the message, with its gap
    double reactions_height = 0;
    double edited_height = 0;
    double reply_height = 0;
    double edit_extra = 0;
    bool first_in_group = false;
    bool editing = false;
    double scale = 1;  // the interface scale the fixed steps between the parts are multiplied by

    double height() const;
    bool operator==(const RowLayout&) const = default;
};

// The list's scroll state as the application keeps it.
struct ScrollState {
    double scroll_offset = 0;   // distance scrolled away from the newest message, >= 0
    double content_height = 0;  // content height of the previous frame
    bool follow_latest = true;
    bool jump_pending = false;
    bool operator==(const ScrollState&) const = default;
};

// Places a list of `content_height` between `list_top` and `list_bottom`:
// anchors the view when new content arrives while scrolled away, centres a
// pending jump (given as the jump row's centre measured from the content's
// top, when the target is shown), clamps, and returns the y of the content's
// top. Updates `state` as the next frame needs it.
double place_list(ScrollState& state, double list_top, double list_bottom, double content_height,
                  std::optional<double> jump_centre);

}  // namespace chat::app
