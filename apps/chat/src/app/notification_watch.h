#pragma once

// Finds the messages that arrived in the workspace's text channels since it
// last looked, whatever channel the window shows: typed here, applied by
// sync, or sent through the control socket. Messages are appended to their
// channel's list, so it remembers each list's length and reads only what
// lies past it.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "apps/chat/src/app/chat_state.h"
#include "apps/chat/src/doc/read_model.h"

namespace chat::app {

class NotificationWatch {
public:
    // The messages added since the last call, in channel order and then in
    // list order. The first call only takes note of what is there: the
    // history a window opens with is nothing new.
    std::vector<MessageInfo> take_arrivals(const crdt::Document& doc,
                                           const std::vector<ChannelRow>& channels);

private:
    std::map<std::string, std::size_t, std::less<>> m_seen;  // channel id → list length
    bool m_started = false;
};

}  // namespace chat::app
