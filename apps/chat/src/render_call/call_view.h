#pragma once

// The call's views: the stage (header, tiles or the featured screen with
// its filmstrip, the self view, the control bar) and the floating card.
// Each paints from the scene and the layout and registers the hit regions
// of its controls; none writes anything else.

#include "apps/chat/src/render_call/call_layout.h"
#include "apps/chat/src/render_call/call_scene.h"
#include "platform/ui/canvas.h"
#include "platform/ui/frame.h"

namespace chat::render_call {

// The expanded call over the content rectangle.
void draw_stage(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallScene& scene,
                const StageLayout& stage);
// One participant's tile.
void draw_tile(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallScene& scene, const CallTile& tile,
               const kivo_ui::Rect& rect);
// The presenter's screen, or a placeholder until its first picture.
void draw_screen_stage(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallScene& scene,
                       const kivo_ui::Rect& rect);
void draw_control_bar(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallScene& scene,
                      const StageLayout& stage);
// The collapsed call's card, with its presentation transform.
void draw_floating_call(kivo_ui::Canvas& canvas, kivo_ui::Frame& frame, const CallScene& scene,
                        const CardLayout& card);

}  // namespace chat::render_call
