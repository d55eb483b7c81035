#pragma once

// Builds the row layouts of the current channel's message list for a frame.
// Body heights are the expensive part (text shaping), so they are kept per
// message and measured again only when the text, the width or the way it is
// laid out changed, and the whole list is rebuilt only when the messages,
// the width, the scale or the message being edited changed.

#include "apps/chat/src/app/chat_app.h"
#include "platform/ui/frame.h"

namespace chat::app {

// Fills app.rows_mut() with one row per shown message, in list order.
void build_rows(ChatApp& app, kivo_ui::Frame& frame, double text_width);

}  // namespace chat::app
