#pragma once

// The window's title, as the task bar and the window switcher show it: the
// program's name, the channel the user is in, and how many messages wait
// unread elsewhere, so that a glance at the task bar tells whether anything
// is new.

#include <cstdint>
#include <string>

#include "apps/chat/src/app/chat_state.h"

namespace chat::app {

// Messages not yet seen in the text channels of every workspace (the
// current channel counts none: it is being read).
std::uint64_t total_unread(const ChatState& state);

// "Kivo Chat" without a current channel, "#general – Kivo Chat" with one,
// and "(3) #general – Kivo Chat" while 3 messages wait unread.
std::string window_title(const ChatState& state);

}  // namespace chat::app
