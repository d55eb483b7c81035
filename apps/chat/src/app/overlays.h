#pragma once

// The layers drawn over the window's views: the context menu and the emoji
// picker (below the edit-history popup), then, last of all, the keyboard
// focus ring and the search palette. The last step also keeps the frame's
// regions for accessibility and keyboard focus.

#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"

namespace chat::app {

class ChatApp;

void draw_menu_and_picker(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, ChatApp& app);
// `main` is the main column; its header bounds the conversation heading.
void finish_frame(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, ChatApp& app, const kivo_ui::Rect& main);

}  // namespace chat::app
