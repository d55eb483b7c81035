#pragma once

// The main window's views. Each paints one region from the state and the
// frame's layout and registers the hit regions of its controls in the
// frame; none writes the state. The window's draw pass calls them in
// painting order.

#include "apps/chat/src/app/chat_state.h"
#include "apps/chat/src/app/frame_layout.h"
#include "platform/ui/canvas.h"
#include "platform/ui/context_menu.h"
#include "platform/ui/frame.h"
#include "platform/ui/tooltip.h"

namespace chat::app {

// The workspace rail: Inbox tile with its badge, the context workspace's tile.
void draw_rail(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
               const FrameLayout& layout, const kivo_ui::Rect& rail);
// The channel sidebar (workspace or Inbox mode) with the identity bar.
void draw_sidebar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                  const FrameLayout& layout, const kivo_ui::Rect& sidebar);
// The conversation header and the message list of the main column, as the
// layout placed the rows.
void draw_conversation(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                       const FrameLayout& layout, const kivo_ui::Rect& main);
// The header's ☰ button, painted above the sidebar drawer.
void draw_navigation_button(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                            const FrameLayout& layout, const kivo_ui::Rect& main);
// The main composer's box (or the read-only banner) at the column's bottom.
void draw_composer(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                   const FrameLayout& layout, const kivo_ui::Rect& box);
// The right panel's surface (people or thread).
void draw_right_panel(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                      const FrameLayout& layout, const kivo_ui::Rect& panel);
// A message's attachment block at `origin`, `width` pixels available;
// answers the block's rectangle.
kivo_ui::Rect draw_attachment(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                              const FrameLayout& layout, const Attachment& attachment, kivo_ui::Point origin,
                              double width);
// The edit-history popup of one message, kept inside `window`.
void draw_history_popup(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                        const FrameLayout& layout, const kivo_ui::Rect& window);
// The context menu and the emoji picker (below the edit-history popup).
void draw_menu_and_picker(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const ChatState& state,
                          const FrameLayout& layout, const kivo_ui::ContextMenu& menu,
                          const kivo_ui::Rect& window);
// The tooltip due now, if any.
void draw_hover_tooltip(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const kivo_ui::TooltipHost& tooltips);

}  // namespace chat::app
