#pragma once

// Small painting pieces the stage and the card share: avatars, the name
// chip, badges, the live pill and the call's buttons.

#include <string>
#include <string_view>

#include "apps/chat/src/render_call/call_layout.h"
#include "apps/chat/src/render_call/call_scene.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"

namespace chat::render_call {

using kivo_ui::Point;

// The newest picture of `user`, or null.
const kivo_ui::Image* find_picture(const PictureMap* pictures, const std::string& user);
// The tile's person as a coloured circle with initials (neutral for strangers).
void paint_avatar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallTile& tile, Point centre,
                  double radius);
// "🔇"/"🎤", two spaces and the name, on a translucent pill at the lower left.
void paint_name_chip(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const kivo_ui::Rect& tile, bool muted,
                     std::string_view name);
void paint_screen_badge(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, Point top_left);
void paint_screen_icon(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const kivo_ui::Rect& r);
// A 24-high pill with a dot and the text at 11.5.
void paint_live_pill(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, Point top_left, std::string_view text);
// Paints a control and registers its region.
void paint_call_button(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallScene& scene,
                       const CallButton& button, double text_size);

}  // namespace chat::render_call
