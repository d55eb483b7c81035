/*
 * Implements the message list rules that need no drawing. Messages are grouped by author and time
 * gap. Day and time labels are in UTC, measured against a fixed reference instant. Author names
 * fall back to a short tag. A row's height is a sum of its parts plus scaled gaps. place_list
 * turns a ScrollState and the list's bounds into the y of the content's top, and writes back the
 * state the next frame relies on.
 */
#include "apps/chat/src/app/message_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace chat::app {

std::vector<bool> group_starts(const std::vector<const MessageInfo*>& messages) {
    std::vector<bool> starts(messages.size(), false);
    const MessageInfo* last = nullptr;
    for (size_t i = 0; i < messages.size(); ++i) {
        const MessageInfo& m = *messages[i];
        // The window is measured from the previous shown message, not from the group's first, so
        // times 0, 300, 600 stay one group. llabs lets a message with an earlier timestamp join as
        // well.
        bool joins =
            last && last->author == m.author && std::llabs(m.time - last->time) <= group_window_seconds;
        starts[i] = !joins;
        last = &m;
    }
    return starts;
}

std::int64_t epoch_day(std::int64_t seconds) {
    std::int64_t day = seconds / 86400;
    // Integer division truncates toward zero, so a negative time that is not a whole day steps
    // back one day: -1 lands in day -1, and -86400 is exactly day -1.
    if (seconds % 86400 != 0 && seconds < 0) --day;
    return day;
}

std::string day_label(std::int64_t seconds) {
    std::int64_t d = epoch_day(reference_instant) - epoch_day(seconds);
    // Any time on or after the reference's day, including a future one, reads "Today".
    if (d <= 0) return "Today";
    if (d == 1) return "Yesterday";
    return fmt::format("{} days ago", d);
}

std::string time_of_day(std::int64_t seconds) {
    // Euclidean remainder: -60 becomes 86340 seconds into the day, which prints as 23:59.
    std::int64_t in_day = ((seconds % 86400) + 86400) % 86400;
    return fmt::format("{:02}:{:02}", in_day / 3600, (in_day % 3600) / 60);
}

std::string short_tag(std::string_view id) {
    // find returns npos for a missing separator, so min picks whichever of '@' and ':' comes
    // first, or npos, which keeps the whole id.
    std::string_view part = id.substr(0, std::min(id.find('@'), id.find(':')));
    // An id that starts with a separator, such as ":x", has an empty part and is returned whole.
    if (part.empty()) return std::string(id);
    return std::string(part.size() > 4 ? part.substr(part.size() - 4) : part);
}

std::string author_display_name(std::string_view author, std::string_view local_user,
                                const std::vector<PersonInfo>& people) {
    if (author == local_user) return "You";
    for (const PersonInfo& p : people) {
        if (p.id != author) continue;
        // all_of is true over an empty range, so an empty name counts as blank too.
        bool blank =
            std::all_of(p.name.begin(), p.name.end(), [](unsigned char c) { return std::isspace(c); });
        // A name equal to the id counts as unknown. The break means only the first person with a
        // matching id is ever consulted.
        if (!blank && p.name != p.id) return p.name;
        break;
    }
    return fmt::format("Someone ({})", short_tag(author));
}

double RowLayout::height() const {
    double s = scale;
    // The first row of a group adds its header plus 14 scaled pixels; any later row adds only a
    // 3-pixel gap.
    double h = first_in_group ? header_height + 14 * s : 3 * s;
    if (editing)
        h += body_height + 16 * s + edit_extra;
    else if (body_height > 0)
        h += body_height + 2 * s;
    return h + edited_height + attachment_height + work_height + reactions_height + reply_height + 4 * s;
}

double place_list(ScrollState& state, double list_top, double list_bottom, double content_height,
                  std::optional<double> jump_centre) {
    // While scrolled away, the offset grows by the height added since the last frame, so the rows
    // on screen stay put; for example, offset 300 with content growing from 2000 to 2100 becomes
    // 400.
    if (!state.follow_latest && !state.jump_pending && state.content_height > 0)
        state.scroll_offset += content_height - state.content_height;
    double list_height = list_bottom - list_top;
    // base is the content top when scrolled fully to the newest message: bottom-aligned when the
    // content is taller than the list, otherwise at the list top.
    double base = content_height > list_height ? list_bottom - content_height : list_top;
    // The clamp keeps the content's bottom from rising above the list bottom and its top from
    // dropping below the list top.
    double lower = std::min(list_bottom - content_height, list_top);
    if (state.jump_pending) {
        // Solving origin + centre = list middle for the offset puts the jump row in the centre.
        // Without a centre the pending jump is simply cleared.
        if (jump_centre) state.scroll_offset = (list_top + list_bottom) / 2 - base - *jump_centre;
        state.jump_pending = false;
    }
    double origin = std::clamp(base + state.scroll_offset, lower, list_top);
    state.scroll_offset = origin - base;
    // An offset within half a pixel of the newest message counts as following it.
    state.follow_latest = state.scroll_offset <= 0.5;
    state.content_height = content_height;
    return origin;
}

}  // namespace chat::app
