#pragma once

// The accessibility labels of the controls that reach outside the window:
// links in messages, an attachment's open and save buttons, and the
// banner's dismiss button.

#include <optional>
#include <string>
#include <string_view>

#include "apps/chat/src/app/chat_state.h"

namespace chat::app {

// The label of `id` when it names one of these controls, else nothing.
std::optional<std::string> desktop_label(const ChatState& state, std::string_view id);

}  // namespace chat::app
