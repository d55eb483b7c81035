#pragma once

// Input that reaches the text fields, the menus and the keyboard focus
// before the window's own hit regions: the open context menu and search
// palette take every event first, presses in text fields place the caret,
// secondary clicks open menus, and keys follow one table of rules in order.

#include <optional>
#include <string_view>

#include "platform/ui/app.h"
#include "platform/ui/event.h"

namespace chat::app {

class ChatApp;

// The event's result when these rules took it, else nothing (the window's
// hit regions and scrolling get it then).
std::optional<kivo_ui::EventResult> route_input(ChatApp& app, const kivo_ui::Event& event,
                                                kivo_ui::EventContext& ctx);

// A key press or typed text, by the first rule of the key table that
// applies.
kivo_ui::EventResult handle_key(ChatApp& app, const kivo_ui::Event& event, kivo_ui::Clipboard& clipboard);

}  // namespace chat::app
