#pragma once

// The floating call card's life beside its drawing: the desktop surface it
// asks for, dragging it by its grip, what the desktop reports back, the
// roster animation, and the fixed situations screenshots show it in. Free
// functions over the call state; the application calls them from its
// update, layout and event handling.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/media/call_state.h"
#include "apps/chat/src/render_call/call_layout.h"
#include "platform/ui/floating_placement.h"

namespace chat::render_call {

// "chat-call:" + the channel while in a call.
std::optional<std::string> call_surface_id(const LocalCall& call);
// While collapsed and (pinned or detached): the card's surface.
std::vector<kivo_ui::FloatingSurface> call_surfaces(const LocalCall& call, const CallLayout& layout);

// Advances the clock and the roster animation; true while something moves
// (a drag, the roster, a hand-off).
bool step_call_window(LocalCall& call, double now, double dt);

// Dragging by the grip. `update_card_drag` asks for a desktop surface once
// the card leaves the window (`app_id` names the application to the desktop).
void begin_card_drag(LocalCall& call, kivo_ui::Point pointer, const kivo_ui::Rect& content);
void update_card_drag(LocalCall& call, kivo_ui::Point pointer, const kivo_ui::Rect& content,
                      const CardLayout& card, std::string_view app_id);
void end_card_drag(LocalCall& call);

// What the desktop did with the card's surface; events for other surfaces
// are ignored.
void handle_call_surface_event(LocalCall& call, const kivo_ui::SurfaceEvent& event,
                               const kivo_ui::Rect& content, const kivo_ui::Rect& video);

// The screenshot situations of the card, after the first layout: names
// that do not begin with "floating-call" change nothing. `video` is the
// card's content rectangle as laid out.
void stage_floating_call(LocalCall& call, std::string_view scenario, const kivo_ui::Rect& content,
                         const kivo_ui::Rect& video, double scale);

}  // namespace chat::render_call
