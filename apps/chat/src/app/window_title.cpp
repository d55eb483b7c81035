/*
 * Builds the window title from the chat state: the current channel's name goes in front when that
 * channel is found, and a parenthesised unread count goes in front of everything.
 */
#include "apps/chat/src/app/window_title.h"

#include <fmt/format.h>

namespace chat::app {

std::uint64_t total_unread(const ChatState& state) {
    std::uint64_t unread = 0;
    // Only unarchived text channels count; for example, 2 and 1 unread in two such channels give
    // 3.
    for (const ChannelRow& row : state.channels)
        if (row.info.kind == ChannelKind::Text && !row.info.archived) unread += row.unread;
    return unread;
}

std::string window_title(const ChatState& state) {
    std::string title = "Kivo Chat";
    if (const ChannelRow* row = state.find_channel(state.current_channel))
        title = fmt::format("#{} – {}", row->info.name, title);
    // Applied last so the count leads: 3 unread in #general gives "(3) #general – " and then the
    // program name.
    if (std::uint64_t unread = total_unread(state); unread > 0) title = fmt::format("({}) {}", unread, title);
    return title;
}

}  // namespace chat::app
