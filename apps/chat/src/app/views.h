#pragma once

// The main window's views. Each paints one region from the application
// state and registers the hit regions of its controls in the frame; the
// window's draw pass calls them in painting order.

#include "apps/chat/src/app/chat_app.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"

namespace chat::app {

// The workspace rail: Inbox tile with its badge, the context workspace's tile.
void draw_rail(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatApp& app, const kivo_ui::Rect& rail);
// The channel sidebar (workspace or Inbox mode) with the identity bar.
void draw_sidebar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatApp& app,
                  const kivo_ui::Rect& sidebar);
// The conversation header and the message list of the main column. Places
// the list for this frame, which updates the application's scroll state.
void draw_conversation(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, ChatApp& app,
                       const kivo_ui::Rect& main, double list_bottom);
// The header's ☰ button, painted above the sidebar drawer.
void draw_navigation_button(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatApp& app,
                            const kivo_ui::Rect& main);
// The main composer's box (or the read-only banner) at the column's bottom.
kivo_ui::Rect composer_rect(kivo_ui::Frame& frame, const ChatApp& app, const kivo_ui::Rect& main);
void draw_composer(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatApp& app,
                   const kivo_ui::Rect& box);
// The right panel's surface (people or thread).
void draw_right_panel(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatApp& app,
                      const kivo_ui::Rect& panel);
// The edit-history popup of one message.
// A message's attachment block at `origin`, `width` pixels available.
void draw_attachment(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatApp& app,
                     const Attachment& attachment, kivo_ui::Point origin, double width);

void draw_history_popup(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatApp& app);
// The tooltip of the icon-only control under the pointer, if any.
void draw_hover_tooltip(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, ChatApp& app);

}  // namespace chat::app
