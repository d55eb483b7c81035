#pragma once

// When a message that arrives deserves a desktop notification, and what it
// says. The rules are plain functions over facts, so each case is a row of
// a table in the tests; notification_watch.h finds the arrivals.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "platform/ui/desktop_bus.h"

namespace chat::app {

// What decides about one arrived message.
struct ArrivalFacts {
    bool from_reader = false;        // the reader wrote it (on another machine, say)
    bool mentions_reader = false;    // it names the reader
    bool channel_on_screen = false;  // its channel is the one the window shows
    bool window_focused = false;
    bool view_only = false;  // a view-only window treats its channels as muted
    bool operator==(const ArrivalFacts&) const = default;
};

// Never for the reader's own messages. A mention of the reader notifies
// unless the reader is looking at its channel in the focused window; any
// other message only when the window is not focused and its channel is not
// the one shown, and never in a view-only window, whose channels are muted.
bool should_notify(const ArrivalFacts& facts);

// Whether the message names `reader` among its mentions.
bool mentions(const MessageInfo& message, std::string_view reader);

// At most this many notifications leave for one update; a burst (a sync
// after a night offline) is summed up by the unread count instead.
inline constexpr std::size_t notifications_per_update = 3;

// The notification of a message: "Ada in #general" (or "Ada mentioned you
// in #general") over the text, cut to 200 bytes on a character boundary;
// clicking it opens the channel, whose id is its token.
kivo_ui::Notification notification_for(const MessageInfo& message, std::string_view author_name,
                                       std::string_view channel_name, bool mention);

}  // namespace chat::app
